"""What injected faults did to the markers.

Stalls: the wineserver held (SIGSTOP ... SIGCONT) for a known span; the
markers from the stall's second to AFTER_S seconds after it are compared with
the level just before it and with the run's markers away from every stall.

Clock steps: the program's system clock (a fake one, an offset on the real
clock) jumped at known real instants. Its second edges are whole seconds of
the fake clock: in real time an edge of fake second n lies at n - offset, with
the offset in force then. Onsets are measured against those edges.

The sound server: the server tkr.exe plays to killed and started anew, a
second sink made the default, no server at start; each server's or sink's
recording is analysed on its own, and what was heard where is counted.
"""
import math

import numpy as np

from bench.analysis import images

AFTER_S = 3          # seconds after a stall whose markers count as "after"
BEFORE_N = 6         # markers before a stall that give its level
WINDOW_BEFORE_S = 0.25  # as in analyze: a marker belongs to the edge it precedes by less than this


def _median(v):
    v = [x for x in v if x is not None]
    return float(np.median(v)) if v else None


def _clean(r):
    return r["count"] == 1 and r["onset_ms"] is not None


# ------------------------------------------------------------------- stalls

def stall_windows(stalls, after_s=AFTER_S):
    """(first, last) edge of each stall's window: the second the stall
    began in (its marker was playing or queued) to after_s seconds past the
    second it ended in."""
    return [(math.floor(s["start"]), math.floor(s["end"]) + after_s) for s in stalls]


def stall_effects(rows, stalls, underflows, after_s=AFTER_S):
    """Per stall: the level before it, each later marker's onset against
    that level, the lasting level change, and what went wrong in its window.
    rows: analyze's per-second rows; stalls: [{"ms", "start", "end"}] (epoch
    s); underflows: epoch s of Wine's underflow warnings."""
    by_edge = {r["edge"]: r for r in rows}
    edges = sorted(by_edge)
    out = []
    for s, (first, last) in zip(stalls, stall_windows(stalls, after_s)):
        before = [by_edge[e]["onset_ms"] for e in edges if e < first and _clean(by_edge[e])][-BEFORE_N:]
        level = _median(before)
        win = [by_edge[e] for e in range(first, last + 1) if e in by_edge]
        after = [(r["edge"] - first, r["onset_ms"] - level) for r in win
                 if r["edge"] > first and _clean(r) and level is not None]
        # The level once things settled: the markers after the window, up to
        # the next stall's second (or AFTER_S of them).
        nxt = min([a for a, _ in stall_windows(stalls, after_s) if a > first] + [last + 1 + after_s])
        settled = [by_edge[e]["onset_ms"] for e in range(last + 1, nxt) if e in by_edge and _clean(by_edge[e])]
        out.append({
            "ms": s["ms"], "start": s["start"], "end": s["end"],
            "held_ms": (s["end"] - s["start"]) * 1e3,
            "at_fraction": s["start"] - math.floor(s["start"]),
            "level_before_ms": level,
            "after_ms": after,
            "worst_after_ms": max((d for _, d in after), key=abs, default=None),
            "lasting_ms": (_median(settled) - level) if settled and level is not None else None,
            "underflows": sum(s["start"] <= u <= s["end"] + after_s for u in underflows),
            "missing": sum("missing" in r["flags"] for r in win),
            "doubled": sum("doubled" in r["flags"] for r in win),
            "wrong": sum(("wrong" in r["flags"]) or ("unexpected" in r["flags"]) for r in win),
            "dropouts": sum(r["dropouts"] for r in win),
            "mismatch": sum(r["mismatch_ms"] > 0 for r in win),
        })
    return out


