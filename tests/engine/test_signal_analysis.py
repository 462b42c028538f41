"""The marker analysis against a synthetic sink recording made from the
committed sound images, with Wine's player quirks put in: full-scale
negative DC for 10 ms after each sound, dropouts inside long tones, the last
0.75 ms of each sound lost."""

import pathlib

import numpy as np
import pytest

import signal_analysis as sa

SOUNDS = pathlib.Path(__file__).resolve().parents[2] / "res" / "sounds"
FILES = {"IDR_WAV_SEC": "sec.wav", "IDR_WAV_MIN": "min.wav", "IDR_WAV_1KSEC": "1ksec.wav",
         "IDR_WAV_DUT1": "dut1.wav", "IDR_WAV_1KDUT1": "1kdut1.wav"}


def samples(kind):
    image = (SOUNDS / FILES[kind]).read_bytes()
    n = int.from_bytes(image[40:44], "little")
    x = (np.frombuffer(image[44:44 + n], dtype=np.uint8).astype(np.float64) - 128) / 128
    return np.repeat(x, 4)     # 11025 Hz to 44100 Hz


def recording(kinds, start=0.3, dropouts=(), seed=1):
    """One second per kind; returns the mono signal and the sounds' starts."""
    rng = np.random.default_rng(seed)
    x = rng.normal(0, 0.002, int((start + len(kinds) + 0.5) * sa.FS))
    starts = []
    for i, kind in enumerate(kinds):
        s = samples(kind)[: -int(0.00075 * sa.FS)]
        at = int((start + i + rng.uniform(0, 0.02)) * sa.FS)
        x[at:at + len(s)] = s
        x[at + len(s):at + len(s) + int(0.010 * sa.FS)] = -1.0
        starts.append(at / sa.FS)
    for t, length in dropouts:
        x[int(t * sa.FS):int((t + length) * sa.FS)] = 0.0
    return x, starts


ALL = ["IDR_WAV_SEC", "IDR_WAV_MIN", "IDR_WAV_1KSEC", "IDR_WAV_DUT1", "IDR_WAV_1KDUT1",
       "IDR_WAV_1KSEC", "IDR_WAV_SEC"]


@pytest.mark.parametrize("dropouts", [(), ((1.6, 0.02), (2.7, 0.001), (4.5, 0.015), (5.9, 0.008))],
                         ids=["clean", "dropouts"])
def test_each_sound_is_named_and_placed_despite_the_quirks(dropouts):
    x, starts = recording(ALL, dropouts=dropouts)
    found = sa.markers(x)
    assert [m.kind for m in found] == ALL
    assert all(abs(m.start - s) < 0.002 for m, s in zip(found, starts))


def test_mono_takes_the_first_channel_of_interleaved_stereo():
    raw = np.array([[100, -7], [-32768, 5], [32767, 0]], dtype="<i2").tobytes() + b"\x01"
    assert list(sa.mono(raw) * 32768) == [100, -32768, 32767]


def test_a_foreign_tone_or_a_cut_tone_is_no_marker():
    t = np.arange(int(0.4 * sa.FS)) / sa.FS
    x = np.zeros(int(1.5 * sa.FS))
    x[4410:4410 + len(t)] = np.sin(2 * np.pi * 1000 * t)        # 1 kHz without a tick, 400 ms
    cut, _ = recording(["IDR_WAV_1KSEC"])
    cut[int(0.8 * sa.FS):] = 0.0                                  # stopped half-way
    assert [m.kind for m in sa.markers(x)] == ["unknown"]
    assert [m.kind for m in sa.markers(cut)] == ["unknown"]
    assert sa.loud_after(cut, 0.85) < sa.THRESHOLD < sa.loud_after(cut, 0.5)
