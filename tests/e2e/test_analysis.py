"""The marker analysis against synthetic recordings whose answer is known:
the exact images, placed after each second's edge as Wine plays them, with
and without Wine's quirks (negative DC after each sound, dropouts inside long
tones, the last ~0.75 ms lost), and sounds that are wrong in one detail."""

import numpy as np
import pytest

from pytkr import analysis
from pytkr.sounds import at_sink

FS = analysis.FS
T0 = 1_700_000_000.25      # wall-clock time of the first recorded sample
OFFSET = 9 * 3600 + 30     # local minus UTC


def place(seconds, latency=0.03, jitter=0.02, dc_ms=0.0, dropouts=0, cut_ms=0.0,
          hold=False, seed=1, sounds=None):
    """A recording that starts at T0 and holds, for each local second from
    the first edge after T0 on, the named marker (None: silence).
    sounds may map a name to a custom 16-bit waveform."""
    rng = np.random.default_rng(seed)
    first_local = int(np.ceil(T0 + OFFSET))
    total = int((first_local - OFFSET - T0 + len(seconds) + 1.0) * FS)
    x = rng.normal(0, 30, total)
    for i, name in enumerate(seconds):
        if name is None:
            continue
        w = np.array(sounds[name] if sounds and name in sounds else at_sink(name, hold=hold), dtype=float)
        if cut_ms:
            w = w[: len(w) - int(cut_ms * FS / 1000)]
        if dropouts and len(w) > FS // 2:
            # Half the dropouts blank part of the tone, half hold the rest of
            # it back (the sink ran dry and played silence meanwhile).
            for k in range(dropouts):
                d = int(rng.uniform(0.001, 0.020) * FS)
                at = int(rng.uniform(0.1, 0.6) * FS)
                if k % 2:
                    w = np.concatenate((w[:at], np.zeros(d), w[at:]))
                else:
                    w[at: at + d] = 0.0
        if dc_ms:
            w = np.concatenate((w, np.full(int(dc_ms * FS / 1000), -32768.0)))
        start = int((first_local + i - OFFSET - T0 + latency + rng.uniform(0, jitter)) * FS)
        # A new sound replaces whatever still plays.
        x[start:] = rng.normal(0, 30, total - start)
        x[start: start + len(w)] = w[: total - start]
    return np.clip(x, -32768, 32767), first_local


SEQUENCE = ["SEC", "1KSEC", "DUT1", "1KDUT1", "MIN", None, "SEC", "MIN", "1KSEC", None,
            "1KDUT1", "DUT1", None, None, "1KSEC"]

QUIRKS = {
    "clean": {},
    "dc tails": {"dc_ms": 10.0},
    "dropouts": {"dropouts": 3, "seed": 7},
    "last samples lost": {"cut_ms": 0.75},
    "all quirks": {"dc_ms": 12.0, "dropouts": 2, "cut_ms": 0.75, "jitter": 0.04, "seed": 3},
    "sample and hold": {"hold": True, "dc_ms": 10.0},
    "late sound": {"latency": 0.12, "dc_ms": 10.0},
}


@pytest.mark.parametrize("quirks", QUIRKS.values(), ids=QUIRKS.keys())
def test_every_second_gets_its_marker(quirks):
    x, first_local = place(SEQUENCE, **quirks)
    tl = analysis.timeline(x, T0, OFFSET)
    got = {s.local: s.kind for s in tl.seconds}
    assert got == {first_local + i: k for i, k in enumerate(SEQUENCE)}
    assert tl.problems == []
    lat = quirks.get("latency", 0.03) * 1000
    assert lat - 2 <= tl.latency_ms <= lat + 2 + quirks.get("jitter", 0.02) * 1000


def test_measured_shape_of_the_markers():
    x, first_local = place(["SEC", "DUT1", "1KSEC", "1KDUT1", "MIN"], dc_ms=10.0, cut_ms=0.75)
    tl = analysis.timeline(x, T0, OFFSET)
    m = {s.kind: s.marker for s in tl.seconds}
    assert m["SEC"].tick_ms == pytest.approx(5.0, abs=1.0)
    assert m["DUT1"].tick_ms == pytest.approx(45.0, abs=1.5)
    for k in ("1KSEC", "1KDUT1"):
        assert m[k].tone_start_ms == pytest.approx(45.0, abs=2.0)
        assert m[k].tone_end_ms == pytest.approx(960.0, abs=3.0)
    assert m["MIN"].tone_end_ms == pytest.approx(700.0, abs=3.0)
    for s in tl.seconds:
        assert 30.0 <= s.lateness_ms <= 51.0