def stall_summary(rows, stalls, underflows, after_s=AFTER_S, exclude=()):
    """stall_effects per stall, grouped by stall length, and the markers
    outside every window for comparison; `exclude`: epoch s of other stalls
    (the wineserver's own registry saves) whose windows are left out too."""
    each = stall_effects(rows, stalls, underflows, after_s)
    inside = set()
    for a, b in stall_windows(list(stalls) + [{"start": t, "end": t} for t in exclude], after_s):
        inside.update(range(a, b + 1))
    others = [r["onset_ms"] for r in rows if r["edge"] not in inside and _clean(r)]
    by_len = {}
    for e in each:
        g = by_len.setdefault(e["ms"], {"stalls": 0, "with_underflow": 0, "underflows": 0, "after_ms": [],
                                        "worst_after_ms": None, "lasting_ms": [], "held_ms_max": 0.0,
                                        "missing": 0, "doubled": 0, "wrong": 0, "dropouts": 0, "mismatch": 0,
                                        "fractions": []})
        g["stalls"] += 1
        g["with_underflow"] += e["underflows"] > 0
        g["underflows"] += e["underflows"]
        g["after_ms"] += [d for _, d in e["after_ms"]]
        if e["worst_after_ms"] is not None and (g["worst_after_ms"] is None or
                                                abs(e["worst_after_ms"]) > abs(g["worst_after_ms"])):
            g["worst_after_ms"] = e["worst_after_ms"]
        if e["lasting_ms"] is not None:
            g["lasting_ms"].append(e["lasting_ms"])
        g["held_ms_max"] = max(g["held_ms_max"], e["held_ms"])
        g["fractions"].append(round(e["at_fraction"], 3))
        for k in ("missing", "doubled", "wrong", "dropouts", "mismatch"):
            g[k] += e[k]
    for g in by_len.values():
        g["after_median_ms"] = _median(g["after_ms"])
    return {"stalls": each, "by_length": {str(k): by_len[k] for k in sorted(by_len)},
            "others_onset_ms": others}


# -------------------------------------------------------------- clock steps

def step_edges(steps, t_from, t_to, offset0=0.0):
    """The second edges a program on the fake clock sees between real
    t_from and t_to. steps: [(real epoch s, new offset s)] in time order;
    offset0 before the first. Returns items in real-time order:
      {"n": fake second, "real": its edge in real time, "kind", "step"}
    kind "edge": the fake clock passes n while this offset is in force;
    "landing": a forward step put the clock into second n past its edge (its
    edge, mapped with the new offset, lies before the step; seconds jumped
    over entirely are "skipped" there); "reentry": a step back put the clock
    into a second it had already passed. step: index of the step in force
    (-1 before the first)."""
    segs = [(-math.inf, offset0)] + list(steps)
    items = []
    for k, (t, off) in enumerate(segs):
        lo = max(t, t_from)
        hi = min(segs[k + 1][0] if k + 1 < len(segs) else math.inf, t_to)
        n = math.ceil(lo + off)
        while n - off < hi:
            # No window reaches back before the step that made its edge.
            items.append({"n": n, "real": n - off, "kind": "edge", "step": k - 1,
                          "start": max(n - off - WINDOW_BEFORE_S, t)})
            n += 1
        if k and t_from <= t <= t_to:
            before, after = math.floor(t + segs[k - 1][1]), math.floor(t + off)
            if after != before:
                items.append({"n": after, "real": after - off, "kind": "landing" if after > before else "reentry",
                              "step": k - 1, "start": t, "skipped": max(0, after - before - 1)})
    items.sort(key=lambda i: (i["start"], i["real"]))
    for a, b in zip(items, items[1:]):
        # A window never reaches back before the previous one's start.
        b["start"] = max(b["start"], a["start"])
    return items


def step_rows(found, items, expect=None):
    """One row per expected edge: the markers whose onset (epoch ns, from
    analyze's found list) lies in its window, the first one's onset against
    the edge, and whether it is the marker the fake second wants. expect(n):
    the image the fake second n should carry, or None."""
    real = sorted((e for e in found if e.get("kind") not in (None, "?")), key=lambda e: e["t_ns"])
    rows = []
    for i, it in enumerate(items):
        lo = it["start"]
        hi = items[i + 1]["start"] if i + 1 < len(items) else it["real"] + 1 - WINDOW_BEFORE_S
        mine = [e for e in real if lo * 1e9 <= e["t_ns"] < hi * 1e9]
        want = expect(it["n"]) if expect else None
        row = dict(it, count=len(mine), onset_ms=None, marker="", expected=want, flags="")
        flags = []
        if mine:
            row["onset_ms"] = (mine[0]["t_ns"] - it["real"] * 1e9) / 1e6
            row["marker"] = mine[0]["kind"]
            row["dropouts"] = len(mine[0].get("dropouts", []))
            if want and mine[0]["kind"] != want:
                flags.append("wrong")
        elif want and it["kind"] != "reentry":
            flags.append("missing")
        if len(mine) > 1:
            flags.append("doubled")
        row["flags"] = " ".join(flags)
        rows.append(row)
    return rows


