"""Reads a program's Wine trace, as stamped by stamp.py, for what it says
about each second boundary.

Used channels: +debugstr (the program's own trace line, one per tick that is
no boundary) and +winmm (sndPlaySoundA's entry, and the worker's waveOutOpen
and waveOutWrite). A boundary tick writes no line of its own, but the line of
the tick after it carries the boundary's millisecond reading as its previous
value; the sndPlaySoundA entry line is written by the boundary tick itself.
"""
import math
import re

import numpy as np

TICK = re.compile(rb'^([0-9a-f]{4,8}):\w+:debugstr:OutputDebugStringA "wmsec = (\d+), m_wPrevMsec = (\d+)\. return\.')
CALL = re.compile(rb"^([0-9a-f]{4,8}):trace:winmm:MULTIMEDIA_PlaySound pszSound='([0-9A-Fa-fx]+)'")
OPEN = re.compile(rb"^([0-9a-f]{4,8}):trace:winmm:waveOutOpen ")
WRITE = re.compile(rb"^([0-9a-f]{4,8}):trace:winmm:waveOutWrite \(")


UNDERFLOW = re.compile(rb"^[0-9a-f]{4,8}:warn:pulse:pulse_underflow_callback ")


def parse(path):
    ticks, calls, opens, writes, underflows = [], [], [], [], []
    with open(path, "rb") as f:
        for line in f:
            tab = line.find(b"\t")
            if tab < 0:
                continue
            t = int(line[:tab])
            body = line[tab + 1:]
            m = TICK.match(body)
            if m:
                ticks.append((t, int(m.group(2)), int(m.group(3))))
                continue
            m = CALL.match(body)
            if m:
                calls.append((t, m.group(2).decode()))
                continue
            if OPEN.match(body):
                opens.append(t)
            elif WRITE.match(body):
                writes.append(t)
            elif UNDERFLOW.match(body):
                underflows.append(t / 1e9)
    # underflows: s since epoch of the warnings of Wine's PulseAudio writer
    # (channel warn+pulse) that its server-side queue ran dry.
    return {"ticks": ticks, "calls": calls, "opens": np.array(opens, dtype=np.int64),
            "writes": np.array(writes, dtype=np.int64), "underflows": underflows}


def boundaries(ticks):
    """(t_before, t_after, reading ms) for each boundary seen in the tick
    lines: the line after a boundary names a previous value that is not the
    reading of the line before it."""
    out = []
    for (t1, w1, _), (t2, _, p2) in zip(ticks, ticks[1:]):
        if p2 != w1:
            out.append((t1, t2, p2))
    return out


def per_second(trace):
    """One row per sndPlaySoundA call: edge, call time from the edge (ms),
    the boundary tick's own millisecond reading, and when the worker opened
    the device and wrote its first buffer (ns since epoch, or None)."""
    bnd = boundaries(trace["ticks"])
    b_after = np.array([b[1] for b in bnd], dtype=np.int64)
    rows = []
    for t, ptr in trace["calls"]:
        edge = t // 1_000_000_000
        i = int(np.searchsorted(b_after, t))
        reading = bnd[i][2] if i < len(bnd) and bnd[i][0] <= t + 2_000_000 else None
        nxt = lambda arr: int(arr[np.searchsorted(arr, t)]) if np.searchsorted(arr, t) < len(arr) else None
        o, w = nxt(trace["opens"]), nxt(trace["writes"])
        rows.append({"edge": int(edge), "call_ns": t, "call_ms": (t - edge * 1_000_000_000) / 1e6,
                     "reading_ms": reading, "image": ptr,
                     "open_ns": o if o is not None and o - t < 500_000_000 else None,
                     "write_ns": w if w is not None and w - t < 500_000_000 else None})
    return rows


def timer_regularity(ticks):
    """From the readings alone: ticks per second and the longest gap between
    consecutive readings (a stalled timer shows as a gap), with the stamp of
    the line that ends it."""
    if len(ticks) < 2:
        return {}
    w = np.array([x[1] for x in ticks])
    p = np.array([x[2] for x in ticks])
    gap = (w - p) % 1000
    span_s = (ticks[-1][0] - ticks[0][0]) / 1e9
    return {"lines_per_s": len(ticks) / span_s if span_s > 0 else math.nan,
            "reading_gap_ms_max": int(gap.max()), "reading_gap_max_at_ns": int(ticks[int(gap.argmax())][0]),
            "reading_gaps_ge_3ms": int(np.sum(gap >= 3)),
            "repeated_readings": int(np.sum(gap == 0))}


def boundary_detection(ticks):
    """For each boundary in the tick lines, against the system clock's second
    edge: the first line of the new second (after_ms), the last of the old
    one (before_ms, negative when it came before the edge) and the gap
    between them; the boundary tick itself ran inside that gap."""
    out = []
    for t1, t2, reading in boundaries(ticks):
        edge = t2 // 1_000_000_000
        out.append({"edge": int(edge), "after_ms": (t2 - edge * 1_000_000_000) / 1e6,
                    "before_ms": (t1 - edge * 1_000_000_000) / 1e6, "gap_ms": (t2 - t1) / 1e6,
                    "reading_ms": reading})
    return out


# --- What bench/dbwin's listener received -----------------------------------

def parse_listened(path, pids=None):
    """What bench/dbwin's listener wrote: when it opened and ended (ns), the
    trace lines (stamp ns, wmsec, previous) of the processes in pids (all
    when None), and how many lines were anything else."""
    line_re = re.compile(r"^wmsec = (\d+), m_wPrevMsec = (\d+)\. return\.$")
    res = {"opened": None, "end": None, "ticks": [], "other": 0}
    with open(path, errors="replace") as f:
        for line in f:
            line = line.rstrip("\n")
            if line.startswith("# open "):
                res["opened"] = int(line.split()[2])
            elif line.startswith("# end "):
                res["end"] = int(line.split()[2])
            elif not line.startswith("#"):
                parts = line.split("\t", 2)
                m = line_re.match(parts[2]) if len(parts) == 3 else None
                if m and (pids is None or int(parts[1]) in pids):
                    res["ticks"].append((int(parts[0]), int(m.group(1)), int(m.group(2))))
                else:
                    res["other"] += 1
    return res


def listened_summary(heard):
    """Lines received, their rate, the first one after the buffer opened,
    and lines lost or out of order: each line's previous value is the line
    before's reading, or less when a boundary tick (which writes none) came
    between them."""
    opened, ticks = heard["opened"], heard["ticks"]
    res = {"opened": opened is not None, "lines": len(ticks), "other_lines": heard["other"]}
    if opened is None or not ticks:
        return res
    broken = sum(1 for (_, w0, _), (_, w1, p1) in zip(ticks, ticks[1:]) if p1 > w1 or p1 > w0)
    end = heard["end"] or ticks[-1][0]
    res.update({"first_line_after_open_ms": (ticks[0][0] - opened) / 1e6,
                "lines_per_s_after_first": (len(ticks) - 1) / ((end - ticks[0][0]) / 1e9) if end > ticks[0][0] else None,
                "lost_or_out_of_order": broken})
    return res
