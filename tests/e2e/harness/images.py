"""The five marker sounds (pytkr.sounds: the tone rule, 8-bit unsigned PCM,
11025 samples per second) and their picture at the sound sink (16-bit,
44100 per second). Used to check the analysis against signals whose answer
is known."""

import numpy as np

from pytkr.sounds import RATE, samples


def at_sink(name, sink_rate=44100, hold=False):
    """The marker as the sink records it: 16-bit, resampled to sink_rate
    (linear interpolation, or sample-and-hold with hold=True)."""
    s = (samples(name).astype(np.float64) - 128.0) * 256.0
    factor = sink_rate // RATE
    if hold:
        return np.repeat(s, factor)
    t = np.arange(len(s) * factor) / factor
    return np.interp(t, np.arange(len(s)), s)
