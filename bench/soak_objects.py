"""An hour of the real tkr.exe with what it holds sampled: handles, GDI
objects, windows, working set, and the output's counts.

    tools/testenv.sh build/win /usr/bin/python3 bench/soak_objects.py \
        [--minutes 60] [--every 30] [--tkr PATH] [--inspector PATH] [--out FILE.json]

All four switches on, so every kind of marker plays; a key is pressed every
10 s and the log copied every 5 minutes, so the log, the clipboard and the
control's refresh run too. Wine answers 0 for GetProcessHandleCount and
GetGuiResources, so the handles are counted from the system's handle list
and the GDI objects from the process's GDI handle table (the inspector's
"objects"). Prints one JSON line a sample and a summary: first, last and
largest of each count after the first five minutes. Exits 1 when a count
could not be read, when a handle, GDI or window count ended above where it
stood at five minutes, or when the log does not hold every key pressed."""

import argparse
import json
import pathlib
import tempfile
import time

from pytkr import ini, inspector as inspector_mod, xdo
from pytkr.app import Tkr

ROOT = pathlib.Path(__file__).resolve().parents[1]

FIELDS = ("handles_listed", "gdi_table", "windows", "working_set")
COUNTS = ("handles_listed", "gdi_table", "windows")   # must not grow
LINE_BYTES = 27                                       # one logged key


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tkr", default=str(ROOT / "build/win/app/tkr.exe"))
    ap.add_argument("--inspector", default=str(ROOT / "build/win/tests/e2e/inspector/tkr_inspector.exe"))
    ap.add_argument("--minutes", type=float, default=60)
    ap.add_argument("--every", type=float, default=30, help="seconds between samples")
    ap.add_argument("--out")
    a = ap.parse_args()
    if a.minutes <= 0 or a.every <= 0:
        raise SystemExit("soak: --minutes and --every must be positive")

    ins = inspector_mod.Inspector(a.inspector)
    samples = []
    with tempfile.TemporaryDirectory() as tmp:
        app = Tkr(pathlib.Path(a.tkr), pathlib.Path(tmp) / "tkr", ins, logdir=pathlib.Path(tmp))
        app.ini.write_bytes(ini.switches(DUT1=-3))
        app.start()
        pid = app.first_dump["pid"]
        xdo.focus(app.xwindow)
        t0 = time.time()
        next_sample = next_key = next_copy = t0
        keys = 0
        try:
            while time.time() - t0 < a.minutes * 60:
                now = time.time()
                if now >= next_key:
                    xdo.key("a")
                    keys += 1
                    next_key += 10
                if now >= next_copy:
                    xdo.key("alt+c")
                    next_copy += 300
                if now >= next_sample:
                    o = ins.ask("objects", pid=pid)
                    if "error" in o or not app.running():
                        raise SystemExit(f"soak: the program is gone after {now - t0:.0f} s: {o}")
                    s = {"t_s": round(now - t0, 1), **{f: o[f] for f in FIELDS},
                         "keys": keys, **{k: v for k, v in app.output_stats().items()
                                          if isinstance(v, (int, float)) and not isinstance(v, bool)}}
                    samples.append(s)
                    print(json.dumps(s), flush=True)
                    next_sample += a.every
                time.sleep(0.2)
            log_lines = len(app.keylog()["bytes"]) // LINE_BYTES
        finally:
            app.kill()
    ins.close()

    settled = [s for s in samples if s["t_s"] >= 300] or samples
    summary = {f: {"first": settled[0][f], "last": settled[-1][f], "max": max(s[f] for s in settled),
                   "min": min(s[f] for s in settled)} for f in FIELDS}
    summary["keys_pressed"], summary["lines_logged"] = keys, log_lines
    summary["minutes"], summary["samples"] = a.minutes, len(samples)
    print(json.dumps({"summary": summary}), flush=True)
    if a.out:
        pathlib.Path(a.out).write_text(json.dumps({"samples": samples, "summary": summary}, indent=1))
    faults = [f"{f} could not be read" for f in FIELDS if any(s[f] < 0 for s in samples)]
    faults += [f"{f} grew from {summary[f]['first']} to {summary[f]['last']}" for f in COUNTS
               if summary[f]["last"] > summary[f]["first"]]
    if log_lines != keys:
        faults.append(f"{keys} keys pressed, {log_lines} lines logged")
    if faults:
        raise SystemExit("soak: " + "; ".join(faults))


if __name__ == "__main__":
    main()
