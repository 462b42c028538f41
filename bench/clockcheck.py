#!/usr/bin/python3
"""The clock check's bench (phase clockcheck of bench/harness.py, or on its
own inside tools/testenv.sh: bench/clockcheck.py --tkr EXE --inspector EXE
[--repeats N] [--out DIR]).

1. Error: tkr.exe's window checks against our own SNTP responder on
   127.0.0.1 (pytkr.sntp) with injected offsets (-500, -37.5, 0, +2.5,
   +250 ms, no added delay) and uneven paths (0/20, 20/0 ms); per row the
   error of the figure shown (shown - injected) and the bound shown.
2. Markers: (with the recorder, from the harness) one run of tkr.exe with
   ten checks during it and one without, the same otherwise (the inspector
   runs in both); their marker onsets side by side.
"""
import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import time

from pytkr import ini, sntp
from pytkr.inspector import Inspector
from pytkr.wine import win_path

WM_SYSCOMMAND, WM_COMMAND = 0x0112, 0x0111
IDM_CLOCKCHECK, IDCANCEL = 0x0020, 2
ID_OFFSET, ID_BOUND, ID_STATUS, ID_AGAIN = 1102, 1103, 1108, 1109
ASKING = "時刻ｻｰﾊﾞｰに問い合わせ中..."

OFFSET_ROWS = [(-500.0, 0, 0), (-37.5, 0, 0), (0.0, 0, 0), (2.5, 0, 0), (250.0, 0, 0)]
PATH_ROWS = [(0.0, 0, 20), (0.0, 20, 0)]


def log(msg):
    print("[%s] clockcheck: %s" % (time.strftime("%H:%M:%S"), msg), file=sys.stderr, flush=True)


def ms(text):
    m = re.fullmatch(r"([+-]|±)(\d+\.\d) ms", text or "")
    return None if not m else float(m.group(2)) * (-1 if m.group(1) == "-" else 1)


class CheckDriver:
    """Opens the clock check window of a running tkr.exe and reads its figures."""

    def __init__(self, inspector, exe, server):
        self.ins = inspector
        self.server = server
        w = inspector.ask("window", exe=win_path(exe), wait=30)
        if "error" in w:
            raise RuntimeError("no TKR window: %s" % w["error"])
        self.main = w["hwnd"]
        self.box = None

    def texts(self):
        t = self.ins.ask("texts", hwnd=self.box)
        return {c["id"]: c["text"] for c in t.get("children", [])}

    def check(self, timeout=30):
        """One check (opening the window when it is not open); its texts."""
        if self.box is None:
            self.ins.ask("send", hwnd=self.main, msg=WM_SYSCOMMAND, wparam=IDM_CLOCKCHECK)
            deadline = time.time() + 10
            while self.box is None and time.time() < deadline:
                owned = [x for x in self.ins.ask("list")["windows"] if x["owner"] == self.main and x["visible"]]
                if owned:
                    self.box = owned[0]["hwnd"]
                else:
                    time.sleep(0.05)
            if self.box is None:
                raise RuntimeError("the clock check window did not open")
        else:
            asked = len(self.server.requests)
            self.ins.ask("send", hwnd=self.box, msg=WM_COMMAND, wparam=ID_AGAIN)
            # Once this check has asked, the status is its own.
            deadline = time.time() + 10
            while len(self.server.requests) == asked and time.time() < deadline:
                time.sleep(0.01)
        deadline = time.time() + timeout
        while time.time() < deadline:
            if self.texts().get(ID_STATUS) not in ("", ASKING, None):
                # The controls are read one by one and the status is set
                # last: read again for texts that are all the result's.
                return self.texts()
            time.sleep(0.05)
        raise RuntimeError("no result within %d s" % timeout)

    def close(self):
        if self.box is not None:
            self.ins.ask("send", hwnd=self.box, msg=WM_COMMAND, wparam=IDCANCEL)
            self.box = None


