"""One measured run of tkr.exe under Wine (run_tkr): a copy of the program
(patched, when asked) with its tkr.ini, the sink recorded, its processes'
CPU and memory, Wine's underflow warnings and the wineserver's registry
saves, the output's own counters, and the analysis of what was heard."""
import os
import shutil
import subprocess
import time

from bench.analysis import analyze, steps, winetrace
from bench.procs import (HERE, PY, Recorder, cpu_delta, cpu_snapshot, kill_wine, log, mtime_ns, proc_cpu_s, proc_name,
                   proc_status, pulse_pid, wine_pids)
from pytkr import clock, ini, inspector
from pytkr.wine import wait_window, win_path


def run_tkr(a, out, name, seconds, second=1, winedebug=None, until=None, patch=None, tkr=None, fault=None):
    """Starts tkr.exe (a copy of `tkr`, else --tkr; `patch`, bytes to bytes,
    makes a variant of it), waits for its window, records `seconds` (or until
    the epoch time `until`), measures its processes, reads the output's
    counters, stops it. `fault` (Stalls, ClockSteps) acts on the run from a
    thread of its own and analyses what it did."""
    pre = os.path.join(out, name)
    exe_dir = os.path.join(out, name + "-exe")
    os.makedirs(exe_dir, exist_ok=True)
    exe = os.path.join(exe_dir, "tkr.exe")
    shutil.copy(tkr or a.tkr, exe)
    if patch:
        with open(exe, "rb") as f:
            data = f.read()
        with open(exe, "wb") as f:
            f.write(patch(data))
    ini.write(os.path.join(exe_dir, "tkr.ini"), Second=second, DUT1=3)
    prefix = os.environ["WINEPREFIX"]
    # Wine's PulseAudio writer warns on each underflow of its stream: with
    # the wineserver's registry saves (polled below) they tell a platform
    # stall from a fault of the program.
    winedebug = (winedebug or "-all") + ",warn+pulse"
    kill_wine()
    start_guess = time.time() + 5
    tz, tz_min = clock.tz_across_khz_change(start_guess, seconds if until is None else until - start_guess)
    env = dict(os.environ, TZ=tz, WINEDEBUG=winedebug)
    if fault:
        env.update(fault.wine_env())
        fault.before_wine()
    rec = Recorder(a.tools, pre)
    pp = pulse_pid()
    stamper = subprocess.Popen([PY, os.path.join(HERE, "stamp.py"), pre + ".trace"], stdin=subprocess.PIPE)
    err = stamper.stdin
    reg_files = [os.path.join(prefix, f) for f in ("system.reg", "user.reg", "userdef.reg")]
    reg_seen = {f: mtime_ns(f) for f in reg_files}
    reg_saves = []
    log("%s: starting tkr.exe (TZ=%s, WINEDEBUG=%s)" % (name, tz, winedebug))
    t_start = time.time()
    wine = subprocess.Popen(["wine", exe], cwd=exe_dir, env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=err)
    shown = wait_window()
    if shown is None:
        wine.kill()
        kill_wine()
        rec.stop()
        if fault:
            fault.after_wine(wine.pid)
        raise RuntimeError("tkr.exe showed no window titled TKR within 90 s")
    t_shown = t_start + shown
    time.sleep(2.0)
    t0 = time.time()
    pids0 = wine_pids(prefix)
    snap0 = cpu_snapshot(pids0)
    pa0 = proc_cpu_s(pp) if pp else None
    end = (t0 + seconds) if until is None else until
    log("%s: window after %.2f s; measuring until %s" % (name, shown, time.strftime("%H:%M:%S", time.localtime(end))))
    rss_trend = []
    next_sample = t0
    if fault:
        fault.start(t0, end, t_start, wine.pid)
    try:
        while time.time() < end:
            for f in reg_files:
                m = mtime_ns(f)
                if m != reg_seen[f]:
                    reg_seen[f] = m
                    reg_saves.append((os.path.basename(f), m / 1e9))
            if time.time() >= next_sample:
                # Memory over the run: a soak must show no growth but the log's.
                exe_now = [p for p in wine_pids(prefix) if proc_name(p).lower() == "tkr.exe"]
                rss_trend.append((round(time.time() - t0, 1), sum(proc_status(p, "VmRSS") or 0 for p in exe_now)))
                next_sample += a.rss_every
            time.sleep(min(0.5, max(0.0, end - time.time())))
    finally:
        if fault:
            # Never leave the wineserver held, whatever happened above.
            fault.stop()
    t1 = time.time()
    pids1 = wine_pids(prefix)
    snap1 = cpu_snapshot(pids1)
    pa1 = proc_cpu_s(pp) if pp else None
    exe_pids = [p for p in pids1 if proc_name(p).lower() == "tkr.exe"]
    rss = {p: (proc_name(p), proc_status(p, "VmRSS"), proc_status(p, "VmHWM")) for p in pids1}
    # The output's own counters, while the program still runs (after the
    # CPU snapshot: the inspector is a Wine process of this prefix too).
    ostats = output_stats(a, exe)
    rec_cpu = rec.stop()
    kill_wine()
    try:
        wine.wait(timeout=20)
    except subprocess.TimeoutExpired:
        wine.kill()
    if fault:
        fault.after_wine(wine.pid)
    stamper.stdin.close()
    stamper.wait(timeout=30)
    per_name = cpu_delta(snap0, snap1)
    span = t1 - t0
    cost = {
        "start_to_window_s": shown,
        "cpu_s_per_min": sum(per_name.values()) * 60 / span,
        "cpu_by_process_s_per_min": {k: v * 60 / span for k, v in sorted(per_name.items())},
        "server_cpu_s_per_min": (pa1 - pa0) * 60 / span if pa0 is not None else None,
        "recorder_cpu_s_per_min": rec_cpu * 60 / span if rec_cpu is not None else None,
        "rss_kb_exe": sum(rss[p][1] or 0 for p in exe_pids) if exe_pids else None,
        "hwm_kb_exe": sum(rss[p][2] or 0 for p in exe_pids) if exe_pids else None,
        "rss_kb_all": sum(v[1] or 0 for v in rss.values()),
        "processes": sorted(set(v[0] for v in rss.values())),
        "measured_s": span,
        "tz": tz,
        "rss_kb_trend": rss_trend,
    }
    rule = analyze.parse_rule("tkr:second=%d,minute=1,1khz=1,dut1=1,dut1value=3,tz=%d" % (second, tz_min))
    seconds_rows, summary, found, rec_obj = analyze.analyse(pre, rule, t_shown + 1.5, t1 - 1.0)
    write_csv(pre + ".csv", seconds_rows)
    summary["cost"] = cost
    summary["series"] = onset_series(seconds_rows)
    summary["output_stats"] = ostats
    tr = winetrace.parse(pre + ".trace")
    summary["platform"] = {
        "wine_started": t_start,
        "underflows_s": [round(t - t_start, 3) for t in tr["underflows"]],
        # The files' times: each save ends there (several files of one save
        # lie milliseconds apart).
        "registry_saves_s": saves_apart(sorted(m - t_start for _, m in reg_saves)),
    }
    if fault:
        summary["fault"] = fault.analyse(found, seconds_rows, rule, tr["underflows"],
                                         [t_start + x for x in summary["platform"]["registry_saves_s"]])
    if "debugstr" in winedebug:
        summary["trace"] = trace_summary(tr, seconds_rows, found, t_shown + 1.5, t1 - 1.0)
        # The tick's trace line is a server call too: the longest pause
        # between readings shows how long a stall held every thread.
        timer = summary["trace"]["timer"]
        if timer:
            summary["platform"]["longest_tick_gap"] = {
                "ms": timer["reading_gap_ms_max"],
                "s_after_start": round(timer["reading_gap_max_at_ns"] / 1e9 - t_start, 3)}
    return summary


