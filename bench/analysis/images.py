"""The five marker images (pytkr.sounds: built by their tone rule) and their
band-limited form at the sink's rate (what an ideal resampler would deliver)."""
import numpy as np

from pytkr.sounds import MARKERS, RATE as IMAGE_RATE, as_s16, riff, samples  # noqa: F401


_HALF_TAPS = 48


def _kernel(x):
    """Windowed sinc (Kaiser), cut-off at the image's Nyquist frequency."""
    w = np.kaiser(2 * _HALF_TAPS + 1, 9.0)
    pos = np.clip(x + _HALF_TAPS, 0, 2 * _HALF_TAPS)
    lo = np.floor(pos).astype(int)
    frac = pos - lo
    hi = np.minimum(lo + 1, 2 * _HALF_TAPS)
    win = w[lo] * (1 - frac) + w[hi] * frac
    return np.where(np.abs(x) < _HALF_TAPS, np.sinc(x) * win, 0.0)


def band_limited(name, rate, start, count, shift=0.0):
    """`count` samples of the image at `rate`, beginning `start` output samples
    after the image's first sample; the image itself begins `shift` output
    samples late (a fraction of a sample, for a fitted onset)."""
    whole = int(np.floor(shift))
    start -= whole
    shift -= whole
    full = _full(name, rate, round(shift, 6))
    lead = _lead(rate)
    a = start + lead
    out = np.zeros(count)
    lo, hi = max(a, 0), min(a + count, len(full))
    if hi > lo:
        out[lo - a:hi - a] = full[lo:hi]
    return out


def _lead(rate):
    return int(np.ceil((_HALF_TAPS + 1) * rate / IMAGE_RATE))


_cache = {}


def _full(name, rate, shift):
    """The whole band-limited image with its ringing, from _lead(rate)
    samples before its first sample; cached per fractional shift."""
    key = (name, rate, shift)
    if key not in _cache:
        if len(_cache) > 256:
            _cache.clear()
        x = as_s16(name)
        lead = _lead(rate)
        count = int(np.ceil(len(x) * rate / IMAGE_RATE)) + 2 * lead
        t = (np.arange(count) - lead - shift) * (IMAGE_RATE / rate)  # in image samples
        out = np.zeros(count)
        if rate % IMAGE_RATE == 0:
            # Integer ratio: each output phase is one convolution.
            up = rate // IMAGE_RATE
            lpad = 2 * _HALF_TAPS + 2
            pad = np.concatenate([np.zeros(lpad), x, np.zeros(lpad)])
            for p in range(up):
                idx = np.arange(p, count, up)
                base = np.floor(t[idx]).astype(int)
                frac = t[idx[0]] - base[0]
                taps = np.arange(-_HALF_TAPS, _HALF_TAPS + 1)
                w = _kernel(frac - taps)
                # base advances by one image sample per output of this phase.
                seq = np.convolve(pad, w[::-1], mode="valid")  # seq[i] = sum_j pad[i+j] w[j]
                pos = base - _HALF_TAPS + lpad
                ok = (pos >= 0) & (pos < len(seq))
                out[idx[ok]] = seq[pos[ok]]
        else:
            base = np.floor(t).astype(int)
            for d in range(-_HALF_TAPS, _HALF_TAPS + 1):
                m = base + d
                ok = (m >= 0) & (m < len(x))
                out[ok] += x[m[ok]] * _kernel(t[ok] - m[ok])
        _cache[key] = out
    return _cache[key]


def stretches_at(name, rate):
    """Tone stretches in output samples: [(frequency, first, end), ...]."""
    _, st = MARKERS[name]
    return [(f, a * rate / IMAGE_RATE, (b + 1) * rate / IMAGE_RATE) for f, a, b in st]


def length_at(name, rate):
    return MARKERS[name][0] * rate / IMAGE_RATE
