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
  stall     tkr.exe while its wineserver is held (SIGSTOP/SIGCONT) for
            15 to 100 ms at chosen places of the second
  step      tkr.exe on a fake system clock (libfaketime, Wine processes
            only) stepped by +0.3, +2 and -0.5 s
  cost      tkr.exe in five patched variants (no trace line, no timer, no
            stream, ...): where its CPU goes
  server    tkr.exe on a PulseAudio server of its own that is killed and
            started anew, gets a second default sink, or starts only 5 s
            after the program (faults_server.py)
  keylog    the key log's per-key bench, when given

Every run of tkr.exe also records Wine's PulseAudio underflow warnings and
the wineserver's registry saves (a stall of every Wine thread), and reads the
marker output's counters through the inspector before the program stops.
--compare-tkr runs stall, step and the as-built cost variant for a second
program too.

Writes everything into --out and prints one table (also table.md there).
"""
import argparse
import datetime
import json
import math
import os
import platform
import re
import shutil
import signal
import subprocess
import sys
import time

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "analysis"))
sys.path.insert(0, os.path.dirname(HERE))  # pytkr
import analyze  # noqa: E402
import faults  # noqa: E402
import images  # noqa: E402
import steps  # noqa: E402
import winetrace  # noqa: E402
from pytkr import clock, ini  # noqa: E402
from pytkr import exe as patches  # noqa: E402
from pytkr.wine import wait_window, win_path  # noqa: E402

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
    """sinkrec on the test environment's sink monitor, or on `device` of the
    server that `env` names (the server phase's own servers)."""

    def __init__(self, tools, prefix, device=None, env=None):
        self.prefix = prefix
        device = device or os.environ.get("TKR_SINK", "tkr_sink") + ".monitor"
        self.p = subprocess.Popen([os.path.join(tools, "sinkrec"), "-o", prefix, "-d", device], env=env,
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


# ------------------------------------------------------------------- faults

def output_stats(a, exe):
    """The marker output's counters, read inside the running tkr.exe by our
    inspector's probe (TkrReadOutputStats). {"error": ...} when the program
    has no such export or the inspector is missing."""
    if not a.inspector or not os.path.isfile(a.inspector):
        return {"error": "no inspector (--inspector)"}
    try:
        r = subprocess.run(["wine", a.inspector, "output-stats", "--exe", win_path(exe)], capture_output=True,
                           timeout=60, env=dict(os.environ, WINEDEBUG="-all"))
        lines = [l for l in r.stdout.decode(errors="replace").splitlines() if l.startswith("{")]
        return json.loads(lines[-1]) if lines else {"error": "no answer from the inspector"}
    except (subprocess.TimeoutExpired, ValueError) as e:
        return {"error": "inspector: %s" % e}


def proc_stat_fields(pid):
    """Fields of /proc/PID/stat after the command name (state is [0])."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            s = f.read()
        return s[s.rindex(")") + 2:].split()
    except (OSError, ValueError):
        return None


def proc_start_ticks(pid):
    f = proc_stat_fields(pid)
    return int(f[19]) if f else None


def precise_sleep_until(t):
    """Sleeps to epoch time t, the last milliseconds by spinning: a stall's
    start and length are meant to the tenth of a millisecond."""
    while True:
        left = t - time.time()
        if left <= 0:
            return
        if left > 0.002:
            time.sleep(left - 0.0015)


class Fault:
    """Acts on one run of tkr.exe (run_tkr calls these in this order)."""

    def wine_env(self):
        return {}

    def before_wine(self):
        pass

    def start(self, t0, end, t_wine, wine_pid):
        import threading
        self.t0, self.end, self.t_wine, self.wine_pid = t0, end, t_wine, wine_pid
        self.error = None
        self.thread = threading.Thread(target=self._guarded, daemon=True)
        self.thread.start()

    def _guarded(self):
        try:
            self.run()
        except Exception as e:  # reported with the results, the run goes on
            self.error = "%s: %s" % (type(e).__name__, e)
            log("fault: %s" % self.error)

    def stop(self):
        if getattr(self, "thread", None):
            self.cancel = True
            self.thread.join(timeout=30)
        self.release()

    def release(self):
        pass

    def after_wine(self, wine_pid):
        pass


# Stall lengths (ms) and where in the second (system clock) each begins:
# every length before an edge once, the rest spread over the second.
STALL_PLAN = ((15, 0.97), (30, 0.40), (60, 0.97), (100, 0.70),
              (15, 0.20), (30, 0.97), (60, 0.55), (100, 0.95),
              (15, 0.60), (30, 0.10), (60, 0.30), (100, 0.985))
STALL_FIRST_S = 8.0   # after the measurement starts
STALL_EVERY_S = 7.0


class Stalls(Fault):
    """Holds this run's wineserver with SIGSTOP for planned spans and lets
    it go with SIGCONT: every Wine thread that calls the server waits, as in
    the server's own registry saves, but for chosen lengths at chosen
    places of the second."""

    def __init__(self, seconds):
        n = max(0, int((seconds - STALL_FIRST_S - 6.0) // STALL_EVERY_S))
        self.plan = [STALL_PLAN[i % len(STALL_PLAN)] for i in range(n)]
        self.done = []
        self.server = None
        self.held = False
        self.cancel = False

    def find_server(self):
        """The wineserver our own `wine` start created: a Wine process of
        this prefix (wine_pids), running wineserver, started no earlier than
        that `wine` process. Exactly one, or nothing is signalled."""
        since = proc_start_ticks(self.wine_pid)
        prefix = os.environ["WINEPREFIX"]
        cand = []
        for p in wine_pids(prefix):
            try:
                exe = os.readlink("/proc/%d/exe" % p)
            except OSError:
                continue
            start = proc_start_ticks(p)
            if os.path.basename(exe).startswith("wineserver") and since is not None and start is not None \
                    and start >= since and p not in self.servers_before:
                cand.append((p, start, exe))
        if len(cand) != 1:
            raise RuntimeError("expected one wineserver started by this run, found %s" % cand)
        return cand[0]

    def before_wine(self):
        # kill_wine ran: no server of this prefix should be left; one that
        # is (foreign or stale) is never ours to signal.
        self.servers_before = set(wine_pids(os.environ["WINEPREFIX"]))

    def same_server(self):
        """The pid still names the process we found: same start time, same
        binary, same prefix."""
        pid, start, exe = self.server
        try:
            with open("/proc/%d/environ" % pid, "rb") as f:
                env = f.read().split(b"\0")
            return proc_start_ticks(pid) == start and os.readlink("/proc/%d/exe" % pid) == exe and \
                ("WINEPREFIX=" + os.environ["WINEPREFIX"]).encode() in env
        except OSError:
            return False

    def run(self):
        self.server = self.find_server()
        log("stall: wineserver pid %d; %d stalls planned" % (self.server[0], len(self.plan)))
        for i, (ms, frac) in enumerate(self.plan):
            at = math.floor(self.t0 + STALL_FIRST_S + STALL_EVERY_S * i) + frac
            if at + ms / 1e3 > self.end - 2.0:
                break
            while not self.cancel and time.time() < at - 0.05:
                time.sleep(max(0.0, min(0.2, at - 0.05 - time.time())))
            if self.cancel:
                break
            precise_sleep_until(at)
            if not self.same_server():
                raise RuntimeError("wineserver pid %d is no longer the one found" % self.server[0])
            pid = self.server[0]
            os.kill(pid, signal.SIGSTOP)
            self.held = True
            t_a = time.time()
            state = (proc_stat_fields(pid) or ["?"])[0]
            precise_sleep_until(t_a + ms / 1e3)
            os.kill(pid, signal.SIGCONT)
            self.held = False
            t_b = time.time()
            self.done.append({"ms": ms, "planned": at, "start": t_a, "end": t_b, "state": state})

    def release(self):
        if self.held and self.server and self.same_server():
            os.kill(self.server[0], signal.SIGCONT)
            self.held = False

    def analyse(self, found, rows, rule, underflows, saves):
        res = faults.stall_summary(rows, self.done, underflows, exclude=saves)
        res["others"] = analyze.stats(res.pop("others_onset_ms"))
        res["server_pid"] = self.server[0] if self.server else None
        res["stopped_state"] = sorted(set(d["state"] for d in self.done))
        res["error"] = self.error
        return res


LIBFAKETIME = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1"
# (jump s, fraction of the program's second at which it happens)
STEP_PLAN = "+0.3@0.6,+2@0.4,-0.5@0.7"
STEP_FIRST_S = 10.0
STEP_EVERY_S = 15.0


def parse_steps(text):
    out = []
    for part in filter(None, text.split(",")):
        jump, frac = part.split("@")
        out.append((float(jump), float(frac)))
    return out


class ClockSteps(Fault):
    """Steps the system clock of the Wine process, never the machine's:
    libfaketime preloaded into `wine` (and so into every Wine process it
    starts), the offset read from a file at every clock reading
    (FAKETIME_NO_CACHE), CLOCK_MONOTONIC left alone so that
    QueryPerformanceCounter stays real. The wineserver is started first
    without the preload: it keeps the real clock and never reads the file."""

    def __init__(self, out, name, plan, inspector):
        self.rc = os.path.join(out, name + ".faketime")
        self.plan = plan
        self.inspector = inspector
        self.done = []
        self.seen = []
        self.cancel = False
        self.server = None
        self.offset = 0.0
        self.preloaded = []   # pids of the processes we started with the preload
        self.write_offset(0.0)

    def write_offset(self, off):
        # One rename: a reader sees the old file or the new one, never half.
        with open(self.rc + ".new", "w") as f:
            f.write("%+.6f\n" % off)
        os.rename(self.rc + ".new", self.rc)

    def wine_env(self):
        return {"LD_PRELOAD": LIBFAKETIME, "FAKETIME_TIMESTAMP_FILE": self.rc, "FAKETIME_NO_CACHE": "1",
                "FAKETIME_DONT_FAKE_MONOTONIC": "1", "NO_FAKE_STAT": "1"}

    def before_wine(self):
        if not os.path.isfile(LIBFAKETIME):
            raise RuntimeError("libfaketime is not installed (%s)" % LIBFAKETIME)
        env = dict(os.environ)
        for k in ("LD_PRELOAD", "FAKETIME", "FAKETIME_TIMESTAMP_FILE"):
            env.pop(k, None)
        # -f: stays in the foreground, so this is its pid; -p: waits for
        # clients instead of ending at once. kill_wine ends it.
        self.server = subprocess.Popen(["wineserver", "-f", "-p"], env=env, stderr=subprocess.DEVNULL)
        prefix = os.environ["WINEPREFIX"]
        for _ in range(100):
            if any(proc_name(p).startswith("wineserver") for p in wine_pids(prefix)):
                break
            time.sleep(0.05)
        time.sleep(0.3)

    def ask_now(self, p):
        """The offset Wine's clocks show: GetSystemTimePreciseAsFileTime and
        GetLocalTime against our real clock around the question."""
        t0 = time.time()
        p.stdin.write(b"now\n")
        p.stdin.flush()
        j = json.loads(p.stdout.readline())
        t1 = time.time()
        mid = (t0 + t1) / 2
        return {"real": mid, "offset_s": self.offset, "rtt_ms": (t1 - t0) * 1e3,
                "precise_s": j["precise_filetime"] / 1e7 - 11644473600 - mid,
                "filetime_s": j["filetime"] / 1e7 - 11644473600 - mid,
                "local_ms": j["local"]["second"] * 1000 + j["local"]["ms"], "qpc_s": j["qpc"] / j["qpf"]}

    def run(self):
        p = None
        if self.inspector and os.path.isfile(self.inspector):
            env = dict(os.environ, WINEDEBUG="-all", **self.wine_env())
            p = subprocess.Popen(["wine", self.inspector, "serve"], env=env, stdin=subprocess.PIPE,
                                 stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
            self.preloaded.append(p.pid)
        try:
            if p:
                self.ask_now(p)  # its start-up
                self.seen.append(self.ask_now(p))
            for k, (jump, frac) in enumerate(self.plan):
                t = self.t0 + STEP_FIRST_S + STEP_EVERY_S * k
                # The step at `frac` of the program's second, in fake time.
                at = math.floor(t + self.offset) + frac - self.offset
                if at < t:
                    at += 1.0
                if at > self.end - 5.0:
                    break
                while not self.cancel and time.time() < at - 0.05:
                    time.sleep(max(0.0, min(0.2, at - 0.05 - time.time())))
                if self.cancel:
                    break
                precise_sleep_until(at)
                new = self.offset + jump
                t_a = time.time()
                self.write_offset(new)
                t_b = time.time()
                self.offset = new
                self.done.append({"jump_s": jump, "fraction": frac, "offset_s": new, "t": t_b,
                                  "write_us": (t_b - t_a) * 1e6})
                if p:
                    time.sleep(0.05)
                    self.seen.append(self.ask_now(p))
        finally:
            if p:
                try:
                    p.stdin.write(b"quit\n")
                    p.stdin.flush()
                    p.wait(timeout=10)
                except (OSError, subprocess.TimeoutExpired):
                    p.kill()
                    p.wait()

    def after_wine(self, wine_pid):
        if self.server:
            try:
                self.server.wait(timeout=20)
            except subprocess.TimeoutExpired:
                self.server.kill()
                self.server.wait()
        # libfaketime's shared block, named by the pid of each process we
        # started with the preload: left behind when Wine's processes are killed.
        for pid in [wine_pid] + self.preloaded:
            for f in ("faketime_shm_%d" % pid, "sem.faketime_sem_%d" % pid):
                try:
                    os.unlink(os.path.join("/dev/shm", f))
                except OSError:
                    pass

    def analyse(self, found, rows, rule, underflows, saves):
        steps_in = [(d["t"], d["offset_s"]) for d in self.done]
        t_from, t_to = rows[0]["edge"] - 0.5 if rows else 0, rows[-1]["edge"] + 0.5 if rows else 0
        items = faults.step_edges(steps_in, t_from, t_to)
        srows = faults.step_rows(found, items, expect=lambda n: analyze.expected(rule, n))
        summ = faults.step_summary(srows, steps_in)
        for s, d in zip(summ, self.done):
            s["fraction"] = d["fraction"]
            seen = [x for x in self.seen if x["real"] > d["t"]][:1]
            s["wine_offset_s"] = seen[0]["precise_s"] if seen else None
            s["underflows"] = sum(d["t"] <= u <= d["t"] + 3.0 for u in underflows)
        before = [r["onset_ms"] for r in srows if r["step"] == -1 and r["count"] == 1 and r["onset_ms"] is not None]
        return {"steps": summ, "rows": srows, "seen": self.seen, "before_first": analyze.stats(before),
                "error": self.error}


def phase_stall(a, out, tkr, name):
    log("%s: %d s with the wineserver held now and then (%s)" % (name, a.stall_seconds, tkr))
    return run_tkr(a, out, name, a.stall_seconds, tkr=tkr, fault=Stalls(a.stall_seconds))


def phase_step(a, out, tkr, name):
    plan = parse_steps(a.steps)
    seconds = max(a.step_seconds, int(STEP_FIRST_S + STEP_EVERY_S * (len(plan) - 1) + 12))
    log("%s: %d s on a fake clock stepped %s (%s)" % (name, seconds, a.steps, tkr))
    return run_tkr(a, out, name, seconds, tkr=tkr, fault=ClockSteps(out, name, plan, a.inspector))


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


COST_VARIANTS = (
    ("as built", None),
    ("without the per-tick trace line (OutputDebugStringA import made lstrlenA)", patches.without_debug_output),
    ("without the 1 ms timer (timeSetEvent import made timeGetTime: no tick, no marker; the stream runs)",
     patches.without_timer),
    ("without the timer and without the stream: the window alone",
     lambda d: patches.without_stream(patches.without_timer(d))),
    ("without the stream: the sndPlaySoundA fallback plays (its device class id changed)", patches.without_stream),
)


def phase_cost(a, out):
    """Where the CPU goes: the same program in variants, each run alike;
    the comparison program as built after the first."""
    runs = [(label, patch, None, "cost%d" % i) for i, (label, patch) in enumerate(COST_VARIANTS)]
    if a.compare_tkr:
        runs.insert(1, ("as built: the comparison tkr.exe (--compare-tkr)", None, a.compare_tkr, "cost-compare"))
    rows = []
    for label, patch, tkr, name in runs:
        log("cost: %s" % label)
        r = run_tkr(a, out, name, a.cost_seconds, patch=patch, tkr=tkr)
        rows.append({"label": label, "cost": r["cost"], "markers": r.get("seconds", 0) - r.get("missing", 0),
                     "seconds": r.get("seconds", 0), "onset_p50": r.get("onset_ms", {}).get("p50"),
                     "compare": tkr is not None, "output_stats": r.get("output_stats")})
    return {"variants": rows}


def exe_info(path):
    import hashlib
    with open(path, "rb") as f:
        digest = hashlib.sha256(f.read()).hexdigest()[:12]
    st = os.stat(path)
    # Relative to the checkout, so a table can be published as it is.
    rel = os.path.relpath(os.path.abspath(path), os.path.dirname(HERE))
    return {"path": rel if not rel.startswith("..") else os.path.basename(path), "bytes": st.st_size,
            "sha256": digest, "built": datetime.datetime.utcfromtimestamp(st.st_mtime).strftime("%Y-%m-%d %H:%M UTC")}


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


STATS_COLUMNS = (("placed", "placed"), ("confirmed", "confirmed"), ("corrected", "corrected"),
                 ("late", "lateStarts"), ("resyncs", "resyncs"), ("emptyPasses", "emptyPasses"),
                 ("minQueued", "minQueuedFrames"), ("lead ms", "leadMs"), ("buffer", "bufferFrames"),
                 ("drift ppb", "driftPpb"), ("restarts", "restarts"), ("start bound us", "startBoundUs"),
                 ("Start call us", "startCallUs"))


def run_results(res):
    """(name, summary) of every run of tkr.exe in the results, in run order."""
    out = []
    for k in ("tkr", "trace", "silence", "stall", "step", "stall-compare", "step-compare"):
        if res.get(k):
            out.append((k, res[k]))
    for k, v in (res.get("server") or {}).items():
        if v.get("output_stats"):
            out.append(("server: " + k, v))
    for i, v in enumerate((res.get("cost") or {}).get("variants", [])):
        if v.get("output_stats"):
            out.append(("cost: " + v["label"].split(" (")[0], v))
    return out


def fault_runs(res, phase):
    """(result key, program) of the phase's runs that have fault figures."""
    return [(k, "comparison" if k.endswith("-compare") else "TKR") for k in (phase, phase + "-compare")
            if res.get(k) and res[k].get("fault")]


def fault_tables(res):
    L = []
    progs = fault_runs(res, "stall")
    if progs:
        L.append("| Wineserver held (SIGSTOP, SIGCONT), per length: markers from the stall's second to 3 s after it | "
                 "program | held, max ms (starts at fraction of the second) | stalls with a Wine stream underflow "
                 "(underflows) | onsets after it minus the 6 before: median / worst (ms) | level 4-6 s after minus "
                 "before, each stall (ms) | missing / doubled / wrong | dropouts / mismatching markers |")
        L.append("|---|---|---|---|---|---|---|---|")
        lengths = sorted({int(x) for k, _ in progs for x in res[k]["fault"]["by_length"]})
        for ms in lengths:
            for k, who in progs:
                g = res[k]["fault"]["by_length"].get(str(ms))
                if not g:
                    continue
                L.append("| %d ms x %d | %s | %.1f (%s) | %d (%d) | %s / %s | %s | %d / %d / %d | %d / %d |" % (
                    ms, g["stalls"], who, g["held_ms_max"], ", ".join("%.3f" % f for f in g["fractions"]),
                    g["with_underflow"], g["underflows"], f2(g["after_median_ms"]),
                    "-" if g["worst_after_ms"] is None else "%+.2f" % g["worst_after_ms"],
                    ", ".join("%+.2f" % v for v in g["lasting_ms"]) or "-",
                    g["missing"], g["doubled"], g["wrong"], g["dropouts"], g["mismatch"]))
        for k, who in progs:
            o = res[k]["fault"]["others"]
            L.append("| away from stalls and registry saves: onset median (p1, p99; n) | %s | | | %s (%s, %s; %d) | | | |" % (
                who, f2(o.get("p50")), f2(o.get("p1")), f2(o.get("p99")), o.get("n", 0)))
            fl = res[k]["fault"]
            if fl.get("error"):
                L.append("| stall phase error | %s | %s | | | | | |" % (who, fl["error"]))
        L.append("")
    progs = fault_runs(res, "step")
    if progs:
        L.append("| Clock step of the Wine process (libfaketime), at a fraction of its second | program | offset "
                 "after it, set / seen by Wine (s) | first marker after it: second, marker, onset ms against "
                 "its edge (count) | the following markers against the new edges: n, median (min, max) ms, minus "
                 "the level before | seconds jumped over | missing / doubled / wrong | underflows in 3 s |")
        L.append("|---|---|---|---|---|---|---|---|")
        for k, who in progs:
            fl = res[k]["fault"]
            for st in fl["steps"]:
                fi = st["first"] or {}
                L.append("| %+.1f s at %.2f | %s | %+.3f / %s | %s %s, %s (%s)%s | %d, %s (%s, %s), %s | %d | %d / %d / %d | %d |" % (
                    st["jump_s"], st["fraction"], who, st["offset_s"],
                    "-" if st.get("wine_offset_s") is None else "%+.3f" % st["wine_offset_s"],
                    fi.get("n", "-") % 60 if isinstance(fi.get("n"), int) else "-", fi.get("kind", ""),
                    fi.get("marker") or "none", f2(fi.get("onset_ms")) if fi else "-",
                    (" " + fi["flags"]) if fi.get("flags") else "",
                    st["following"], f2(st["following_median_ms"]), f2(st["following_min_ms"]),
                    f2(st["following_max_ms"]),
                    "-" if st["following_vs_before_ms"] is None else "%+.2f" % st["following_vs_before_ms"],
                    st["skipped"], st["missing"], st["doubled"], st["wrong"], st["underflows"]))
            b = fl.get("before_first") or {}
            L.append("| before the first step: onset median (p1, p99; n) | %s | +0.000 | | %s (%s, %s; %d) | | | |" % (
                who, f2(b.get("p50")), f2(b.get("p1")), f2(b.get("p99")), b.get("n", 0)))
            if fl.get("error"):
                L.append("| step phase error | %s | %s | | | | | |" % (who, fl["error"]))
        L.append("")
    if res.get("server"):
        import faults_server
        L.extend(faults_server.server_table(res))
    runs = [(n, r.get("output_stats")) for n, r in run_results(res) if r.get("output_stats")]
    if runs:
        L.append("| Marker output's counters (TkrReadOutputStats, end of each run) | %s |" % " | ".join(
            c for c, _ in STATS_COLUMNS))
        L.append("|---|%s" % ("---|" * len(STATS_COLUMNS)))
        errors = {st.get("error") for _, st in runs}
        if len(errors) == 1 and None not in errors:
            # The same answer from every run (a program without the export).
            runs = [("every run (%d)" % len(runs), runs[0][1])]
        for n, st in runs:
            if "error" in st:
                L.append("| %s | n/a (%s) |%s" % (n, st["error"], " |" * (len(STATS_COLUMNS) - 1)))
            else:
                cells = []
                for label, key in STATS_COLUMNS:
                    v = st.get(key)
                    if key == "resyncs" and v is not None:
                        cells.append("%d (max %d us)" % (v, st.get("resyncMaxUs", 0)))
                    else:
                        cells.append("-" if v is None else str(v))
                L.append("| %s | %s |" % (n, " | ".join(cells)))
        L.append("")
    return L


def table(res):
    m = res["machine"]
    L = []
    L.append("Measured %s on %s: %s, %s cores, %s MB, kernel %s, %s, %s; load %s at start, %s at end." % (
        m["date_utc"], m["host"], m["cpu"], m["cores"], m["mem_mb"], m["kernel"], m["wine"], m["pulseaudio"],
        "/".join("%.1f" % x for x in m["load_start"]), "/".join("%.1f" % x for x in m.get("load_end", []))))
    if res.get("tkr_exe"):
        x = res["tkr_exe"]
        L.append("tkr.exe: %s, %d bytes, sha256 %s..., built %s." % (x["path"], x["bytes"], x["sha256"], x["built"]))
    if res.get("compare_exe"):
        x = res["compare_exe"]
        L.append("comparison tkr.exe: %s, %d bytes, sha256 %s..., built %s." % (
            x["path"], x["bytes"], x["sha256"], x["built"]))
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
    L.extend(fault_tables(res))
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
    ap.add_argument("--stall-seconds", type=int, default=100,
                    help="seconds of the stall phase (a stall every 7 s from 8 s on); 0: skip")
    ap.add_argument("--step-seconds", type=int, default=55,
                    help="seconds of the clock-step phase (at least what its steps need); 0: skip")
    ap.add_argument("--steps", default=STEP_PLAN,
                    help="clock steps of the step phase, 15 s apart: JUMP@FRACTION,... (fraction of the "
                         "program's second at which the jump happens)")
    ap.add_argument("--compare-tkr", default="",
                    help="a second tkr.exe (e.g. from bench/build_compare.sh): stall and step phases and the "
                         "cost phase's as-built variant run for it too")
    ap.add_argument("--server-runs", default="restart,sink,late,probe-restart,probe-late",
                    help="runs of the server phase: restart (killed and started anew), sink (a second sink "
                         "made the default), late (no server at start); probe-restart, probe-late: the same "
                         "for the audio probe (--audio-probe)")
    ap.add_argument("--audio-probe", default="",
                    help="bench/wineprobe's audio_reopen_probe.exe: Wine's own reopen, without TKR")
    ap.add_argument("--inspector", default="", help="tkr_inspector.exe, to read the output's counters")
    ap.add_argument("--phases", default="validate,baseline,tkr,trace,silence,stall,step,cost,server,keylog")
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
        res["tkr_exe"] = exe_info(a.tkr)
        if a.compare_tkr:
            res["compare_exe"] = exe_info(a.compare_tkr)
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
        for tkr, suffix in ((a.tkr, ""), (a.compare_tkr, "-compare")):
            if not tkr:
                continue
            if "stall" in phases and a.stall_seconds > 0:
                res["stall" + suffix] = phase_stall(a, a.out, tkr, "stall" + suffix)
            if "step" in phases and a.step_seconds > 0:
                res["step" + suffix] = phase_step(a, a.out, tkr, "step" + suffix)
        if "cost" in phases and a.cost_seconds > 0:
            res["cost"] = phase_cost(a, a.out)
        if "server" in phases and a.server_runs:
            if not a.inspector or not os.path.isfile(a.inspector):
                # It reads and closes the window through the inspector.
                log("server: skipped, no inspector (--inspector)")
            else:
                import faults_server
                res["server"] = faults_server.phase_server(a, a.out)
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