def step_summary(rows, steps):
    """Per step: the onset level before it, the first marker after it (which
    may be late: it can only follow the step), and the markers after that
    against the new edges."""
    out = []
    for k, (t, off) in enumerate(steps):
        before = [r["onset_ms"] for r in rows if r["step"] == k - 1 and r["kind"] == "edge"
                  and r["count"] == 1 and r["onset_ms"] is not None][-BEFORE_N:]
        mine = [r for r in rows if r["step"] == k]
        first = mine[0] if mine else None
        rest = [r for r in mine[1:] if r["kind"] == "edge"]
        ons = [r["onset_ms"] for r in rest if r["count"] == 1 and r["onset_ms"] is not None]
        level = _median(before)
        out.append({
            "t": t, "offset_s": off, "jump_s": off - (steps[k - 1][1] if k else 0.0),
            "level_before_ms": level,
            "first": {key: first[key] for key in ("n", "kind", "onset_ms", "count", "marker", "flags")} if first else None,
            "skipped": sum(r.get("skipped", 0) for r in mine),
            "following": len(rest),
            "following_median_ms": _median(ons),
            "following_min_ms": min(ons) if ons else None,
            "following_max_ms": max(ons) if ons else None,
            "following_vs_before_ms": (_median(ons) - level) if ons and level is not None else None,
            "missing": sum("missing" in r["flags"] for r in mine),
            "doubled": sum("doubled" in r["flags"] for r in mine),
            "wrong": sum("wrong" in r["flags"] for r in mine),
        })
    return out


# ------------------------------------------------------- the sound server

def marker_times(found):
    """Epoch s of every marker in analyze's found list (strays left out)."""
    return sorted(e["t_ns"] / 1e9 for e in found if e.get("kind") in images.MARKERS)


def heard(rows, t_from, t_to):
    """The seconds of one recording (analyze's rows) whose edge lies in
    [t_from, t_to): how many, how many had a marker, the onsets of those
    with exactly one, and the first heard second. Nothing heard is a result
    like any other."""
    mine = [r for r in rows if t_from <= r["edge"] < t_to]
    got = [r for r in mine if r["count"] > 0]
    return {"seconds": len(mine), "heard": len(got), "onsets_ms": [r["onset_ms"] for r in mine if _clean(r)],
            "first_edge": got[0]["edge"] if got else None,
            "missing": sum("missing" in r["flags"] for r in mine),
            "doubled": sum("doubled" in r["flags"] for r in mine),
            "wrong": sum(("wrong" in r["flags"]) or ("unexpected" in r["flags"]) for r in mine)}


def first_after(times, t):
    """Seconds from t to the first of `times` (epoch s) at or after it, or None."""
    later = [x for x in times if x >= t]
    return later[0] - t if later else None


def sink_moves(times_by_sink, t_switch, t_end):
    """Where the markers went when the default sink changed at t_switch:
    per sink, markers before and after it (up to t_end), the last one before
    and the first one after, in seconds from the switch."""
    out = {}
    for sink, times in times_by_sink.items():
        before = [x for x in times if x < t_switch]
        after = [x for x in times if t_switch <= x < t_end]
        out[sink] = {"before": len(before), "after": len(after),
                     "last_before_s": before[-1] - t_switch if before else None,
                     "first_after_s": after[0] - t_switch if after else None,
                     "last_after_s": after[-1] - t_switch if after else None}
    return out
