"""Where frame 0 of each start of bench/wineprobe's start_probe played,
against what the program could see of it (its log, see start_probe.cpp):
Start's call, Start's return, the position's first step, the lower envelope
of the position readings early and late. Frame 0's true time comes from the
recorder: the line through (frame, onset) of every tick of that start, at
frame 0, so the sink's drift against the system clock is taken out."""
import numpy as np

EPOCH_100NS = 116444736000000000


def parse(path):
    """The probe's log: {"format", "pairs", "starts": {k: {...}}, "monitor"}."""
    res = {"format": None, "pairs": [], "starts": {}, "errors": [], "endpoints": [], "monitor_start": None}

    def start(k):
        return res["starts"].setdefault(k, {"call": None, "ret": None, "pos": [], "ticks": [], "packets": [],
                                            "heard": []})

    with open(path) as f:
        for line in f:
            p = line.split()
            if not p:
                continue
            if p[0] == "F":
                res["format"] = dict(zip(("rate", "channels", "period", "buffer", "freq", "float"), map(int, p[1:7])))
            elif p[0] == "C":
                res["pairs"].append((int(p[1]), int(p[2])))
            elif p[0] == "S":
                s = start(int(p[1]))
                s["call"], s["ret"] = int(p[2]), int(p[3])
            elif p[0] == "P":
                start(int(p[1]))["pos"].append(tuple(int(x) for x in p[2:6]))
            elif p[0] == "K":
                start(int(p[1]))["ticks"].append((int(p[2]), int(p[3])))
            elif p[0] == "M":
                start(int(p[1]))["packets"].append(tuple(int(x) for x in p[2:6]))
            elif p[0] == "T":
                start(int(p[1]))["heard"].append(int(p[2]))
            elif p[0] == "R":
                res["monitor_start"] = (int(p[1]), int(p[2]))
            elif p[0] == "E":
                res["errors"].append(line[2:].strip())
            elif p[0] == "D":
                res["endpoints"].append(line[2:].strip())
    return res


def match_ticks(ticks, onsets, within=0.3):
    """(edge, frame, onset) for each tick heard: the onset nearest to where
    the previous tick's error puts it, so that shifts adding up over a run
    (held processes) keep each tick with its own sound."""
    on = np.asarray(sorted(onsets))
    out, err = [], 0.0
    for edge, frame in sorted(ticks):
        if not len(on):
            break
        i = int(np.argmin(np.abs(on - (edge + err))))
        if abs(on[i] - (edge + err)) < within:
            err = on[i] - edge
            out.append((edge, frame, float(on[i])))
    return out


def to_epoch_s(qpc, pairs):
    """A counter time (100 ns) as epoch seconds, by the pair read nearest."""
    q, s = min(pairs, key=lambda pr: abs(pr[0] - qpc))
    return (s - EPOCH_100NS + (qpc - q)) / 1e7


def first_step(pos):
    """The counter time of the position's first move from 0: the middle of
    the gap between the last reading at 0 and the first above it, and that
    gap's width (both 100 ns)."""
    last0 = None
    for b, a, p, _ in pos:
        if p == 0:
            last0 = a
        elif last0 is not None:
            return (last0 + b) / 2, b - last0
    return None, None


def envelope(pos, freq, t_from, t_to):
    """Lowest frame-0 time (100 ns) the readings imply, from readings whose
    call began in [t_from, t_to): the reading's counter minus the position."""
    z = [dq - p * 1e7 / freq for b, a, p, dq in pos if p > 0 and t_from <= b < t_to]
    return min(z) if z else None


def per_start(log, onsets):
    """One row per start. onsets: epoch s of the markers the recorder found.
    Each candidate anchor is given as (true frame-0 time minus the anchor),
    ms: the amount a marker placed by that anchor would be late."""
    fmt = log["format"]
    rate, freq, period = fmt["rate"], fmt["freq"], fmt["period"]
    on = np.asarray(sorted(onsets))
    rows = []
    for k in sorted(log["starts"]):
        s = log["starts"][k]
        if s["call"] is None:
            continue
        fr, t, err = [], [], []
        for edge, frame, onset in match_ticks(s["ticks"], on):
            fr.append(frame)
            t.append(onset)
            err.append((onset - edge) * 1e3)
        row = {"start": k, "ticks": len(s["ticks"]), "heard": len(fr),
               "start_call_us": (s["ret"] - s["call"]) / 10.0}
        if len(fr) >= 3:
            slope, icpt = np.polyfit(np.asarray(fr, float) - fr[0], np.asarray(t), 1)
            zero = icpt - fr[0] * slope   # epoch s of frame 0, from the ticks
            row["onset_ms"] = {"p50": float(np.median(err)), "p5": float(np.percentile(err, 5)),
                               "p95": float(np.percentile(err, 95))}
            row["sink_ppm"] = (1.0 / (slope * rate) - 1.0) * 1e6   # positive: the sink runs fast
            step, width = first_step(s["pos"])
            cands = {"call": s["call"], "return": s["ret"]}
            if step is not None:
                cands["first step - 1 period"] = step - period * 1e7 / rate
                row["first_step_after_call_ms"] = (step - s["call"]) / 1e4
                row["first_step_bracket_us"] = width / 10.0
            cands["envelope 0-0.3 s"] = envelope(s["pos"], freq, s["call"], s["call"] + 3000000)
            cands["envelope 1-5 s"] = envelope(s["pos"], freq, s["call"] + 10000000, s["call"] + 50000000)
            row["zero_minus_ms"] = {n: (zero - to_epoch_s(v, log["pairs"])) * 1e3
                                    for n, v in cands.items() if v is not None}
        if s["heard"] and s["packets"]:
            row["monitor"] = monitor_offsets(s, on, rate, log["pairs"], log["monitor_start"])
        rows.append(row)
    return rows


