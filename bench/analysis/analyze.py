#!/usr/bin/python3
"""Per-second analysis of a sink recording made by sinkrec.

  analyze.py PREFIX [--expect RULE] [--from EPOCH] [--to EPOCH]
             [--ticks TICKLOG] [--csv OUT.csv] [--json OUT.json]

For every whole second in the span: the onset of its marker relative to the
second's edge (the system clock's), which marker it is, and flags: missing,
doubled, unexpected or wrong marker, DC after the sound, dropouts inside a
tone, waveform mismatches, a marker cut short by the next. Prints a summary.

--expect RULE   what each second should carry:
                "plain"  every second the 5 ms tick (the baseline loop);
                "tkr:KEY=V,..." the program's marker rule with its switches:
                second, minute (notice), 1khz, dut1 (emphasis), dut1value
                (the settings file's DUT1 text as a number), tz (local time
                minus UTC, minutes). Missing keys: switches on, no DUT1, tz 0.
--ticks LOG     tickplay's log: compares each tick's planned time with the
                onset found here (validation of the mapping).
"""
import argparse
import csv
import json
import math

import numpy as np

from bench.analysis import mapping, markers
from pytkr import rule as marker_rule

WINDOW_BEFORE_S = 0.25   # a marker belongs to the second whose edge follows it by less than this
SILENCE_S = 2.0          # a marker after this much quiet is "after silence"
PERCENTILES = (1, 5, 50, 95, 99)


def parse_rule(text):
    if not text:
        return None
    if text == "plain":
        return {"plain": True}
    if not text.startswith("tkr"):
        raise ValueError("unknown rule " + text)
    rule = {"second": 1, "minute": 1, "1khz": 1, "dut1": 1, "dut1value": 0, "tz": 0}
    body = text[4:] if text.startswith("tkr:") else ""
    for part in filter(None, body.split(",")):
        k, v = part.split("=")
        rule[k.strip()] = int(v)
    return rule


def expected(rule, edge):
    """Image expected at the second that begins at epoch second `edge`."""
    if rule is None:
        return None
    if rule.get("plain"):
        return "SEC"
    switches = {"minute": rule["minute"], "second": rule["second"], "khz": rule["1khz"], "dut1": rule["dut1"]}
    return marker_rule.marker(edge + rule["tz"] * 60, switches, marker_rule.dut1_window(rule["dut1value"]))


def stats(values):
    v = np.asarray([x for x in values if x is not None and not math.isnan(x)], dtype=float)
    if not len(v):
        return {"n": 0}
    p = np.percentile(v, PERCENTILES)
    out = {"n": int(len(v)), "min": float(v.min()), "max": float(v.max())}
    out.update({"p%d" % q: float(x) for q, x in zip(PERCENTILES, p)})
    out["spread_p1_p99"] = out["p99"] - out["p1"]
    return out