def output_stats(a, exe):
    """The marker output's counters, read inside the running tkr.exe by our
    inspector's probe (TkrReadOutputStats). {"error": ...} when the program
    has no such export or the inspector is missing."""
    if not a.inspector or not os.path.isfile(a.inspector):
        return {"error": "no inspector (--inspector)"}
    return inspector.once(a.inspector, "output-stats", exe=win_path(exe))


def saves_apart(times, apart=0.5):
    """One time per save: the files of one save are written within
    milliseconds; the last of them ends it."""
    out = []
    for t in times:
        if out and t - out[-1] < apart:
            out[-1] = round(t, 3)
        else:
            out.append(round(t, 3))
    return out


def onset_series(seconds_rows):
    """Level shifts and late starts in the onsets, in second order."""
    one = [r for r in sorted(seconds_rows, key=lambda r: r["edge"]) if r["count"] == 1 and r["onset_ms"] is not None]
    x = [r["onset_ms"] for r in one]
    shifts = steps.level_shifts(x)
    late = steps.late_starts(x, shifts)
    segs = steps.segments(x, shifts)
    t0 = one[0]["edge"] if one else 0
    return {
        "level_shifts": [{"edge": one[i]["edge"], "s_into_run": one[i]["edge"] - t0, "size_ms": d} for i, d in shifts],
        "late_starts": [{"edge": one[i]["edge"], "onset_ms": x[i], "kind": one[i]["kind"]} for i in late],
        "stretches": [dict(analyze.stats(x[a:b]), first_edge=one[a]["edge"]) for a, b in segs],
    }