def monitor_offsets(s, onsets, rate, pairs, started=None):
    """Each tick found in the monitor's capture, timed by its packet's counter
    time plus its place in the packet, minus the recorder's onset (ms); the
    capture's frame 0 (where its ticks put it) minus its Start's call; the
    ticks' spacing in captured frames against their spacing in written
    frames (what a check of what played would compare); the packets flagged
    as a discontinuity."""
    pk = sorted(s["packets"])
    d, pairs_fo = [], []
    for f in s["heard"]:
        inside = [p for p in pk if p[0] <= f < p[0] + p[2]]
        if not inside or not len(onsets):
            continue
        devpos, qpcpos, _, _ = inside[0]
        t = to_epoch_s(qpcpos + (f - devpos) * 1e7 / rate, pairs)
        i = int(np.argmin(np.abs(onsets - t)))
        if abs(onsets[i] - t) < 0.2:
            d.append((t - onsets[i]) * 1e3)
            pairs_fo.append((f, onsets[i]))
    heard = sorted(s["heard"])
    written = sorted(f for _, f in s["ticks"])
    gaps = []
    if len(heard) >= 2 and len(heard) == len(written):
        gaps = [((h1 - h0) - (w1 - w0)) * 1e3 / rate for (h0, h1), (w0, w1) in
                zip(zip(heard, heard[1:]), zip(written, written[1:]))]
    # The capture's frame 0 from its ticks (drift taken out), against its Start's call.
    zero_minus_call = None
    if started and len(pairs_fo) >= 3:
        f0 = pairs_fo[0][0]
        slope, icpt = np.polyfit([f - f0 for f, _ in pairs_fo], [t for _, t in pairs_fo], 1)
        zero_minus_call = (icpt - f0 * slope - to_epoch_s(started[0], pairs)) * 1e3
    return {"found": len(heard), "minus_onset_ms": d, "zero_minus_start_call_ms": zero_minus_call,
            "spacing_minus_written_ms": gaps,
            "discontinuities": sum(1 for p in pk if p[3] & 1)}


def spread(rows, name):
    """Largest minus smallest of a candidate's figure over the starts."""
    v = [r["zero_minus_ms"][name] for r in rows if name in r.get("zero_minus_ms", {})]
    return (max(v) - min(v), len(v)) if v else (None, 0)


def to_qpc(t, pairs):
    """Epoch seconds as a counter time (100 ns), by the pair read nearest."""
    q, s = min(pairs, key=lambda pr: abs((pr[1] - EPOCH_100NS) / 1e7 - t))
    return q + (t * 1e7 - (s - EPOCH_100NS))


def hold_effects(log, onsets, holds, underflows, before_s=4.0):
    """Per hold of the probe's process (epoch s start and end, the first
    start's stream): how far the audio moved (its ticks' onsets against
    their edges, 1-4 s after the hold minus the 4 s before), how far the
    frame-0 time the position implies moved (lower envelope 1-3 s after
    minus the 3 s before), the time since Wine's last pass (the last
    position step) when the hold began, and Wine's underflow warnings."""
    s = log["starts"][min(log["starts"])]
    freq, rate, period = log["format"]["freq"], log["format"]["rate"], log["format"]["period"]
    err = [(edge, (onset - edge) * 1e3) for edge, _, onset in match_ticks(s["ticks"], onsets)]
    steps, prev = [], None
    for b, a, p, dq in s["pos"]:
        if prev is not None and p != prev[2]:
            steps.append((prev[1] + b) / 2)
        prev = (b, a, p, dq)
    out = []
    for h in holds:
        qa, qb = to_qpc(h["start"], log["pairs"]), to_qpc(h["end"], log["pairs"])
        bef = [e for t, e in err if h["start"] - before_s <= t < h["start"]]
        aft = [e for t, e in err if h["end"] + 1.0 <= t < h["end"] + 4.0]
        zb = envelope(s["pos"], freq, qa - 30000000, qa)
        za = envelope(s["pos"], freq, qb + 10000000, qb + 30000000)
        last = [x for x in steps if x < qa]
        a_ms = (qa - last[-1]) / 1e4 if last else None
        held = (h["end"] - h["start"]) * 1e3
        audio = float(np.median(aft) - np.median(bef)) if bef and aft else None
        row = {"ms": h["ms"], "held_ms": held, "a_ms": a_ms, "audio_ms": audio,
               "zero_ms": (za - zb) / 1e4 if za is not None and zb is not None else None,
               "underflows": sum(h["start"] <= u <= h["end"] + 1.0 for u in underflows),
               "pred_zero_ms": held + a_ms - period * 1e3 / rate if a_ms is not None else None,
               "full_ms": held + a_ms - audio if a_ms is not None and audio is not None else None}
        out.append(row)
    return out
