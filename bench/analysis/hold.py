"""What a held program, a fresh start and a long calm run did to the onsets.

Process stalls: the program's own Wine process held (SIGSTOP ... SIGCONT);
under Wine that process also runs Wine's audio writer. Per stall: the level
from 3 to 6 s after it against the level before, restarts from the
program's own counters read between stalls, missing or doubled markers.

Starts: one median per start of the program, and how far apart they lie.

Calm soak: the level per minute, Wine's underflows and the restarts.
"""
import math

import numpy as np

from bench.analysis import faults

LEVEL_FROM_S, LEVEL_TO_S = 3.0, 6.0


def _median(v):
    v = [x for x in v if x is not None]
    return float(np.median(v)) if v else None


def level_between(rows, t_from, t_to):
    """Median onset of the seconds with exactly one marker whose edge lies
    in [t_from, t_to] (epoch s), and how many there were."""
    v = [r["onset_ms"] for r in rows if t_from <= r["edge"] <= t_to and r["count"] == 1
         and r["onset_ms"] is not None]
    return _median(v), len(v)


def counter_delta(reads, key, t_from, t_to):
    """How much counter `key` grew between the last read at or before t_from
    and the first at or after t_to. reads: [(epoch s, stats dict)], a dict
    with "error" (or without the key) is no read. None when either end has
    no read."""
    ok = [(t, s[key]) for t, s in reads if isinstance(s, dict) and key in s]
    before = [v for t, v in ok if t <= t_from]
    after = [v for t, v in ok if t >= t_to]
    if not before or not after:
        return None
    return after[0] - before[-1]


def stall_rows(rows, stalls, underflows, reads):
    """Per stall, faults.stall_effects and: the level LEVEL_FROM_S to
    LEVEL_TO_S after the stall's end minus the level before, and the
    restarts, re-syncs and placed markers the program counted from the read
    before the stall to the read after it."""
    out = []
    for s, e in zip(stalls, faults.stall_effects(rows, stalls, underflows)):
        lvl, n = level_between(rows, s["end"] + LEVEL_FROM_S, s["end"] + LEVEL_TO_S)
        e["level_3_6_n"] = n
        e["level_3_6_ms"] = (lvl - e["level_before_ms"]) if lvl is not None and e["level_before_ms"] is not None \
            else None
        for key in ("restarts", "resyncs", "lateStarts", "emptyPasses"):
            e[key] = counter_delta(reads, key, s["start"], s["end"])
        out.append(e)
    return out


def away_from(rows, stalls, after_s=faults.AFTER_S):
    """The seconds outside every stall's window: what must stay clean."""
    inside = set()
    for a, b in faults.stall_windows(stalls, after_s):
        inside.update(range(a, b + 1))
    mine = [r for r in rows if r["edge"] not in inside]
    return {"seconds": len(mine),
            "missing": sum("missing" in r["flags"] for r in mine),
            "doubled": sum("doubled" in r["flags"] for r in mine),
            "onset_ms": [r["onset_ms"] for r in mine if r["count"] == 1 and r["onset_ms"] is not None]}


def starts_summary(medians):
    """The medians of several starts: their spread (largest minus smallest)
    and the one farthest from the edge."""
    m = [x for x in medians if x is not None]
    if not m:
        return {"n": 0}
    return {"n": len(m), "spread_ms": max(m) - min(m), "median_of_medians_ms": float(np.median(m)),
            "farthest_ms": max(m, key=abs), "min_ms": min(m), "max_ms": max(m)}


def per_minute(rows, t0, underflows=(), reads=()):
    """The run in minutes from epoch t0: per minute the onset median, p1 and
    p99, the seconds analysed and those without or with two markers, Wine's
    underflows and the restarts, re-syncs and lowerings of the settled
    play clock counted in it (from reads, when they span the minute)."""
    out = []
    if not rows:
        return out
    last = max(r["edge"] for r in rows)
    for k in range(int(math.floor((last - t0) / 60.0)) + 1):
        a, b = t0 + 60.0 * k, t0 + 60.0 * (k + 1)
        mine = [r for r in rows if a <= r["edge"] < b]
        v = [r["onset_ms"] for r in mine if r["count"] == 1 and r["onset_ms"] is not None]
        out.append({
            "minute": k, "seconds": len(mine), "n": len(v),
            "median_ms": _median(v),
            "p1_ms": float(np.percentile(v, 1)) if v else None,
            "p99_ms": float(np.percentile(v, 99)) if v else None,
            "missing": sum("missing" in r["flags"] for r in mine),
            "doubled": sum("doubled" in r["flags"] for r in mine),
            "underflows": sum(a <= u < b for u in underflows),
            "restarts": counter_delta(reads, "restarts", a, b),
            "resyncs": counter_delta(reads, "resyncs", a, b),
            "level_drops": counter_delta(reads, "levelDrops", a, b),
        })
    return out


def calm_summary(rows, within_ms=2.0):
    """How tight a calm run stayed: its median, the seconds within
    within_ms of it, the largest deviation."""
    v = np.asarray([r["onset_ms"] for r in rows if r["count"] == 1 and r["onset_ms"] is not None], dtype=float)
    if not len(v):
        return {"n": 0}
    med = float(np.median(v))
    dev = np.abs(v - med)
    return {"n": int(len(v)), "median_ms": med, "within": int((dev <= within_ms).sum()), "within_ms": within_ms,
            "max_dev_ms": float(dev.max())}