def analyse(prefix, rule=None, t_from=None, t_to=None):
    rec = mapping.Recording(prefix)
    x = rec.samples()
    found = markers.find_markers(x, rec.rate)
    prev_end = None
    for ev in found:
        t, hw, _ = rec.time_of(ev["onset"])
        ev["t_ns"] = rec.epoch_ns(t)
        ev["bound_us"] = hw / 1e3
        length = markers.images.length_at(ev["kind"], rec.rate) if ev["kind"] in markers.images.MARKERS else 0
        quiet = (ev["onset"] - prev_end) / rec.rate if prev_end is not None else ev["onset"] / rec.rate
        ev["quiet_before_s"] = quiet
        ev["after_silence"] = quiet >= SILENCE_S
        prev_end = ev["onset"] + length + (ev.get("dc_ms") or 0) * rec.rate / 1000.0
    start_ns = rec.epoch_ns(rec.time_of(rec.frame[0] + rec.rate * 0.05)[0])
    end_ns = rec.epoch_ns(rec.time_of(len(x) - rec.rate * 0.05)[0])
    first = math.ceil(start_ns / 1e9 + WINDOW_BEFORE_S)
    last = math.floor(end_ns / 1e9 - 1.0)
    if t_from is not None:
        first = max(first, math.ceil(t_from))
    if t_to is not None:
        last = min(last, math.floor(t_to))
    seconds = []
    real = [e for e in found if e["kind"] in markers.images.MARKERS]
    strays = [e for e in found if e["kind"] not in markers.images.MARKERS]
    for edge in range(first, last + 1):
        lo, hi = (edge - WINDOW_BEFORE_S) * 1e9, (edge + 1 - WINDOW_BEFORE_S) * 1e9
        mine = [e for e in real if lo <= e["t_ns"] < hi]
        stray = [e for e in strays if lo <= rec.epoch_ns(rec.time_of(e["onset"])[0]) < hi]
        exp = expected(rule, edge)
        row = {"edge": edge, "expected": exp, "count": len(mine), "kind": "", "onset_ms": None,
               "bound_us": None, "dc_ms": 0.0, "dropouts": 0, "dropout_ms": 0.0, "mismatch_ms": 0.0,
               "end_shift_ms": None, "after_silence": False, "quiet_before_s": None, "cut": False,
               "stray": len(stray), "flags": ""}
        if mine:
            m = mine[0]
            row.update(kind=m["kind"], onset_ms=(m["t_ns"] - edge * 1e9) / 1e6, bound_us=m["bound_us"],
                       dc_ms=m.get("dc_ms", 0.0), dropouts=len(m["dropouts"]),
                       dropout_ms=sum(d[1] for d in m["dropouts"]), mismatch_ms=m["mismatch_ms"],
                       end_shift_ms=m["end_shift_ms"], after_silence=m["after_silence"],
                       quiet_before_s=m["quiet_before_s"],
                       cut=any(e["cut_at_ms"] is not None for e in mine))
        flags = []
        if rule is not None:
            if exp and not mine:
                flags.append("missing")
            if not exp and mine:
                flags.append("unexpected")
            if exp and mine and mine[0]["kind"] != exp:
                flags.append("wrong")
        elif not mine:
            flags.append("none")
        if len(mine) > 1:
            flags.append("doubled")
        if row["dc_ms"] > 0.5:
            flags.append("dc")
        if row["dropouts"]:
            flags.append("dropout")
        if row["mismatch_ms"] > 0:
            flags.append("mismatch")
        if row["cut"]:
            flags.append("cut")
        if row["stray"]:
            flags.append("stray")
        if row["after_silence"]:
            flags.append("after-silence")
        row["flags"] = " ".join(flags)
        seconds.append(row)
    summary = summarise(seconds, rec, found)
    return seconds, summary, found, rec


def summarise(seconds, rec, found):
    one = [r for r in seconds if r["count"] == 1 and r["onset_ms"] is not None]
    kinds = {}
    for r in seconds:
        if r["kind"]:
            kinds[r["kind"]] = kinds.get(r["kind"], 0) + 1
    dc = [r["dc_ms"] for r in seconds if r["count"] and r["dc_ms"] > 0.5]
    minutes = max(len(seconds) / 60.0, 1e-9)
    tone_seconds = [r for r in seconds if r["kind"] in ("1KSEC", "1KDUT1", "MIN")]
    return {
        "seconds": len(seconds),
        "onset_ms": stats(r["onset_ms"] for r in one),
        "onset_ms_by_kind": {k: stats(r["onset_ms"] for r in one if r["kind"] == k) for k in sorted(kinds)},
        "after_silence": [(r["onset_ms"], r["quiet_before_s"]) for r in one if r["after_silence"]],
        "bound_us": stats(r["bound_us"] for r in one),
        "kinds": kinds,
        "missing": sum("missing" in r["flags"] or "none" in r["flags"].split() for r in seconds),
        "doubled": sum("doubled" in r["flags"] for r in seconds),
        "unexpected": sum("unexpected" in r["flags"] for r in seconds),
        "wrong": sum("wrong" in r["flags"] for r in seconds),
        "stray_sounds": sum(r["stray"] for r in seconds),
        "dc_markers": len(dc),
        "dc_ms": stats(dc),
        "tone_seconds": len(tone_seconds),
        "dropouts": sum(r["dropouts"] for r in seconds),
        "dropouts_per_minute": sum(r["dropouts"] for r in seconds) / minutes,
        "dropout_ms": stats([r["dropout_ms"] for r in seconds if r["dropouts"]]),
        "mismatch_markers": sum(r["mismatch_ms"] > 0 for r in seconds),
        "cut_markers": sum(r["cut"] for r in seconds),
        "end_shift_ms": stats(r["end_shift_ms"] for r in one),
        "mapping": rec.quality(),
    }


def read_ticks(path):
    ticks, missed, underflows = [], [], []
    with open(path) as f:
        for line in f:
            p = line.split()
            if not p or p[0] == "#":
                continue
            if p[0] == "K":
                ticks.append({"second": int(p[1]), "frame": int(p[2]), "target_ns": int(p[3]),
                              "planned_ns": float(p[4]), "planned_bound_us": float(p[5]) / 1e3})
            elif p[0] == "M":
                missed.append(int(p[1]))
            elif p[0] == "U":
                underflows.append(int(p[1]))
    return ticks, missed, underflows


