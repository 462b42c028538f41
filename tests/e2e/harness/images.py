"""The five marker sounds as TKR must play them, built from the tone rule
(8-bit unsigned PCM, 11025 samples per second), and their picture at the sound
sink (16-bit, 44100 per second). Used to check the analysis against signals
whose answer is known."""

import numpy as np

RATE = 11025

# name: (length in samples, [(frequency, first, last)])
MARKERS = {
    "SEC": (55, [(1600, 0, 54)]),
    "MIN": (7717, [(600, 496, 7716)]),
    "1KSEC": (10584, [(1600, 0, 54), (1000, 496, 10583)]),
    "DUT1": (496, [(1600, 0, 495)]),
    "1KDUT1": (10584, [(1600, 0, 495), (1000, 496, 10583)]),
}


def samples(name):
    """The 8-bit samples of one marker (no WAVE header)."""
    n, stretches = MARKERS[name]
    out = np.full(n, 128, dtype=np.int64)
    for f, first, last in stretches:
        k = np.arange(last - first + 1)
        v = np.rint(32767 * np.sin(2 * np.pi * f * k / RATE)).astype(np.int64)
        out[first:last + 1] = 128 + np.floor_divide(v, 256)
    return out.astype(np.uint8)


def at_sink(name, sink_rate=44100, hold=False):
    """The marker as the sink records it: 16-bit, resampled to sink_rate
    (linear interpolation, or sample-and-hold with hold=True)."""
    s = (samples(name).astype(np.float64) - 128.0) * 256.0
    factor = sink_rate // RATE
    if hold:
        return np.repeat(s, factor)
    t = np.arange(len(s) * factor) / factor
    return np.interp(t, np.arange(len(s)), s)
