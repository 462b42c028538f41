"""How late the real tkr.exe stamps a key: keys pressed through XTEST with the
system time read at each press, against the stamps of the log copied out.

    tools/testenv.sh build/win /usr/bin/python3 bench/keylog/stamps.py \
        [--tkr PATH] [--inspector PATH] [--lines 100000] [--out FILE.json]

Three cases each on an empty log and on one that holds --lines lines first:
single taps 200 ms apart, bursts of keys 5 ms apart, and 1000 keys 1 ms apart. Per case: keys
pressed, lines logged (none may be lost or doubled), median and p99 of
stamp - press in ms. The process runs with TZ=UTC, so its local time is the
system time the presses were read with."""

import argparse
import ctypes
import json
import pathlib
import statistics
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))

from harness import inspector as inspector_mod, xdo  # noqa: E402
from harness.app import Tkr, wait_for  # noqa: E402

X11 = ctypes.CDLL("libX11.so.6")
XTST = ctypes.CDLL("libXtst.so.6")
X11.XOpenDisplay.restype = ctypes.c_void_p
X11.XOpenDisplay.argtypes = [ctypes.c_char_p]
X11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
X11.XStringToKeysym.restype = ctypes.c_ulong
X11.XStringToKeysym.argtypes = [ctypes.c_char_p]
X11.XFlush.argtypes = [ctypes.c_void_p]
X11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
XTST.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]

KEYS = "abcdefghijklmnopqrstuvwxyz0123456789"


class Keyboard:
    def __init__(self):
        self.d = X11.XOpenDisplay(None)
        if not self.d:
            raise SystemExit("stamps: cannot open the X display (run inside tools/testenv.sh)")
        self.codes = {k: X11.XKeysymToKeycode(self.d, X11.XStringToKeysym(k.encode())) for k in KEYS}

    def tap(self, k):
        """Presses and releases k; returns the system time read at the press."""
        c = self.codes[k]
        t = time.time()
        XTST.XTestFakeKeyEvent(self.d, c, 1, 0)
        XTST.XTestFakeKeyEvent(self.d, c, 0, 0)
        X11.XFlush(self.d)
        return t


def sleep_until(t):
    while True:
        left = t - time.time()
        if left <= 0:
            return
        time.sleep(min(left, 0.0005) if left < 0.002 else left - 0.0015)


def press(kb, count, spacing_s):
    """count keys, spacing_s apart from the first; [(press time, key byte)]."""
    out = []
    start = time.time() + 0.05
    for i in range(count):
        sleep_until(start + i * spacing_s)
        k = KEYS[i % len(KEYS)]
        out.append((kb.tap(k), ord(k.upper())))
    return out


def stamps(log: bytes):
    """[(stamp as system time, key byte)] of the 27-byte lines (TZ=UTC)."""
    import calendar
    out = []
    for i in range(0, len(log) - 26, 27):
        line = log[i:i + 27]
        y, mo, d = int(line[0:4]), int(line[5:7]), int(line[8:10])
        h, mi, s, ms = int(line[11:13]), int(line[14:16]), int(line[17:19]), int(line[20:23])
        out.append((calendar.timegm((y, mo, d, h, mi, s)) + ms / 1000.0, line[24]))
    return out


def p99(v):
    v = sorted(v)
    return v[min(len(v) - 1, int(round(0.99 * (len(v) - 1))))]


def run_case(app, ins, kb, name, count, spacing_s):
    before = len(copy_log(app, ins)) // 27
    pressed = press(kb, count, spacing_s)
    # Alt+C while keys still wait would judge them with Alt down (not logged):
    # the former output needed some 15 ms a key, so the copy waits for that.
    time.sleep(1.0 + count * 0.02)
    wait_for(lambda: len(copy_log(app, ins)) // 27 >= before + count, 120, interval=0.5,
             what=f"{count} lines of {name}")
    time.sleep(0.5)
    got = stamps(copy_log(app, ins))[before:]
    keys_ok = [k for _, k in got] == [k for _, k in pressed]
    # Stamps are to the millisecond, truncated: + 0.5 ms centres them.
    late = [(s + 0.0005 - p) * 1000.0 for (s, _), (p, _) in zip(got, pressed)]
    r = {"case": name, "pressed": count, "logged": len(got), "in_order_none_lost": keys_ok,
         "median_ms": round(statistics.median(late), 2), "p99_ms": round(p99(late), 2),
         "max_ms": round(max(late), 2)}
    print(json.dumps(r), flush=True)
    return r


def copy_log(app, ins):
    # The window has the keyboard focus from the start (no window manager
    # takes it away); asking for it again with --sync failed now and then.
    xdo.key("alt+c")
    time.sleep(0.2)
    return ins.clipboard_text() or b""


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tkr", default=str(ROOT / "build/win/app/tkr.exe"))
    ap.add_argument("--inspector", default=str(ROOT / "build/win/tests/e2e/inspector/tkr_inspector.exe"))
    ap.add_argument("--lines", type=int, default=100000, help="lines logged before the second round")
    ap.add_argument("--out")
    a = ap.parse_args()

    ins = inspector_mod.Inspector(a.inspector)

    results = []
    with tempfile.TemporaryDirectory() as tmp:
        app = Tkr(pathlib.Path(a.tkr), pathlib.Path(tmp) / "tkr", ins, logdir=pathlib.Path(tmp))
        app.start()
        xdo.focus(app.xwindow)
        kb = Keyboard()
        try:
            for round_name in ("empty log", f"{a.lines} lines"):
                if round_name != "empty log":
                    press(kb, a.lines, 0.0)
                    # Watched in the control, not by copying: Alt+C among keys
                    # still queued would have them judged with Alt down.
                    wait_for(lambda: app.keylog()["line_count"] > a.lines + 150, 1800, interval=2,
                             what="the log to fill")
                results.append(run_case(app, ins, kb, f"{round_name}: single taps 200 ms apart", 50, 0.2))
                results.append(run_case(app, ins, kb, f"{round_name}: bursts 5 ms apart", 100, 0.005))
                results.append(run_case(app, ins, kb, f"{round_name}: 1000 keys 1 ms apart", 1000, 0.001))
        finally:
            app.kill()
    ins.close()
    if a.out:
        pathlib.Path(a.out).write_text(json.dumps(results, indent=1))


if __name__ == "__main__":
    main()
