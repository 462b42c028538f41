"""The phases for a held program, fresh starts and a calm run under Wine:

  procstall  tkr.exe's own Wine process (which runs Wine's audio writer
             too) held with SIGSTOP/SIGCONT for 10 to 100 ms, three times
             each length, at chosen places of the second
  starts     tkr.exe started anew several times: each start's median onset
             and the spread between them
  soak       one long run with nothing injected: the level per minute,
             Wine's underflows, the restarts
  anchor     bench/wineprobe's start_probe, recorded: where frame 0 of a
             fresh start and of restarts plays against what the program
             sees; the sink's monitor; the probe's own process held

The program's counters (TkrReadOutputStats, through the inspector) are read
between stalls and once a minute of the soak, so restarts can be given per
stall and per minute. Their block is taken by field name: fields added
later do not move the ones read here."""
import math
import os
import subprocess
import time

from bench.analysis import analyze, anchors, hold, images
from bench.procs import Recorder, kill_wine, log, proc_name, proc_start_ticks
from bench.tkr_run import output_stats, run_tkr
from bench.wine_faults import Fault, Stalls

# (ms held, fraction of the second it begins at): the first six hold every
# length once; each length is held once mid-second (.50, between markers),
# once 30 ms before an edge (.97, its marker queued) and once 20 ms after it
# (.02, inside the marker).
PROC_PLAN = ((10, 0.50), (20, 0.97), (30, 0.02), (40, 0.50), (60, 0.97), (100, 0.02),
             (10, 0.97), (20, 0.02), (30, 0.50), (40, 0.97), (60, 0.02), (100, 0.50),
             (10, 0.02), (20, 0.50), (30, 0.97), (40, 0.02), (60, 0.50), (100, 0.97))
READ_AFTER_S = 6.5   # the counters are read after the 3-6 s level, before the next stall


class ProcStalls(Stalls):
    """Holds the tkr.exe process this run's `wine` start became (the same
    pid: Wine's loader execs into the program), never another: its name,
    binary and prefix are checked before every signal."""
    first_s, every_s = 6.0, 9.0

    def __init__(self, a, exe, seconds):
        super().__init__(seconds, PROC_PLAN)
        self.a, self.exe = a, exe
        self.reads = []
        self.servers_before = set()

    def before_wine(self):
        pass

    def find_target(self):
        pid = self.wine_pid
        exe = os.readlink("/proc/%d/exe" % pid)
        with open("/proc/%d/environ" % pid, "rb") as f:
            env = f.read().split(b"\0")
        if proc_name(pid).lower() != "tkr.exe" or "/wine" not in exe or \
                ("WINEPREFIX=" + os.environ["WINEPREFIX"]).encode() not in env:
            raise RuntimeError("pid %d is not this run's tkr.exe (%s, %s)" % (pid, proc_name(pid), exe))
        return (pid, proc_start_ticks(pid), exe)

    def read(self):
        t = time.time()
        self.reads.append((t, output_stats(self.a, self.exe)))

    def run(self):
        if self.sleep_until(self.t0 + 1.0):
            self.read()
        super().run()

    def after_stall(self, done):
        if self.sleep_until(math.floor(done["end"]) + READ_AFTER_S):
            self.read()

    def analyse(self, found, rows, rule, underflows, saves):
        each = hold.stall_rows(rows, self.done, underflows, self.reads)
        saves_as = [{"start": t, "end": t} for t in saves]
        away = hold.away_from(rows, list(self.done) + saves_as)
        away["onset"] = analyze.stats(away.pop("onset_ms"))
        return {"stalls": each, "away": away, "reads": self.reads, "pid": self.server[0] if self.server else None,
                "stopped_state": sorted(set(d["state"] for d in self.done)), "error": self.error}


