"""The five marker sounds as TKR must play them, built from their tone rule
(8-bit unsigned PCM, 11025 samples per second), and their picture at the
sound sink (16-bit, 44100 per second).

Written here from the rule on purpose, not read from the program's
resources or its C++ table: the bench and the tests hold what the program
plays against this independent account of it."""
import numpy as np

RATE = 11025

# name: (length in samples, [(frequency, first sample, last sample), ...])
MARKERS = {
    "SEC": (55, [(1600, 0, 54)]),
    "MIN": (7717, [(600, 496, 7716)]),
    "1KSEC": (10584, [(1600, 0, 54), (1000, 496, 10583)]),
    "DUT1": (496, [(1600, 0, 495)]),
    "1KDUT1": (10584, [(1600, 0, 495), (1000, 496, 10583)]),
}


def samples(name):
    """The sound's 8-bit unsigned samples (no WAVE header)."""
    n, stretches = MARKERS[name]
    out = np.full(n, 128, dtype=np.int64)
    for f, first, last in stretches:
        k = np.arange(last - first + 1)
        v = np.rint(32767.0 * np.sin(2 * np.pi * f * k / RATE)).astype(np.int64)
        out[first:last + 1] = 128 + np.floor_divide(v, 256)
    return out.astype(np.uint8)


def riff(name):
    """The complete RIFF WAVE image: 44-byte header, samples, pad byte."""
    data = samples(name).tobytes()
    n = len(data)
    pad = b"\0" if n % 2 else b""
    le = lambda v, size: int(v).to_bytes(size, "little")
    return (b"RIFF" + le(36 + n + len(pad), 4) + b"WAVE" + b"fmt " + le(16, 4) + le(1, 2) + le(1, 2)
            + le(RATE, 4) + le(RATE, 4) + le(1, 2) + le(8, 2) + b"data" + le(n, 4) + data + pad)


def as_s16(name):
    """The sound as the server widens it: (byte - 128) * 256."""
    return (samples(name).astype(np.float64) - 128.0) * 256.0


def at_sink(name, sink_rate=44100, hold=False):
    """The marker as the sink records it: 16-bit, resampled to sink_rate
    (linear interpolation, or sample-and-hold with hold=True)."""
    s = as_s16(name)
    factor = sink_rate // RATE
    if hold:
        return np.repeat(s, factor)
    t = np.arange(len(s) * factor) / factor
    return np.interp(t, np.arange(len(s)), s)