def error_table(tkr, inspector_exe, out, repeats=3):
    """The error table: rows of injected offset and path, with the error and bound shown."""
    folder = os.path.join(out, "clockcheck-error-exe")
    os.makedirs(folder, exist_ok=True)
    exe = os.path.join(folder, "tkr.exe")
    shutil.copy(tkr, exe)
    rows = []
    with sntp.Responder() as server:
        ini.write(os.path.join(folder, "tkr.ini"), Second=1)
        with open(os.path.join(folder, "tkr.ini"), "ab") as f:
            f.write(b"[Clock]\r\nServer=" + server.server.encode() + b"\r\n")
        proc = subprocess.Popen(["wine", exe], cwd=folder, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                env=dict(os.environ, WINEDEBUG="-all"))
        ins = Inspector(inspector_exe, quiet=True)
        try:
            drv = CheckDriver(ins, exe, server)
            for ahead, up, down in OFFSET_ROWS + PATH_ROWS:
                server.pc_ahead_ms, server.up_ms, server.down_ms = ahead, up, down
                errors, bounds = [], []
                for _ in range(repeats):
                    t = drv.check()
                    shown, bound = ms(t.get(ID_OFFSET)), ms(t.get(ID_BOUND))
                    if shown is None or bound is None:
                        raise RuntimeError("no figure for %s/%s/%s: %s" % (ahead, up, down, t.get(ID_STATUS)))
                    errors.append(shown - ahead)
                    bounds.append(bound)
                row = {"injected_ms": ahead, "up_ms": up, "down_ms": down, "errors_ms": errors,
                       "bounds_ms": bounds, "inside": all(abs(e) <= b for e, b in zip(errors, bounds))}
                log("offset %+.1f ms, path %d/%d ms: errors %s, bounds %s" % (ahead, up, down, errors, bounds))
                rows.append(row)
            drv.close()
        finally:
            ins.close()
            proc.kill()
            subprocess.run(["wineserver", "-k"], stderr=subprocess.DEVNULL)
    return rows


class ClockChecks:
    """A fault for the harness's run_tkr: `count` checks during the run, each
    window opened, read and closed (count 0: the inspector only)."""

    def __init__(self, out, name, inspector_exe, count, first_s=4.0, every_s=5.0):
        self.folder = os.path.join(out, name + "-exe")
        self.inspector_exe = inspector_exe
        self.count, self.first_s, self.every_s = count, first_s, every_s
        self.results, self.error, self.thread, self.cancel = [], None, None, False
        self.server = sntp.Responder(pc_ahead_ms=0.0)

    def wine_env(self):
        return {}

    def before_wine(self):
        # run_tkr has just written tkr.ini; the server is added to it.
        self.server.start()
        with open(os.path.join(self.folder, "tkr.ini"), "ab") as f:
            f.write(b"[Clock]\r\nServer=" + self.server.server.encode() + b"\r\n")

    def start(self, t0, end, t_wine, wine_pid):
        import threading
        self.t0 = t0
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        ins = Inspector(self.inspector_exe, quiet=True)
        try:
            drv = CheckDriver(ins, os.path.join(self.folder, "tkr.exe"), self.server)
            for i in range(self.count):
                at = self.t0 + self.first_s + i * self.every_s
                while not self.cancel and time.time() < at:
                    time.sleep(0.05)
                if self.cancel:
                    break
                began = time.time()
                t = drv.check()
                self.results.append({"began": began, "ended": time.time(), "offset": t.get(ID_OFFSET),
                                     "bound": t.get(ID_BOUND), "status": t.get(ID_STATUS)})
                drv.close()
            while not self.cancel:
                time.sleep(0.1)
        except Exception as e:  # reported with the results
            self.error = "%s: %s" % (type(e).__name__, e)
            log(self.error)
        finally:
            ins.close()

    def stop(self):
        self.cancel = True
        if self.thread:
            self.thread.join(timeout=60)

    def after_wine(self, wine_pid):
        self.server.stop()

    def analyse(self, found, rows, rule, underflows, saves):
        """Within the run: each onset against the median of the onsets around
        it (5 s either side), so a level shift of the platform's own does not
        count; the seconds a check ran in (from its opening to 1 s after its
        result) against the others."""
        import statistics
        one = sorted((r["edge"], r["onset_ms"]) for r in rows if r["count"] == 1 and r["onset_ms"] is not None)
        spans = [(c["began"] - 0.1, c["ended"] + 1.0) for c in self.results]
        during, outside = [], []
        for edge, onset in one:
            around = [o for e, o in one if abs(e - edge) <= 5 and e != edge]
            if len(around) < 4:
                continue
            dev = onset - statistics.median(around)
            (during if any(a <= edge <= b for a, b in spans) else outside).append(dev)
        return {"checks": self.results, "requests": len(self.server.requests), "error": self.error,
                "deviation_during_checks_ms": analyze_stats(during),
                "deviation_outside_checks_ms": analyze_stats(outside)}