class CounterReads(Fault):
    """Not a fault: reads the program's counters every `every` seconds from
    the measurement's start, on the side thread a fault has."""

    def __init__(self, a, exe, every=60.0):
        self.a, self.exe, self.every = a, exe, every
        self.reads = []
        self.cancel = False

    def run(self):
        k = 0
        while self.sleep_until(self.t0 + self.every * k):
            # Stamped with the minute's start: the counters are that minute's
            # opening state, whatever the read's own length.
            self.reads.append((self.t0 + self.every * k, output_stats(self.a, self.exe)))
            k += 1

    def analyse(self, found, rows, rule, underflows, saves):
        return {"minutes": hold.per_minute(rows, self.t0, underflows, self.reads),
                "calm": hold.calm_summary([r for r in rows if r["edge"] >= self.t0]),
                "reads": self.reads, "error": self.error}


def exe_path(out, name):
    return os.path.join(out, name + "-exe", "tkr.exe")


def phase_procstall(a, out, tkr, name="procstall"):
    log("%s: %d s with tkr.exe's own process held now and then (%s)" % (name, a.procstall_seconds, tkr))
    return run_tkr(a, out, name, a.procstall_seconds, tkr=tkr,
                   fault=ProcStalls(a, exe_path(out, name), a.procstall_seconds))


def phase_starts(a, out, tkr):
    rows = []
    for i in range(a.starts):
        name = "start%d" % i
        log("starts: start %d of %d, %d s" % (i + 1, a.starts, a.starts_seconds))
        try:
            r = run_tkr(a, out, name, a.starts_seconds, tkr=tkr)
        except RuntimeError as e:  # a start that failed is a result too; the others still run
            log("starts: %s: %s" % (name, e))
            rows.append({"name": name, "error": str(e), "n": 0, "p50": None, "stats": {}})
            continue
        o = r.get("onset_ms", {})
        st = r.get("output_stats") or {}
        rows.append({"name": name, "n": o.get("n", 0), "p50": o.get("p50"), "p5": o.get("p5"), "p95": o.get("p95"),
                     "missing": r.get("missing"), "doubled": r.get("doubled"),
                     "underflows": len((r.get("platform") or {}).get("underflows_s", [])),
                     "level_shifts": [s["size_ms"] for s in (r.get("series") or {}).get("level_shifts", [])],
                     "stats": st})
    return {"runs": rows, "summary": hold.starts_summary([r["p50"] for r in rows])}


def phase_soak(a, out, tkr, name="soak"):
    log("%s: %d s with nothing injected (%s)" % (name, a.soak_seconds, tkr))
    return run_tkr(a, out, name, a.soak_seconds, tkr=tkr, fault=CounterReads(a, exe_path(out, name)))


def parse_holds(text):
    """"MS@FRACTION,..." -> [(ms, fraction)]."""
    return [(int(x.split("@")[0]), float(x.split("@")[1])) for x in filter(None, text.split(","))]


class ProbeHolds:
    """Holds start_probe's own process (the pid its `wine` start became,
    checked by name, binary and prefix) at planned places: every 4 s from 8 s
    after its start, each at its fraction of the second."""

    def __init__(self, pid, plan, t_start):
        self.pid, self.plan, self.t_start = pid, plan, t_start
        self.done, self.held, self.error = [], False, None

    def mine(self):
        try:
            with open("/proc/%d/environ" % self.pid, "rb") as f:
                env = f.read().split(b"\0")
            return proc_name(self.pid).lower() == "start_probe.exe" and \
                "/wine" in os.readlink("/proc/%d/exe" % self.pid) and \
                ("WINEPREFIX=" + os.environ["WINEPREFIX"]).encode() in env
        except OSError:
            return False

    def run(self):
        import signal
        from bench.procs import precise_sleep_until
        try:
            for i, (ms, frac) in enumerate(self.plan):
                at = math.floor(self.t_start + 8.0 + 4.0 * i) + frac
                precise_sleep_until(at)
                if not self.mine():
                    raise RuntimeError("pid %d is not this run's start_probe.exe" % self.pid)
                os.kill(self.pid, signal.SIGSTOP)
                self.held = True
                t_a = time.time()
                precise_sleep_until(t_a + ms / 1e3)
                os.kill(self.pid, signal.SIGCONT)
                self.held = False
                self.done.append({"ms": ms, "start": t_a, "end": time.time()})
        except Exception as e:  # reported with the results
            self.error = "%s: %s" % (type(e).__name__, e)
        finally:
            if self.held and self.mine():
                os.kill(self.pid, signal.SIGCONT)


