"""Onset series over a long run: level shifts (every later marker moved by
the same amount, as after a dropout below the program) and late starts
(single markers well behind their neighbours)."""
import numpy as np

WINDOW = 9          # markers on each side whose median stands for a level
SHIFT_MS = 1.0      # a level change smaller than this is jitter, not a shift
LATE_MS = 1.0       # a marker this far behind its stretch's median starts late


def level_shifts(onsets, window=WINDOW, min_ms=SHIFT_MS):
    """Indexes where the onset level changes: the median of the `window`
    markers from i on differs from that of the `window` before i by at least
    min_ms. Returns [(index, size_ms)], the largest change of each run of
    neighbouring candidates."""
    x = np.asarray(onsets, dtype=float)
    out = []
    i = window
    while i <= len(x) - window:
        d = float(np.median(x[i:i + window]) - np.median(x[i - window:i]))
        if abs(d) < min_ms:
            i += 1
            continue
        # Medians find a shift but hold it over several places; the split
        # that best fits two constant levels there is where it happened.
        cand = range(i, min(len(x) - window, i + window) + 1)
        diffs = {j: float(np.median(x[j:j + window]) - np.median(x[j - window:j])) for j in cand}
        peak = max(abs(v) for v in diffs.values())
        plateau = [j for j in cand if abs(diffs[j]) >= 0.5 * peak]
        lo, hi = plateau[0] - window, plateau[-1] + window

        def misfit(j):
            a, b = x[lo:j], x[j:hi]
            return float(np.sum(np.abs(a - np.median(a))) + np.sum(np.abs(b - np.median(b))))
        best = min(plateau, key=misfit)
        best_d = float(np.median(x[best:min(len(x), best + window)]) - np.median(x[max(0, best - window):best]))
        out.append((best, best_d))
        i = best + window
    return out


def segments(onsets, shifts):
    """The onset series cut at the shifts: [(start, end)] index ranges."""
    cuts = [0] + [i for i, _ in shifts] + [len(onsets)]
    return [(a, b) for a, b in zip(cuts, cuts[1:]) if b > a]


def late_starts(onsets, shifts, min_ms=LATE_MS):
    """Indexes of markers at least min_ms behind the median of their stretch
    between shifts."""
    x = np.asarray(onsets, dtype=float)
    out = []
    for a, b in segments(x, shifts):
        med = np.median(x[a:b])
        out.extend(int(a + k) for k in np.nonzero(x[a:b] - med >= min_ms)[0])
    return out
