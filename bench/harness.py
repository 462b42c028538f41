#!/usr/bin/python3
"""The bench's phases, run inside tools/testenv.sh (bench/run does that):

  validate  the recorder against tickplay's ticks placed at known instants,
            once in the sink's own format and once as the 8-bit image
  baseline  a loop that sleeps to each second edge and runs paplay
  tkr       tkr.exe under Wine: onsets, markers, CPU, memory, start-up
  trace     tkr.exe again with Wine's +debugstr,+winmm trace, stamped as
            it arrives: boundary detection from the program's own lines,
            and sndPlaySoundA to the sink when that fallback ran
  silence   tkr.exe with the second signal off: the minute notice after
            59 silent seconds
  cost      tkr.exe in five patched variants (no trace line, no timer, no
            stream, ...): where its CPU goes
  keylog    the key log's per-key bench, when given

Every run of tkr.exe also records Wine's PulseAudio underflow warnings and
the wineserver's registry saves (a stall of every Wine thread).

Writes everything into --out and prints one table (also table.md there).
"""
import argparse
import datetime
import json
import os
import platform
import re
import shutil
import signal
import struct
import subprocess
import sys
import time

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "analysis"))
import analyze  # noqa: E402
import images  # noqa: E402
import steps  # noqa: E402
import trace as wtrace  # noqa: E402

CLK = os.sysconf("SC_CLK_TCK")
PY = "/usr/bin/python3"


def log(msg):
    print("[bench %s] %s" % (time.strftime("%H:%M:%S"), msg), file=sys.stderr, flush=True)


# ---------------------------------------------------------------- processes