def phase_anchor(a, out, name="anchor"):
    """bench/wineprobe's start_probe under Wine, recorded: a fresh start and
    restarts of one stream, each tick placed from Start's call, with every
    position reading around Start (anchors.py); with --anchor-holds its
    process held now and then, to see what Wine's writer does with it."""
    import threading
    from bench.analysis import winetrace
    from bench.procs import HERE, PY
    probe = os.path.join(os.path.dirname(os.path.dirname(a.tkr)), "bench", "wineprobe", "start_probe.exe")
    if not os.path.isfile(probe):
        log("%s: skipped, no %s" % (name, probe))
        return {"error": "no start_probe.exe beside tkr.exe"}
    pre = os.path.join(out, name)
    rate = 44100
    tick = images.band_limited("SEC", rate, 0, int(images.length_at("SEC", rate)) + 64) / 32768.0
    tick.astype("<f4").tofile(pre + ".tick")
    plan = parse_holds(a.anchor_holds)
    seconds = max(a.anchor_seconds, 8 + 4 * len(plan) + 4) if plan else a.anchor_seconds
    cmd = ["wine", probe, "--tick", pre + ".tick", "--rate", str(rate), "--seconds", str(seconds),
           "--starts", str(a.anchor_starts)] + (["--monitor"] if a.anchor_monitor else [])
    log("%s: %d starts of %d s, holds %s (%s)" % (name, a.anchor_starts, seconds, plan or "none", " ".join(cmd[1:])))
    kill_wine()
    rec = Recorder(a.tools, pre)
    stamper = subprocess.Popen([PY, os.path.join(HERE, "stamp.py"), pre + ".trace"], stdin=subprocess.PIPE)
    t_start = time.time()
    with open(pre + ".probe", "w") as so:
        p = subprocess.Popen(cmd, stdout=so, stderr=stamper.stdin, env=dict(os.environ, WINEDEBUG="-all,warn+pulse"))
        holds = ProbeHolds(p.pid, plan, t_start)
        th = threading.Thread(target=holds.run, daemon=True)
        if plan:
            th.start()
        # The server's own view of the stream: its buffer and the sink's latency.
        time.sleep(6.0)
        with open(pre + ".pactl", "w") as f:
            subprocess.run(["pactl", "list", "sink-inputs"], stdout=f, stderr=subprocess.STDOUT, timeout=10)
        try:
            p.wait(timeout=60 + a.anchor_starts * (seconds + 3))
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()
        if plan:
            th.join(timeout=30)
    stamper.stdin.close()
    stamper.wait(timeout=30)
    time.sleep(0.3)
    rec.stop()
    kill_wine()
    _, summary, found, _ = analyze.analyse(pre, analyze.parse_rule("plain"))
    lg = anchors.parse(pre + ".probe")
    onsets = [e["t_ns"] / 1e9 for e in found if e["kind"] in images.MARKERS]
    rows = anchors.per_start(lg, onsets)
    names = sorted({n for r in rows for n in r.get("zero_minus_ms", {})})
    underflows = winetrace.parse(pre + ".trace")["underflows"]
    return {"rows": rows, "format": lg["format"], "errors": lg["errors"], "endpoints": lg["endpoints"],
            "spread_ms": {n: anchors.spread(rows, n)[0] for n in names}, "mapping": summary.get("mapping"),
            "holds": anchors.hold_effects(lg, onsets, holds.done, underflows) if plan else [],
            "held": holds.done, "hold_error": holds.error, "underflows": len(underflows)}


