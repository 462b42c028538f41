"""Which marker sounds a recording of the sink holds, and when they start.

The recording is what reached the PulseAudio null sink: raw s16le, two
channels, 44100 Hz. Each marker is recognised by its tones, not by loudness:
Wine's player leaves about 10 ms of full-scale negative DC after each sound,
drops 1 to 20 ms now and then inside long tones, and loses the last ~0.75 ms
to resampling; none of that carries 600, 1000 or 1600 Hz.
"""

from dataclasses import dataclass

import numpy as np

FS = 44100
TONES = (600, 1000, 1600)
WINDOW = 0.005    # 5 ms: its nulls (every 200 Hz) part the three tones cleanly
THRESHOLD = 0.2   # of full scale; a steady full-scale sine reads 0.5
BRIDGE = 0.030    # gaps up to this long inside a tone are dropouts


def mono(raw: bytes) -> np.ndarray:
    """The first channel of interleaved s16le stereo, as floats in [-1, 1)."""
    a = np.frombuffer(raw[: len(raw) // 4 * 4], dtype="<i2").reshape(-1, 2)
    return a[:, 0].astype(np.float64) / 32768.0


def tone_levels(x: np.ndarray) -> dict:
    """Per tone, the amplitude envelope (half the sine's peak) over a sliding
    5 ms window, with the window's own mean removed first (the DC steps)."""
    n = int(round(WINDOW * FS))
    kernel = np.ones(n) / n
    ac = x - np.convolve(x, kernel, mode="same")
    t = np.arange(len(x)) / FS
    out = {}
    for f in TONES:
        z = ac * np.exp(-2j * np.pi * f * t)
        out[f] = np.abs(np.convolve(z, kernel, mode="same"))
    return out


def runs(on: np.ndarray, bridge: float = BRIDGE):
    """(start, end) in seconds of the stretches where on holds, gaps up to
    bridge closed."""
    idx = np.flatnonzero(on)
    if idx.size == 0:
        return []
    gap = int(bridge * FS)
    breaks = np.flatnonzero(np.diff(idx) > gap)
    starts = np.r_[idx[0], idx[breaks + 1]]
    ends = np.r_[idx[breaks], idx[-1]]
    return [(s / FS, e / FS) for s, e in zip(starts, ends)]


@dataclass
class Marker:
    start: float       # seconds into the recording: where the sound began
    kind: str          # IDR_WAV_... or "unknown"
    tick: float        # length of the 1600 Hz tick (s), 0 without one
    tone: float        # length of the 600 or 1000 Hz tone (s), 0 without one
    tone_hz: int       # 600, 1000 or 0


def classify(tick: float, tone_hz: int, tone: float) -> str:
    short_tick = 0.002 < tick < 0.020
    long_tick = 0.030 < tick < 0.070
    if tone_hz == 600:
        return "IDR_WAV_MIN" if tick == 0 and 0.55 < tone < 0.70 else "unknown"
    kilo = tone_hz == 1000 and 0.80 < tone < 0.95
    if tone_hz == 1000 and not kilo:
        return "unknown"
    if short_tick:
        return "IDR_WAV_1KSEC" if kilo else "IDR_WAV_SEC"
    if long_tick:
        return "IDR_WAV_1KDUT1" if kilo else "IDR_WAV_DUT1"
    return "unknown"


def markers(x: np.ndarray) -> list:
    """The markers in the recording, in order. A tone that starts 30 to 60 ms
    after a tick belongs to it (both tones of the sounds begin at 45 ms); a
    600 Hz tone without a tick began its sound 45 ms earlier."""
    levels = tone_levels(x)
    ticks = runs(levels[1600] > THRESHOLD, bridge=0.002)
    tones = [(s, e, f) for f in (600, 1000) for s, e in runs(levels[f] > THRESHOLD)]
    # The window's response ramps up over its own length to half the peak
    # (0.5): a run above THRESHOLD starts 0.1 window early and lasts 0.2
    # window longer than the sound.
    early, longer = WINDOW * (0.5 - THRESHOLD / 1.0), WINDOW * (1 - 2 * THRESHOLD / 0.5)
    ticks = [(s + early, e - s - longer) for s, e in ticks]
    tones = sorted((s + early, e - s - longer, f) for s, e, f in tones)
    found = []
    used = set()
    for ts, tlen in ticks:
        mine = [i for i, (s, _, _) in enumerate(tones) if i not in used and 0.025 < s - ts < 0.070]
        if mine:
            i = mine[0]
            used.add(i)
            _, length, f = tones[i]
            found.append(Marker(ts, classify(tlen, f, length), tlen, length, f))
        else:
            found.append(Marker(ts, classify(tlen, 0, 0.0), tlen, 0.0, 0))
    for i, (s, length, f) in enumerate(tones):
        if i not in used:
            found.append(Marker(s - 0.045, classify(0.0, f, length), 0.0, length, f))
    return sorted(found, key=lambda m: m.start)


def loud_after(x: np.ndarray, t: float) -> float:
    """The strongest tone level from t seconds on (0 when silent)."""
    i = int(t * FS)
    if i >= len(x):
        return 0.0
    levels = tone_levels(x[i:])
    return float(max(levels[f].max() for f in TONES))