def trace_summary(tr, seconds_rows, found, t_from, t_to):
    """The traced run's figures from its parsed trace (winetrace.parse)."""
    onset = {r["edge"]: r["onset_ms"] for r in seconds_rows if r["count"] == 1}
    # Boundary detection from the program's own lines: the boundary tick
    # ran between the old second's last line and the new second's first.
    bd = [b for b in winetrace.boundary_detection(tr["ticks"]) if t_from <= b["edge"] <= t_to]
    hist = {}
    for b in bd:
        hist[b["reading_ms"]] = hist.get(b["reading_ms"], 0) + 1
    res = {
        "boundaries": len(bd),
        "first_new_line_ms": analyze.stats(b["after_ms"] for b in bd),
        "last_old_line_ms": analyze.stats(b["before_ms"] for b in bd),
        "line_gap_ms": analyze.stats(b["gap_ms"] for b in bd),
        "boundary_reading_ms": {str(k): hist[k] for k in sorted(hist)},
        # The boundary tick's own reading r (whole ms) says it read the clock
        # in [r, r + 1) ms after the edge; the new second's first line, written
        # after it, caps that from above.
        "detect_lower_ms": analyze.stats(float(b["reading_ms"]) for b in bd),
        "detect_upper_ms": analyze.stats(min(b["reading_ms"] + 1.0, b["after_ms"]) for b in bd),
        "first_new_line_to_sink_ms": analyze.stats(onset[b["edge"]] - b["after_ms"] for b in bd if b["edge"] in onset),
        "timer": winetrace.timer_regularity(tr["ticks"]),
    }
    # The sndPlaySoundA fallback, only when it ran.
    rows = [r for r in winetrace.per_second(tr) if t_from <= r["edge"] <= t_to]
    res["calls"] = len(rows)
    if rows:
        call_ms, to_sink, to_open, to_write, write_to_sink = [], [], [], [], []
        for r in rows:
            call_ms.append(r["call_ms"])
            if r["edge"] in onset:
                to_sink.append(onset[r["edge"]] - r["call_ms"])
                if r["write_ns"]:
                    write_to_sink.append(onset[r["edge"]] - (r["write_ns"] - r["edge"] * 1e9) / 1e6)
            if r["open_ns"]:
                to_open.append((r["open_ns"] - r["call_ns"]) / 1e6)
            if r["write_ns"]:
                to_write.append((r["write_ns"] - r["call_ns"]) / 1e6)
        res.update({
            "edge_to_call_ms": analyze.stats(call_ms),
            "call_to_sink_ms": analyze.stats(to_sink),
            "call_to_waveOutOpen_ms": analyze.stats(to_open),
            "call_to_first_waveOutWrite_ms": analyze.stats(to_write),
            "first_waveOutWrite_to_sink_ms": analyze.stats(write_to_sink),
        })
    return res


def write_csv(path, rows):
    import csv
    with open(path, "w", newline="") as f:
        if rows:
            w = csv.DictWriter(f, fieldnames=list(rows[0].keys()))
            w.writeheader()
            w.writerows(rows)