def _f(v, fmt="%.2f"):
    return "-" if v is None else fmt % v


def tables(res):
    L = []
    ps = (res.get("procstall") or {}).get("fault")
    if ps:
        L.append("| tkr.exe's own process held (SIGSTOP, SIGCONT) | held ms | begins at | level 3-6 s after minus "
                 "before (ms, n) | onsets from its second to 3 s after, worst against the level before (ms) | "
                 "restarts / re-syncs / late starts counted | Wine underflows | missing / doubled / wrong | "
                 "dropouts / mismatching markers |")
        L.append("|---|---|---|---|---|---|---|---|---|")
        for e in sorted(ps["stalls"], key=lambda e: (e["ms"], e["start"])):
            L.append("| %d ms | %.1f | .%03d | %s (%d) | %s | %s / %s / %s | %d | %d / %d / %d | %d / %d |" % (
                e["ms"], e["held_ms"], round(e["at_fraction"] * 1000) % 1000,
                _f(e["level_3_6_ms"], "%+.2f"), e["level_3_6_n"], _f(e["worst_after_ms"], "%+.2f"),
                _f(e["restarts"], "%d"), _f(e["resyncs"], "%d"), _f(e["lateStarts"], "%d"), e["underflows"],
                e["missing"], e["doubled"], e["wrong"], e["dropouts"], e["mismatch"]))
        aw = ps["away"]
        o = aw["onset"]
        L.append("| away from every stall and registry save | | | median %s (p1 %s, p99 %s; n %d) | | | | %d / %d / - "
                 "of %d seconds | |" % (_f(o.get("p50")), _f(o.get("p1")), _f(o.get("p99")), o.get("n", 0),
                                        aw["missing"], aw["doubled"], aw["seconds"]))
        if ps.get("error"):
            L.append("| procstall error | %s | | | | | | | |" % ps["error"])
        L.append("")
    st = res.get("starts")
    if st:
        L.append("| Start (%d s each) | onset median (ms) | p5 | p95 | n | missing / doubled | Wine underflows | level "
                 "shifts (ms) | restarts / re-syncs | Start call us | start bound us |" % res["args"]["starts_seconds"])
        L.append("|---|---|---|---|---|---|---|---|---|---|---|")
        for r in st["runs"]:
            if r.get("error"):
                L.append("| %s | failed: %s | | | | | | | | | |" % (r["name"], r["error"]))
                continue
            s = r["stats"] if "error" not in r["stats"] else {}
            L.append("| %s | %s | %s | %s | %d | %s / %s | %d | %s | %s / %s | %s | %s |" % (
                r["name"], _f(r["p50"]), _f(r["p5"]), _f(r["p95"]), r["n"], r["missing"], r["doubled"],
                r["underflows"], ", ".join("%+.2f" % v for v in r["level_shifts"]) or "-",
                s.get("restarts", "-"), s.get("resyncs", "-"), s.get("startCallUs", "-"), s.get("startBoundUs", "-")))
        sm = st["summary"]
        if sm.get("n"):
            L.append("| %d starts: spread of the medians %.2f ms (%.2f to %.2f), median of them %.2f | | | | | | | | | | |" % (
                sm["n"], sm["spread_ms"], sm["min_ms"], sm["max_ms"], sm["median_of_medians_ms"]))
        L.append("")
    an = res.get("anchor")
    if an and an.get("rows"):
        names = sorted(an["spread_ms"])
        L.append("| start_probe start (0: fresh, then restarts) | onsets, frame 0 at Start's call: median (p5, p95) ms "
                 "| Start call us | first step after the call ms | %s |" % " | ".join(
                     "frame 0 minus %s (ms)" % n for n in names))
        L.append("|---|---|---|---|%s" % ("---|" * len(names)))
        for r in an["rows"]:
            o = r.get("onset_ms") or {}
            z = r.get("zero_minus_ms", {})
            L.append("| %d (%d of %d ticks) | %s (%s, %s) | %.0f | %s | %s |" % (
                r["start"], r["heard"], r["ticks"], _f(o.get("p50")), _f(o.get("p5")), _f(o.get("p95")),
                r["start_call_us"], _f(r.get("first_step_after_call_ms")),
                " | ".join(_f(z.get(n), "%+.2f") for n in names)))
        L.append("| spread over the starts (largest minus smallest) | | | | %s |" % " | ".join(
            _f(an["spread_ms"][n]) for n in names))
        mon = [r["monitor"] for r in an["rows"] if r.get("monitor")]
        if mon:
            d = [x for m in mon for x in m["minus_onset_ms"]]
            b = [m["zero_minus_start_call_ms"] for m in mon if m.get("zero_minus_start_call_ms") is not None]
            g = [x for m in mon for x in m["spacing_minus_written_ms"]]
            L.append("")
            L.append("Monitor as a capture endpoint: %d ticks found; packet-timed minus the recorder's onset %s; "
                     "the capture's frame 0 (from its ticks) minus its Start's call, per start %s; "
                     "tick spacing captured minus written %s; %d packets flagged discontinuous." % (
                         sum(m["found"] for m in mon), analyze.fmt_stats(analyze.stats(d)),
                         ", ".join("%.2f" % x for x in b) or "-", analyze.fmt_stats(analyze.stats(g)),
                         sum(m["discontinuities"] for m in mon)))
        L.append("")
    if an and an.get("holds"):
        L.append("| start_probe's process held (ms) | since Wine's last pass (a, ms) | Wine underflows | audio moved "
                 "(tick onsets 1-4 s after minus 4 s before, ms) | position's frame-0 time moved (envelope 1-3 s "
                 "after minus 3 s before, ms) | H + a - period (ms) | H + a - audio moved (ms) |")
        L.append("|---|---|---|---|---|---|---|")
        for h in an["holds"]:
            L.append("| %.1f | %s | %d | %s | %s | %s | %s |" % (
                h["held_ms"], _f(h["a_ms"]), h["underflows"], _f(h["audio_ms"], "%+.2f"), _f(h["zero_ms"], "%+.2f"),
                _f(h["pred_zero_ms"], "%+.2f"), _f(h["full_ms"])))
        if an.get("hold_error"):
            L.append("| error | %s | | | | | |" % an["hold_error"])
        L.append("")
    sk = (res.get("soak") or {}).get("fault")
    if sk:
        L.append("| Calm run, minute | onset median (ms) | p1 | p99 | n | missing / doubled | Wine underflows "
                 "| restarts | re-syncs | clock lowered > 0.2 ms |")
        L.append("|---|---|---|---|---|---|---|---|---|---|")
        for m in sk["minutes"]:
            L.append("| %d | %s | %s | %s | %d | %d / %d | %d | %s | %s | %s |" % (
                m["minute"], _f(m["median_ms"]), _f(m["p1_ms"]), _f(m["p99_ms"]), m["n"], m["missing"], m["doubled"],
                m["underflows"], _f(m["restarts"], "%d"), _f(m.get("resyncs"), "%d"), _f(m.get("level_drops"), "%d")))
        c = sk["calm"]
        if c.get("n"):
            L.append("| whole run | median %.2f | | | %d | | | | | |" % (c["median_ms"], c["n"]))
            L.append("| seconds within %.0f ms of that median | %d of %d (largest deviation %.2f ms) | | | | | | | | |" % (
                c["within_ms"], c["within"], c["n"], c["max_dev_ms"]))
        if sk.get("error"):
            L.append("| soak error | %s | | | | | | |" % sk["error"])
        L.append("")
    return L
