"""Faults done to Wine under a run of tkr.exe (run_tkr's `fault`): its
wineserver held with SIGSTOP/SIGCONT (Stalls, the stall phase) and its
system clock stepped through libfaketime (ClockSteps, the step phase)."""
import json
import math
import os
import signal
import subprocess
import time

from bench.analysis import analyze, faults
from bench.procs import log, precise_sleep_until, proc_name, proc_stat_fields, proc_start_ticks, wine_pids
from bench.tkr_run import run_tkr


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

    def sleep_until(self, at):
        """Sleeps to epoch time `at`, its last 50 ms precisely; False when the
        run was stopped meanwhile."""
        while not self.cancel and time.time() < at - 0.05:
            time.sleep(max(0.0, min(0.2, at - 0.05 - time.time())))
        if self.cancel:
            return False
        precise_sleep_until(at)
        return True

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

    first_s, every_s = STALL_FIRST_S, STALL_EVERY_S

    def __init__(self, seconds, plan=STALL_PLAN):
        n = max(0, int((seconds - self.first_s - 6.0) // self.every_s))
        self.plan = [plan[i % len(plan)] for i in range(n)]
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

    def find_target(self):
        return self.find_server()

    def after_stall(self, done):
        pass

    def run(self):
        self.server = self.find_target()
        log("stall: %s pid %d; %d stalls planned" % (proc_name(self.server[0]), self.server[0], len(self.plan)))
        for i, (ms, frac) in enumerate(self.plan):
            at = math.floor(self.t0 + self.first_s + self.every_s * i) + frac
            if at + ms / 1e3 > self.end - 2.0:
                break
            if not self.sleep_until(at):
                break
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
            self.after_stall(self.done[-1])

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
                if not self.sleep_until(at):
                    break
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