def validate(found, ticks, missed, underflows):
    """Onset found minus the time the player planned, per tick."""
    onsets = np.array([e["t_ns"] for e in found if e["kind"] in markers.images.MARKERS], dtype=np.float64)
    errors, unmatched = [], 0
    for t in ticks:
        if not len(onsets):
            unmatched += 1
            continue
        i = int(np.argmin(np.abs(onsets - t["planned_ns"])))
        d = (onsets[i] - t["planned_ns"]) / 1e3
        if abs(d) > 20000:
            unmatched += 1
        else:
            errors.append(d)
    extra = len(onsets) - len(errors)
    return {"ticks": len(ticks), "matched": len(errors), "unmatched": unmatched, "extra_sounds": int(extra),
            "not_placed": len(missed), "underflows": len(underflows), "error_us": stats(errors),
            "planned_bound_us": stats(t["planned_bound_us"] for t in ticks)}


def fmt_stats(s, unit="ms", digits=2):
    if not s or not s.get("n"):
        return "n=0"
    f = "%%.%df" % digits
    return ("median " + f + " %s  p1 " + f + "  p5 " + f + "  p95 " + f + "  p99 " + f + "  (min " + f
            + ", max " + f + ", p99-p1 " + f + ", n=%d)") % (s["p50"], unit, s["p1"], s["p5"], s["p95"], s["p99"],
                                                         s["min"], s["max"], s["spread_p1_p99"], s["n"])


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("prefix")
    ap.add_argument("--expect")
    ap.add_argument("--from", dest="t_from", type=float)
    ap.add_argument("--to", dest="t_to", type=float)
    ap.add_argument("--ticks")
    ap.add_argument("--csv")
    ap.add_argument("--json")
    a = ap.parse_args()
    seconds, summary, found, rec = analyse(a.prefix, parse_rule(a.expect), a.t_from, a.t_to)
    if a.ticks:
        summary["validation"] = validate(found, *read_ticks(a.ticks))
    if a.csv:
        with open(a.csv, "w", newline="") as f:
            w = csv.DictWriter(f, fieldnames=list(seconds[0].keys()) if seconds else ["edge"])
            w.writeheader()
            w.writerows(seconds)
    if a.json:
        with open(a.json, "w") as f:
            json.dump(summary, f, indent=1)
    print("seconds %d, markers %s" % (summary["seconds"], summary["kinds"]))
    print("onset   " + fmt_stats(summary["onset_ms"]))
    for k, s in summary["onset_ms_by_kind"].items():
        print("  %-7s" % k + fmt_stats(s))
    print("missing %d  doubled %d  unexpected %d  wrong %d  stray %d  cut %d" % (
        summary["missing"], summary["doubled"], summary["unexpected"], summary["wrong"], summary["stray_sounds"],
        summary["cut_markers"]))
    print("DC after %d markers: %s" % (summary["dc_markers"], fmt_stats(summary["dc_ms"])))
    print("dropouts %d (%.2f/min): %s   mismatching markers %d" % (
        summary["dropouts"], summary["dropouts_per_minute"], fmt_stats(summary["dropout_ms"]),
        summary["mismatch_markers"]))
    if summary["after_silence"]:
        print("after silence: " + ", ".join("%.2f ms (after %.0f s)" % v for v in summary["after_silence"]))
    q = summary["mapping"]
    print("mapping: bound +-%.1f us median (max %.1f), sink clock %+.0f ppm (%+.0f..%+.0f), snapshot rtt %.0f us, "
          "arrival-mapped min %.0f us vs sink latency max %.0f us" % (
              q["halfwidth_us_median"], q["halfwidth_us_max"], q["sink_rate_ppm_median"], q["sink_rate_ppm_min"],
              q["sink_rate_ppm_max"], q["rtt_us_median"], q["arrival_minus_mapped_us_min"],
              q["sink_latency_us_max"]))
    if "validation" in summary:
        v = summary["validation"]
        print("validation: %d ticks, %d matched, %d unmatched, %d not placed, %d underflows; error %s" % (
            v["ticks"], v["matched"], v["unmatched"], v["not_placed"], v["underflows"],
            fmt_stats(v["error_us"], "us", 1)))


if __name__ == "__main__":
    main()