def _tone(f, a_ms, b_ms, n_ms):
    """A full-scale tone from a_ms to b_ms in a sound n_ms long, at the sink rate."""
    w = np.zeros(int(n_ms * FS / 1000))
    a, b = int(a_ms * FS / 1000), int(b_ms * FS / 1000)
    w[a:b] = 32000 * np.sin(2 * np.pi * f * np.arange(b - a) / FS)
    return w


WRONG = {
    "tick of 20 ms": _tone(1600, 0, 20, 20),
    "1 kHz ending at 700 ms": _tone(1600, 0, 5, 700) + _tone(1000, 45, 700, 700),
    "1 kHz starting with the tick": _tone(1600, 0, 5, 960) + _tone(1000, 5, 960, 960),
    "1 kHz without a tick": _tone(1000, 45, 960, 960),
    "minute notice with a tick": _tone(1600, 0, 5, 700) + _tone(600, 45, 700, 700),
    "minute notice ending at 960 ms": _tone(600, 45, 960, 960),
    "tick of 800 Hz": _tone(800, 0, 5, 5),
}


@pytest.mark.parametrize("wave", WRONG.values(), ids=WRONG.keys())
def test_a_wrong_sound_is_not_taken_for_a_marker(wave):
    x, first_local = place(["SEC", "X", "SEC"], sounds={"X": wave}, dc_ms=10.0)
    tl = analysis.timeline(x, T0, OFFSET)
    got = [s.kind for s in tl.seconds]
    assert got[0] == "SEC" and got[2] == "SEC"
    assert got[1] not in analysis.KINDS


def test_a_second_edge_without_its_sound_is_silence_and_the_sound_a_second_late_is_not_counted_twice():
    # Each second's window reaches from shortly before its sound would start
    # to well before the next: a marker 400 ms late belongs to no second.
    x, first_local = place(["SEC", None, "1KSEC"], dc_ms=10.0)
    late, _ = place([None, "SEC", None], latency=0.45, jitter=0.0, seed=2)
    tl = analysis.timeline(np.clip(x + late, -32768, 32767), T0, OFFSET)
    kinds = [s.kind for s in tl.seconds]
    assert kinds[0] == "SEC" and kinds[2] == "1KSEC"
    assert kinds[1] not in analysis.KINDS


def test_mono_of_interleaved_stereo_bytes():
    frames = np.array([[100, 300], [-5, -7]], dtype="<i2")
    assert analysis.mono(frames.tobytes()).tolist() == [200.0, -6.0]


@pytest.mark.parametrize("quirks", QUIRKS.values(), ids=QUIRKS.keys())
def test_each_sound_is_counted_once_in_its_second(quirks):
    x, first_local = place(SEQUENCE, **quirks)
    tl = analysis.timeline(x, T0, OFFSET)
    counts = analysis.sounds_per_second(x, T0, OFFSET, tl.latency_ms)
    assert counts == {first_local + i: 1 for i, k in enumerate(SEQUENCE) if k is not None}


@pytest.mark.parametrize("second", ["SEC", "MIN"])
def test_a_second_sound_within_the_same_second_is_counted(second):
    # The second sound cuts the first short (a new sound replaces a playing one).
    x, first_local = place(["1KSEC", None, "MIN"], dc_ms=10.0)
    extra, _ = place([second, None, None], latency=0.35, jitter=0.0, seed=2)
    on = np.abs(extra) > 100
    y = np.where(on, extra, x) if second == "SEC" else np.clip(x + extra, -32768, 32767)
    tl = analysis.timeline(y, T0, OFFSET)
    counts = analysis.sounds_per_second(y, T0, OFFSET, tl.latency_ms)
    assert counts == {first_local: 2, first_local + 2: 1}