def proc_cpu_s(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            s = f.read()
        fields = s[s.rindex(")") + 2:].split()
        return (int(fields[11]) + int(fields[12])) / CLK
    except (OSError, ValueError):
        return None


def proc_status(pid, key):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith(key + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def proc_name(pid):
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            args = f.read().split(b"\0")
        name = args[0].decode(errors="replace")
        return re.split(r"[\\/]", name)[-1] or "?"
    except OSError:
        return "?"


def wine_pids(prefix):
    """Every process of this Wine prefix: the program, wineserver and Wine's
    own services. The test environment exports WINEPREFIX to everything, our
    recorder included, so a process counts only when it runs a Wine binary."""
    key = ("WINEPREFIX=" + prefix).encode()
    out = []
    for d in os.listdir("/proc"):
        if not d.isdigit():
            continue
        try:
            exe = os.readlink("/proc/%s/exe" % d)
            with open("/proc/%s/environ" % d, "rb") as f:
                env = f.read().split(b"\0")
        except OSError:
            continue
        if key in env and "/wine" in exe:
            out.append(int(d))
    return sorted(out)


def cpu_snapshot(pids):
    return {p: (proc_name(p), proc_cpu_s(p)) for p in pids if proc_cpu_s(p) is not None}


def cpu_delta(a, b):
    """CPU seconds spent between two snapshots, per process name. A process
    that started in between counts from zero."""
    out = {}
    for p, (name, c1) in b.items():
        c0 = a.get(p, (name, 0.0))[1]
        out[name] = out.get(name, 0.0) + (c1 - c0)
    return out


def pulse_pid():
    path = os.path.join(os.environ.get("PULSE_RUNTIME_PATH", ""), "pid")
    try:
        with open(path) as f:
            return int(f.read().split()[0])
    except (OSError, ValueError, IndexError):
        return None


class Recorder:
    def __init__(self, tools, prefix):
        self.prefix = prefix
        sink = os.environ.get("TKR_SINK", "tkr_sink")
        self.p = subprocess.Popen([os.path.join(tools, "sinkrec"), "-o", prefix, "-d", sink + ".monitor"],
                                  stdout=subprocess.PIPE, stderr=open(prefix + ".rec.log", "w"))
        line = self.p.stdout.readline()
        if b"ready" not in line:
            raise RuntimeError("sinkrec did not start: see " + prefix + ".rec.log")
        self.t0 = time.time()

    def stop(self):
        cpu = proc_cpu_s(self.p.pid)
        self.p.send_signal(signal.SIGTERM)
        self.p.wait(timeout=20)
        return cpu


def wait_window(timeout=90.0):
    """Seconds until a visible top-level window titled TKR exists."""
    t0 = time.time()
    while time.time() - t0 < timeout:
        r = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^TKR$"], capture_output=True)
        if r.returncode == 0 and r.stdout.strip():
            return time.time() - t0
        time.sleep(0.02)
    return None


def kill_wine():
    subprocess.run(["wineserver", "-k"], stderr=subprocess.DEVNULL)
    subprocess.run(["wineserver", "-w"], stderr=subprocess.DEVNULL)


# ------------------------------------------------------------------- phases

def stamp_check(out, lines=2000):
    """How late stamp.py stamps a line: a writer puts its own clock in each
    line, one a millisecond."""
    path = os.path.join(out, "stamp-check.txt")
    writer = ("import os,time\nfor i in range(%d):\n os.write(1, b'%%d\\n' %% time.time_ns())\n"
              " time.sleep(0.001)\n" % lines)
    w = subprocess.Popen([PY, "-c", writer], stdout=subprocess.PIPE)
    subprocess.run([PY, os.path.join(HERE, "stamp.py"), path], stdin=w.stdout, check=True)
    w.wait()
    lat = []
    with open(path) as f:
        for line in f:
            t, body = line.split("\t")
            lat.append((int(t) - int(body)) / 1e3)
    return analyze.stats(lat)


def phase_validate(a, out):
    res = {"stamp_latency_us": stamp_check(out)}
    for mode in ("native", "image"):
        pre = os.path.join(out, "validate-" + mode)
        log("validate %s: %d s of reference ticks" % (mode, a.validate_seconds))
        rec = Recorder(a.tools, pre)
        cmd = [os.path.join(a.tools, "tickplay"), "-o", pre + ".ticks", "-t", str(a.validate_seconds)]
        if mode == "image":
            cmd.append("-u")
        subprocess.run(cmd, check=True)
        time.sleep(0.2)  # the last tick's chunk on its way to the recorder
        rec.stop()
        _, summary, found, _ = analyze.analyse(pre, analyze.parse_rule("plain"))
        summary["validation"] = analyze.validate(found, *analyze.read_ticks(pre + ".ticks"))
        res[mode] = summary
    return res


def phase_baseline(a, out):
    pre = os.path.join(out, "baseline")
    wav = os.path.join(out, "tick.wav")
    with open(wav, "wb") as f:
        f.write(images.riff("SEC"))
    log("baseline: %d s of paplay at each second edge" % a.duration)
    rec = Recorder(a.tools, pre)
    pp = pulse_pid()
    pa0 = proc_cpu_s(pp) if pp else None
    t0 = time.time()
    subprocess.run([PY, os.path.join(HERE, "baseline", "loop.py"), "--wav", wav, "--seconds", str(a.duration),
                    "--log", pre + ".loop"], check=True)
    t1 = time.time()
    pa1 = proc_cpu_s(pp) if pp else None
    rec_cpu = rec.stop()
    meta = {}
    spawn = {}
    with open(pre + ".loop") as f:
        for line in f:
            if line.startswith("#"):
                k, v = line[1:].split(None, 1)
                meta[k] = v.strip()
            else:
                e, t = map(int, line.split())
                spawn[e] = t
    edges = sorted(spawn)
    seconds, summary, _, _ = analyze.analyse(pre, analyze.parse_rule("plain"), edges[0], edges[-1])
    write_csv(pre + ".csv", seconds)
    # Where the baseline's delay goes: waking at the edge and starting the
    # player, then the player's own way to the sink.
    summary["delay"] = {
        "edge_to_spawn_ms": analyze.stats((spawn[e] - e * 1e9) / 1e6 for e in edges),
        "spawn_to_sink_ms": analyze.stats(r["onset_ms"] - (spawn[r["edge"]] - r["edge"] * 1e9) / 1e6
                                          for r in seconds if r["count"] == 1 and r["edge"] in spawn),
    }
    cpu = float(meta["cpu_self_s"]) + float(meta["cpu_children_s"])
    span = t1 - t0
    summary["cost"] = {
        "cpu_s_per_min": cpu * 60 / span,
        "cpu_loop_s_per_min": float(meta["cpu_self_s"]) * 60 / span,
        "cpu_players_s_per_min": float(meta["cpu_children_s"]) * 60 / span,
        "server_cpu_s_per_min": (pa1 - pa0) * 60 / span if pa0 is not None else None,
        "recorder_cpu_s_per_min": rec_cpu * 60 / span if rec_cpu is not None else None,
        "rss_kb_loop": int(meta["maxrss_self_kb"]), "rss_kb_player_peak": int(meta["maxrss_children_kb"]),
        "player": meta.get("player"),
    }
    return summary


def phase_keylog(a, out):
    """The key log's per-key cost, from its own bench program (its output
    is taken as it stands)."""
    log("keylog: %s" % a.keylog)
    kill_wine()
    r = subprocess.run(["wine", a.keylog, "--hidden"], capture_output=True, text=True, timeout=1800,
                       env=dict(os.environ, WINEDEBUG="-all"))
    kill_wine()
    with open(os.path.join(out, "keylog.txt"), "w") as f:
        f.write(r.stdout)
    return {"returncode": r.returncode, "output": r.stdout}


def tz_for(start, duration):
    """A POSIX TZ, UTC plus 9 h and some minutes, that puts the middle of a
    run starting at `start` at the change from a 1 kHz minute (*4) to a plain
    one (*5), so the run holds both, and a minute notice between them."""
    mid = start + duration / 2.0
    extra = int(round(((300 - mid) % 600) / 60.0)) % 10
    minutes = 9 * 60 + extra
    return "TKR-%d:%02d" % (minutes // 60, minutes % 60), minutes


def write_ini(path, second=1, dut1=3):
    with open(path, "w", newline="") as f:
        f.write("[Sound]\r\n0min=1\r\n1khz=1\r\nSecond=%d\r\nMoreJJY=1\r\nDUT1=%d\r\n" % (second, dut1))


def run_tkr(a, out, name, seconds, second=1, winedebug=None, until=None, patch=None):
    """Starts tkr.exe (a copy; `patch`, bytes to bytes, makes a variant of
    it), waits for its window, records `seconds` (or until the epoch time
    `until`), measures its processes, stops it."""
    pre = os.path.join(out, name)
    exe_dir = os.path.join(out, name + "-exe")
    os.makedirs(exe_dir, exist_ok=True)
    exe = os.path.join(exe_dir, "tkr.exe")
    shutil.copy(a.tkr, exe)
    if patch:
        with open(exe, "rb") as f:
            data = f.read()
        with open(exe, "wb") as f:
            f.write(patch(data))
    write_ini(os.path.join(exe_dir, "tkr.ini"), second=second)
    prefix = os.environ["WINEPREFIX"]
    # Wine's PulseAudio writer warns on each underflow of its stream: with
    # the wineserver's registry saves (polled below) they tell a platform
    # stall from a fault of the program.
    winedebug = (winedebug or "-all") + ",warn+pulse"
    kill_wine()
    start_guess = time.time() + 5
    tz, tz_min = tz_for(start_guess, seconds if until is None else until - start_guess)
    env = dict(os.environ, TZ=tz, WINEDEBUG=winedebug)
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
    while time.time() < end:
        for f in reg_files:
            m = mtime_ns(f)
            if m != reg_seen[f]:
                reg_seen[f] = m
                reg_saves.append((os.path.basename(f), m / 1e9))
        if time.time() >= next_sample:
            # Memory over the run: a soak must show no growth but the log's.
            exe = [p for p in wine_pids(prefix) if proc_name(p).lower() == "tkr.exe"]
            rss_trend.append((round(time.time() - t0, 1), sum(proc_status(p, "VmRSS") or 0 for p in exe)))
            next_sample += a.rss_every
        time.sleep(min(0.5, max(0.0, end - time.time())))
    t1 = time.time()
    pids1 = wine_pids(prefix)
    snap1 = cpu_snapshot(pids1)
    pa1 = proc_cpu_s(pp) if pp else None
    exe_pids = [p for p in pids1 if proc_name(p).lower() == "tkr.exe"]
    rss = {p: (proc_name(p), proc_status(p, "VmRSS"), proc_status(p, "VmHWM")) for p in pids1}
    rec_cpu = rec.stop()
    kill_wine()
    try:
        wine.wait(timeout=20)
    except subprocess.TimeoutExpired:
        wine.kill()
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
    tr = wtrace.parse(pre + ".trace")
    summary["platform"] = {
        "wine_started": t_start,
        "underflows_s": [round(t - t_start, 3) for t in tr["underflows"]],
        # The files' times: each save ends there (several files of one save
        # lie milliseconds apart).
        "registry_saves_s": saves_apart(sorted(m - t_start for _, m in reg_saves)),
    }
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


def replace_once(data, old, new, what):
    if data.count(old) != 1:
        raise RuntimeError("%s: found %d times in tkr.exe, not once" % (what, data.count(old)))
    return data.replace(old, new)


def section(data, name):
    """(start, end) in the file of a PE section."""
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    count, opt_size = struct.unpack_from("<H", data, pe + 6)[0], struct.unpack_from("<H", data, pe + 20)[0]
    table = pe + 24 + opt_size
    for i in range(count):
        entry = table + 40 * i
        if data[entry:entry + 8].rstrip(b"\0") == name:
            size, ptr = struct.unpack_from("<II", data, entry + 16)
            return ptr, ptr + size
    raise RuntimeError("tkr.exe has no %s section" % name.decode())


def import_as(data, name, other):
    """The program's import of `name` made one of `other`, a function of the
    same DLL that does nothing harmful with the same arguments."""
    a, b = section(data, b".idata")
    old = name + b"\0"
    return data[:a] + replace_once(data[a:b], old, other.ljust(len(old), b"\0"), "the %s import" % name.decode()) + data[b:]


def without_debug_output(data):
    """The program as built but for its per-tick trace line: OutputDebugStringA
    made lstrlenA (same argument, no effect)."""
    return import_as(data, b"OutputDebugStringA", b"lstrlenA")


def without_timer(data):
    """No tick at all: timeSetEvent made timeGetTime, whose result the program
    takes for a timer that never fires. The window and the stream stay."""
    return import_as(data, b"timeSetEvent", b"timeGetTime")


def without_stream(data):
    """CLSID_MMDeviceEnumerator made another value: the marker stream cannot
    open and the sndPlaySoundA fallback plays."""
    clsid = bytes.fromhex("9503debc2fe57c468e3dc4579291692e")
    return replace_once(data, clsid, clsid[:-1] + b"\0", "the device enumerator's class id")


COST_VARIANTS = (
    ("as built", None),
    ("without the per-tick trace line (OutputDebugStringA import made lstrlenA)", without_debug_output),
    ("without the 1 ms timer (timeSetEvent import made timeGetTime: no tick, no marker; the stream runs)",
     without_timer),
    ("without the timer and without the stream: the window alone", lambda d: without_stream(without_timer(d))),
    ("without the stream: the sndPlaySoundA fallback plays (its device class id changed)", without_stream),
)


def phase_cost(a, out):
    """Where the CPU goes: the same program in variants, each run alike."""
    rows = []
    for i, (label, patch) in enumerate(COST_VARIANTS):
        log("cost: %s" % label)
        r = run_tkr(a, out, "cost%d" % i, a.cost_seconds, patch=patch)
        rows.append({"label": label, "cost": r["cost"], "markers": r.get("seconds", 0) - r.get("missing", 0),
                     "seconds": r.get("seconds", 0), "onset_p50": r.get("onset_ms", {}).get("p50")})
    return {"variants": rows}


def mtime_ns(path):
    try:
        return os.stat(path).st_mtime_ns
    except OSError:
        return None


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
    """The traced run's figures from its parsed trace (trace.parse)."""
    onset = {r["edge"]: r["onset_ms"] for r in seconds_rows if r["count"] == 1}
    # Boundary detection from the program's own lines: the boundary tick
    # ran between the old second's last line and the new second's first.
    bd = [b for b in wtrace.boundary_detection(tr["ticks"]) if t_from <= b["edge"] <= t_to]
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
        "timer": wtrace.timer_regularity(tr["ticks"]),
    }
    # The sndPlaySoundA fallback, only when it ran.
    rows = [r for r in wtrace.per_second(tr) if t_from <= r["edge"] <= t_to]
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


def machine():
    model = "?"
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    mem = None
    try:
        with open("/proc/meminfo") as f:
            mem = int(f.readline().split()[1]) // 1024
    except OSError:
        pass
    wine = subprocess.run(["wine", "--version"], capture_output=True, text=True).stdout.strip()
    pulse = subprocess.run(["pulseaudio", "--version"], capture_output=True, text=True).stdout.strip()
    return {"date_utc": datetime.datetime.utcnow().strftime("%Y-%m-%d %H:%M UTC"), "host": platform.node(),
            "kernel": platform.release(), "cpu": model, "cores": os.cpu_count(), "mem_mb": mem,
            "load_start": os.getloadavg(), "wine": wine, "pulseaudio": pulse}


# -------------------------------------------------------------------- table

def f2(v, d=2):
    return "-" if v is None else ("%.*f" % (d, v))


def onset_cells(s):
    if not s or not s.get("n"):
        return ["-"] * 6
    return [f2(s["p50"]), f2(s["p1"]), f2(s["p5"]), f2(s["p95"]), f2(s["p99"]), f2(s["spread_p1_p99"])]


def ratio(a, b, d=2):
    if a is None or b is None or b == 0:
        return "-"
    return "%.*f" % (d, a / b)


def table(res):
    m = res["machine"]
    L = []
    L.append("Measured %s on %s: %s, %s cores, %s MB, kernel %s, %s, %s; load %s at start, %s at end." % (
        m["date_utc"], m["host"], m["cpu"], m["cores"], m["mem_mb"], m["kernel"], m["wine"], m["pulseaudio"],
        "/".join("%.1f" % x for x in m["load_start"]), "/".join("%.1f" % x for x in m.get("load_end", []))))
    if res.get("tkr_exe"):
        x = res["tkr_exe"]
        L.append("tkr.exe: %s, %d bytes, sha256 %s..., built %s." % (x["path"], x["bytes"], x["sha256"], x["built"]))
    L.append("")
    b = res.get("baseline", {})
    t = res.get("tkr")
    L.append("| Marker onset at the sink minus the second edge (ms) | median | p1 | p5 | p95 | p99 | p99-p1 | n |")
    L.append("|---|---|---|---|---|---|---|---|")

    def onset_row(label, s):
        o = s.get("onset_ms", {}) if s else {}
        L.append("| %s | %s | %s |" % (label, " | ".join(onset_cells(o)), o.get("n", 0)))

    onset_row("baseline: sleep to the edge, paplay", b)
    tr = res.get("trace")

    def traced_row():
        calls = (tr.get("trace") or {}).get("calls", 0)
        onset_row("TKR traced (+debugstr,+winmm; %s)" % (
            "%d sndPlaySoundA calls: the fallback ran" % calls if calls else "no sndPlaySoundA calls"), tr)

    if tr and not t:
        traced_row()
    if t:
        onset_row("TKR, all markers", t)
        for k, s in sorted(t.get("onset_ms_by_kind", {}).items()):
            L.append("| &nbsp; TKR, %s | %s | %s |" % (k, " | ".join(onset_cells(s)), s.get("n", 0)))
        if tr:
            traced_row()
        bo, to = b.get("onset_ms", {}), t.get("onset_ms", {})
        if bo.get("n") and to.get("n"):
            L.append("| ratio TKR / baseline | %s | | | | | %s | |" % (ratio(to["p50"], bo["p50"]),
                                                                   ratio(to["spread_p1_p99"], bo["spread_p1_p99"])))
    L.append("")
    L.append("| Per run | baseline | TKR | TKR, second signal off |")
    L.append("|---|---|---|---|")
    s = res.get("silence")

    def cell(x, key, fmt="%d"):
        if not x:
            return "-"
        v = x.get(key)
        return "-" if v is None else fmt % v

    L.append("| seconds analysed | %s | %s | %s |" % (cell(b, "seconds"), cell(t, "seconds"), cell(s, "seconds")))
    L.append("| seconds without their marker | %s | %s | %s |" % (cell(b, "missing"), cell(t, "missing"),
                                                                    cell(s, "missing")))
    L.append("| seconds with two markers | %s | %s | %s |" % (cell(b, "doubled"), cell(t, "doubled"),
                                                                cell(s, "doubled")))
    L.append("| wrong or unexpected marker | %s | %s | %s |" % (
        cell(b, "wrong"), "%s" % ((t["wrong"] + t["unexpected"]) if t else "-"),
        "%s" % ((s["wrong"] + s["unexpected"]) if s else "-")))
    L.append("| markers followed by full-scale negative DC (median length ms) | %s | %s | %s |" % tuple(
        ("-" if not x else "%d (%s)" % (x["dc_markers"], f2(x["dc_ms"].get("p50"), 1))) for x in (b, t, s)))
    L.append("| dropouts inside tones (per minute) | %s | %s | %s |" % tuple(
        ("-" if not x else "%d (%.2f)" % (x["dropouts"], x["dropouts_per_minute"])) for x in (b, t, s)))
    L.append("| markers whose waveform differs from the image | %s | %s | %s |" % (
        cell(b, "mismatch_markers"), cell(t, "mismatch_markers"), cell(s, "mismatch_markers")))
    def series_cell(x, what):
        se = (x or {}).get("series")
        if not se:
            return "-"
        if what == "late":
            return "%d" % len(se["late_starts"]) + (" (%s)" % ", ".join(
                "+%.1f" % (v["onset_ms"] - x["onset_ms"]["p50"]) for v in se["late_starts"][:5]) if se["late_starts"] else "")
        return "%d" % len(se["level_shifts"]) + (" (%s)" % ", ".join(
            "%+.2f ms at %d s" % (v["size_ms"], v["s_into_run"]) for v in se["level_shifts"][:5]) if se["level_shifts"] else "")

    L.append("| late starts: onset 1 ms or more behind its stretch's median (ms behind the run's median) | - | %s | %s |" % (
        series_cell(t, "late"), series_cell(s, "late")))
    L.append("| onset level shifts of 1 ms or more (size, seconds into the run) | - | %s | %s |" % (
        series_cell(t, "shift"), series_cell(s, "shift")))
    def stretch_cell(x):
        se = (x or {}).get("series") or {}
        sts = [st for st in se.get("stretches", []) if st.get("n")]
        if len(sts) < 2:
            return None
        return "; ".join("%.2f (%.2f) from %d s" % (st["p50"], st["spread_p1_p99"], st["first_edge"] - sts[0]["first_edge"])
                         for st in sts)

    def platform_cell(x, key):
        pl = (x or {}).get("platform")
        if not pl:
            return "-"
        v = pl.get(key, [])
        return "%d" % len(v) + (" (%s)" % ", ".join("%.1f" % t for t in v[:6]) if v else "")

    L.append("| underflows of Wine's PulseAudio stream (s after tkr.exe started) | - | %s | %s |" % (
        platform_cell(t, "underflows_s"), platform_cell(s, "underflows_s")))
    L.append("| wineserver registry saves, a stall of every Wine thread (s after start) | - | %s | %s |" % (
        platform_cell(t, "registry_saves_s"), platform_cell(s, "registry_saves_s")))
    gap = ((res.get("trace") or {}).get("platform") or {}).get("longest_tick_gap")
    if gap:
        L.append("| traced run: longest pause between two tick readings (ms, s after start) | - | %d (%.1f) | |" % (
            gap["ms"], gap["s_after_start"]))
    trs = res.get("trace")
    if trs and trs.get("series"):
        L.append("| traced run: late starts; level shifts; onsets between them | - | %s; %s; %s | |" % (
            series_cell(trs, "late"), series_cell(trs, "shift"), stretch_cell(trs) or "-"))
    if stretch_cell(t) or stretch_cell(s):
        L.append("| onsets between level shifts: median (p99-p1), from seconds into the run | - | %s | %s |" % (
            stretch_cell(t) or "-", stretch_cell(s) or "-"))
    if s:
        L.append("| marker after a silent stretch: onset ms (silence s) | | | %s |" % (
            ", ".join("%.2f (%.0f)" % tuple(v) for v in s["after_silence"]) or "-"))
    L.append("")
    bd = b.get("delay")
    if bd:
        L.append("| Where the baseline's delay goes (ms) | median | p1 | p5 | p95 | p99 | p99-p1 | n |")
        L.append("|---|---|---|---|---|---|---|---|")
        for label, key in (("second edge to paplay started (sleep, fork and exec)", "edge_to_spawn_ms"),
                           ("paplay started to the first sample at the sink", "spawn_to_sink_ms")):
            st = bd.get(key, {})
            L.append("| %s | %s | %s |" % (label, " | ".join(onset_cells(st)), st.get("n", 0)))
        L.append("")
    tr = res.get("trace", {}).get("trace") if res.get("trace") else None
    if tr:
        L.append("| Where TKR's delay goes (traced run, ms) | median | p1 | p5 | p95 | p99 | p99-p1 | n |")
        L.append("|---|---|---|---|---|---|---|---|")
        rows = [("boundary detection, at least: the boundary tick's own reading (whole ms after the edge)", "detect_lower_ms"),
                ("boundary detection, at most: that reading + 1 ms, or the next line if earlier", "detect_upper_ms"),
                ("second edge to the new second's first trace line (boundary detected before it)", "first_new_line_ms"),
                ("&nbsp; second edge to the old second's last trace line", "last_old_line_ms"),
                ("&nbsp; gap between them (the boundary tick ran inside it)", "line_gap_ms"),
                ("new second's first trace line to the first sample at the sink", "first_new_line_to_sink_ms")]
        if tr.get("calls"):
            rows += [("second edge to the sndPlaySoundA call", "edge_to_call_ms"),
                     ("sndPlaySoundA call to the first sample at the sink", "call_to_sink_ms"),
                     ("&nbsp; call to waveOutOpen (Wine's PlaySound worker)", "call_to_waveOutOpen_ms"),
                     ("&nbsp; call to the first waveOutWrite", "call_to_first_waveOutWrite_ms"),
                     ("&nbsp; first waveOutWrite to the sink", "first_waveOutWrite_to_sink_ms")]
        for label, key in rows:
            st = tr.get(key, {})
            L.append("| %s | %s | %s |" % (label, " | ".join(onset_cells(st)), st.get("n", 0)))
        L.append("")
        L.append("Boundary tick's own millisecond reading (count): %s. Timer: %s." % (
            ", ".join("%s ms: %d" % kv for kv in tr["boundary_reading_ms"].items()),
            ", ".join("%s %s" % (k, f2(v) if isinstance(v, float) else v) for k, v in tr["timer"].items())))
        L.append("")
    L.append("| Cost | baseline | TKR | ratio |")
    L.append("|---|---|---|---|")
    bc, tc = b.get("cost", {}), (t or {}).get("cost", {})
    L.append("| CPU s per minute, all processes of the player | %s | %s | %s |" % (
        f2(bc.get("cpu_s_per_min"), 3), f2(tc.get("cpu_s_per_min"), 3),
        ratio(tc.get("cpu_s_per_min"), bc.get("cpu_s_per_min"))))
    if tc.get("cpu_by_process_s_per_min"):
        L.append("| &nbsp; of which | loop %s, paplay %s | %s | |" % (
            f2(bc.get("cpu_loop_s_per_min"), 3), f2(bc.get("cpu_players_s_per_min"), 3),
            ", ".join("%s %.3f" % kv for kv in tc["cpu_by_process_s_per_min"].items() if kv[1] > 0.0005)))
    L.append("| sound server CPU s per minute | %s | %s | %s |" % (
        f2(bc.get("server_cpu_s_per_min"), 3), f2(tc.get("server_cpu_s_per_min"), 3),
        ratio(tc.get("server_cpu_s_per_min"), bc.get("server_cpu_s_per_min"))))
    L.append("| resident memory (MB) | loop %s, paplay peak %s | tkr.exe %s (peak %s), all Wine processes %s | |" % (
        f2(bc.get("rss_kb_loop", 0) / 1024 if bc else None, 1),
        f2(bc.get("rss_kb_player_peak", 0) / 1024 if bc else None, 1),
        f2(tc.get("rss_kb_exe") / 1024 if tc.get("rss_kb_exe") else None, 1),
        f2(tc.get("hwm_kb_exe") / 1024 if tc.get("hwm_kb_exe") else None, 1),
        f2(tc.get("rss_kb_all") / 1024 if tc.get("rss_kb_all") else None, 1)))
    L.append("| start to window shown (s) | | %s | |" % f2(tc.get("start_to_window_s")))
    L.append("| sound server CPU includes | the 1 ms recorder's stream and timing queries, in both columns | | |")
    trend = tc.get("rss_kb_trend") or []
    if len(trend) >= 2:
        L.append("| tkr.exe resident memory over the run (MB) | | %s at %.0f s, %s at %.0f s, max %s | |" % (
            f2(trend[0][1] / 1024, 1), trend[0][0], f2(trend[-1][1] / 1024, 1), trend[-1][0],
            f2(max(v for _, v in trend) / 1024, 1)))
    L.append("")
    cv = (res.get("cost") or {}).get("variants")
    if cv:
        L.append("| Where TKR's CPU goes: one program in variants, %d s each (CPU s per minute) | all processes | tkr.exe | wineserver | less than as built | markers heard / seconds (onset median ms) |" % (
            res["args"]["cost_seconds"]))
        L.append("|---|---|---|---|---|---|")
        base = cv[0]["cost"]["cpu_s_per_min"]
        for v in cv:
            c = v["cost"]
            by = c.get("cpu_by_process_s_per_min", {})
            ws = sum(x for k, x in by.items() if k.startswith("wineserver"))
            L.append("| %s | %.3f | %.3f | %.3f | %s | %d / %d (%s) |" % (
                v["label"], c["cpu_s_per_min"], by.get("tkr.exe", 0.0), ws,
                "-" if v is cv[0] else "%.3f" % (base - c["cpu_s_per_min"]), v["markers"], v["seconds"],
                f2(v["onset_p50"])))
        L.append("")
    kl = res.get("keylog")
    if kl and kl.get("output"):
        block = kl["output"].split("median ms per key", 1)
        L.append("Per key, from bench/keylog (its own output%s):" % (
            "" if kl["returncode"] == 0 else ", exit code %d" % kl["returncode"]))
        L.append("")
        L.append("```")
        L.append(("median ms per key" + block[1]).strip() if len(block) == 2 else kl["output"].strip())
        L.append("```")
        L.append("")
    v = res.get("validate", {})
    if v:
        L.append("| Recorder check: tick found minus tick planned (us) | median | p1 | p99 | min | max | n |")
        L.append("|---|---|---|---|---|---|---|")
        for mode, label in (("native", "reference ticks, s16 44.1 kHz (no resampling)"),
                            ("image", "reference ticks as the 8-bit 11025 Hz image (resampled)")):
            e = v.get(mode, {}).get("validation", {}).get("error_us", {})
            if e.get("n"):
                L.append("| %s | %.1f | %.1f | %.1f | %.1f | %.1f | %d |" % (label, e["p50"], e["p1"], e["p99"],
                                                                           e["min"], e["max"], e["n"]))
        L.append("")
    st = v.get("stamp_latency_us") if v else None
    if st and st.get("n"):
        L.append("Trace clock: a line is stamped %.0f us (median) after it was written, p99 %.0f us, max %.0f us; "
                 "the traced times above are late by that much." % (st["p50"], st["p99"], st["max"]))
        L.append("")
    q = (t or b).get("mapping") if (t or b) else None
    if q:
        L.append("Timestamp mapping (%s run): bound +-%.1f us median (max %.1f); sink clock %+.0f ppm against the "
                 "system clock (%+.0f to %+.0f); timing snapshot round trip %.0f us median; the sink renders up to "
                 "%.0f us ahead of the play time the onsets are given at, and chunks reach the recorder %.0f us "
                 "after that at the least." % (
                     "TKR" if t else "baseline", q["halfwidth_us_median"], q["halfwidth_us_max"],
                     q["sink_rate_ppm_median"], q["sink_rate_ppm_min"], q["sink_rate_ppm_max"], q["rtt_us_median"],
                     q["sink_latency_us_max"], q["sink_latency_us_max"] + q["arrival_minus_mapped_us_min"]))
        if q.get("holes"):
            L.append("The recording has %d holes (filled with silence)." % q["holes"])
    return "\n".join(L) + "\n"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tools", default="", help="folder holding sinkrec and tickplay")
    ap.add_argument("--out", default="")
    ap.add_argument("--tkr", default="", help="tkr.exe to measure; none: baseline only")
    ap.add_argument("--duration", type=int, default=120, help="seconds of baseline and of TKR")
    ap.add_argument("--trace-seconds", type=int, default=60)
    ap.add_argument("--tkr-winedebug", default="",
                    help="more Wine debug channels for the tkr phase (e.g. trace+pulse); stderr goes, stamped, to tkr.trace")
    ap.add_argument("--silence-minutes", type=int, default=2, help="minute notices after silence; 0: skip")
    ap.add_argument("--validate-seconds", type=int, default=20)
    ap.add_argument("--keylog", default="", help="the key log's bench program (keylog_bench.exe)")
    ap.add_argument("--rss-every", type=float, default=10.0, help="seconds between memory samples")
    ap.add_argument("--cost-seconds", type=int, default=60, help="seconds of each variant in the cost phase")
    ap.add_argument("--phases", default="validate,baseline,tkr,trace,silence,cost,keylog")
    ap.add_argument("--table-from", default="", help="print the table of an earlier run's summary.json, run nothing")
    a = ap.parse_args()
    if a.table_from:
        with open(a.table_from) as f:
            print(table(json.load(f)), end="")
        return
    if not a.tools or not a.out:
        ap.error("--tools and --out are needed to run the bench")
    os.makedirs(a.out, exist_ok=True)
    phases = a.phases.split(",")
    res = {"machine": machine(), "args": vars(a)}
    if a.tkr:
        import hashlib
        with open(a.tkr, "rb") as f:
            digest = hashlib.sha256(f.read()).hexdigest()[:12]
        st = os.stat(a.tkr)
        # Relative to the checkout, so a table can be published as it is.
        path = os.path.relpath(os.path.abspath(a.tkr), os.path.dirname(HERE))
        res["tkr_exe"] = {"path": path if not path.startswith("..") else os.path.basename(a.tkr), "bytes": st.st_size, "sha256": digest,
                          "built": datetime.datetime.utcfromtimestamp(st.st_mtime).strftime("%Y-%m-%d %H:%M UTC")}
    if "validate" in phases:
        res["validate"] = phase_validate(a, a.out)
    if "baseline" in phases:
        res["baseline"] = phase_baseline(a, a.out)
    if a.tkr:
        if "tkr" in phases:
            res["tkr"] = run_tkr(a, a.out, "tkr", a.duration, winedebug=a.tkr_winedebug or None)
        if "trace" in phases and a.trace_seconds > 0:
            res["trace"] = run_tkr(a, a.out, "trace", a.trace_seconds, winedebug="+debugstr,+winmm")
        if "silence" in phases and a.silence_minutes > 0:
            now = time.time()
            # Run until just after the n-th second 59 from now (UTC minutes
            # and local ones share their seconds: the offset is whole minutes).
            # The first notice counted must follow a full minute of the
            # program's silence: start-up takes a few seconds.
            first59 = (int(now + 66) // 60) * 60 + 59
            if first59 < now + 66:
                first59 += 60
            until = first59 + 60 * (a.silence_minutes - 1) + 2.0
            res["silence"] = run_tkr(a, a.out, "silence", 0, second=0, until=until)
        if "cost" in phases and a.cost_seconds > 0:
            res["cost"] = phase_cost(a, a.out)
    else:
        log("no tkr.exe given or found: baseline only")
    if "keylog" in phases and a.keylog:
        res["keylog"] = phase_keylog(a, a.out)
    res["machine"]["load_end"] = os.getloadavg()
    with open(os.path.join(a.out, "summary.json"), "w") as f:
        json.dump(res, f, indent=1, default=str)
    text = table(res)
    with open(os.path.join(a.out, "table.md"), "w") as f:
        f.write(text)
    print(text)


if __name__ == "__main__":
    main()