def analyze_stats(values):
    from bench.analysis import analyze  # the harness's (bench/analysis)
    return analyze.stats(values)


def phase_clockcheck(a, out):
    """Both parts; the markers part through run_tkr (needs the recorder)."""
    from bench.tkr_run import run_tkr
    res = {"error_rows": error_table(a.tkr, a.inspector, out, a.clockcheck_repeats)}
    seconds = a.clockcheck_seconds
    for name, count in (("clockcheck-quiet", 0), ("clockcheck-busy", 10)):
        log("%s: %d s, %d checks" % (name, seconds, count))
        res[name] = run_tkr(a, out, name, seconds, fault=ClockChecks(out, name, a.inspector, count))
    return res


def table(res):
    L = ["| clock check: injected PC offset | path out/back | error of the figure shown (each check) | bound shown | truth inside |",
         "|---|---|---|---|---|"]
    for r in res.get("error_rows", []):
        L.append("| %+.1f ms | %d/%d ms | %s ms | %s ms | %s |" % (
            r["injected_ms"], r["up_ms"], r["down_ms"], ", ".join("%+.1f" % e for e in r["errors_ms"]),
            ", ".join("±%.1f" % b for b in r["bounds_ms"]), "yes" if r["inside"] else "NO"))
    runs = [(n, res.get(n)) for n in ("clockcheck-quiet", "clockcheck-busy") if res.get(n)]
    if runs:
        L += ["", "| marker onset (ms) | median | p1 | p99 | p99-p1 | max | n | checks done |",
              "|---|---|---|---|---|---|---|---|"]
        for n, s in runs:
            o = s.get("onset_ms", {})
            f = s.get("fault", {})
            done = sum(1 for c in f.get("checks", []) if c["offset"])
            L.append("| %s | %.2f | %.2f | %.2f | %.2f | %.2f | %d | %d (%d requests)%s |" % (
                "ten checks" if n.endswith("busy") else "no check", o.get("p50", float("nan")),
                o.get("p1", float("nan")), o.get("p99", float("nan")), o.get("spread_p1_p99", float("nan")),
                o.get("max", float("nan")), o.get("n", 0), done, f.get("requests", 0),
                ("; " + f["error"]) if f.get("error") else ""))
    busy = res.get("clockcheck-busy", {}).get("fault", {})
    if busy.get("deviation_during_checks_ms"):
        L += ["", "| onset minus the median of the onsets 5 s around it (ms), ten checks | n | median | p1 | p99 | min | max |",
              "|---|---|---|---|---|---|---|"]
        for label, key in (("seconds a check ran in", "deviation_during_checks_ms"),
                           ("the other seconds", "deviation_outside_checks_ms")):
            d = busy[key]
            L.append("| %s | %d | %s |" % (label, d.get("n", 0), " | ".join(
                "%.2f" % d[k] if k in d else "-" for k in ("p50", "p1", "p99", "min", "max"))))
    return "\n".join(L) + "\n"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tkr", required=True)
    ap.add_argument("--inspector", required=True)
    ap.add_argument("--repeats", type=int, default=3)
    ap.add_argument("--out", default="build/bench-clockcheck")
    a = ap.parse_args()
    os.makedirs(a.out, exist_ok=True)
    res = {"error_rows": error_table(os.path.abspath(a.tkr), os.path.abspath(a.inspector), a.out, a.repeats)}
    with open(os.path.join(a.out, "clockcheck.json"), "w") as f:
        json.dump(res, f, indent=1)
    print(table(res))


if __name__ == "__main__":
    main()
