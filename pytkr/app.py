"""One run of the real tkr.exe under Wine: a fresh copy in a folder of the
test's choosing, started with a chosen time zone, driven by real input and
ended by a chosen closing route."""

import os
import re
import shutil
import subprocess
import time

from . import clock, xdo
from .wine import win_path

SC_CLOSE = 0xF060
SC_MINIMIZE = 0xF020
SC_RESTORE = 0xF120
WM_SYSCOMMAND = 0x0112
WM_COMMAND = 0x0111
HTCLOSE = 20

ID_CLOCK, ID_MINUTE, ID_KEYLOG, ID_COPY, ID_SAVE = 1001, 1002, 1003, 1004, 1005
ID_SECOND, ID_1KHZ, ID_DUT1, ID_CLOSE = 1006, 1007, 1008, 2
CHECK_BOXES = (ID_MINUTE, ID_SECOND, ID_1KHZ, ID_DUT1)

# The ways a user ends the program: all but "ok" are the cancel command.
ROUTES = ("close_button", "alt_x", "close_box", "sc_close", "sysmenu", "alt_f4")


def wait_for(predicate, timeout, interval=0.05, what="condition"):
    """Polls predicate until it returns something true; returns that."""
    deadline = time.time() + timeout
    while True:
        v = predicate()
        if v:
            return v
        if time.time() > deadline:
            raise AssertionError(f"timed out after {timeout} s waiting for {what}")
        time.sleep(interval)


# Wine's channels that show its sound stream running dry, with Wine's time
# stamps (milliseconds of the monotonic raw clock).
WATCH_STREAM = "+timestamp,warn+pulse"
UNDERFLOW = re.compile(rb"^([0-9]+\.[0-9]+):[0-9a-f]+:warn:pulse:pulse_underflow_callback ", re.M)


class Tkr:
    def __init__(self, exe, folder, inspector, offset=None, logdir=None, winedebug=None, env=None):
        """exe: the built tkr.exe, copied into folder (created). offset: local
        minus UTC in seconds (None: UTC). winedebug: a WINEDEBUG value whose
        output goes to the stderr log. env: more environment, e.g.
        {"LC_ALL": "ja_JP.UTF-8"} for Wine's Japanese code page 932."""
        self.folder = folder
        self.folder.mkdir(parents=True, exist_ok=True)
        self.exe = folder / "tkr.exe"
        if not self.exe.exists():
            shutil.copy2(exe, self.exe)
        self.ini = folder / "tkr.ini"
        self.inspector = inspector
        self.offset = 0 if offset is None else offset
        self.logdir = logdir or folder.parent
        self.winedebug = winedebug
        self.env = env or {}
        self.proc = None
        self.hwnd = None
        self.xwindow = None
        self.started_at = None     # wall-clock time of the process start
        self.shown_at = None       # wall-clock time the window was first seen
        self.stderr_path = self.logdir / f"wine-stderr-{os.getpid()}-{id(self)}.txt"

    # --- life ----------------------------------------------------------------
    def start(self, timeout=60):
        env = dict(os.environ, TZ=clock.tz_of(self.offset), **self.env)
        if self.winedebug is not None:
            env["WINEDEBUG"] = self.winedebug
        self._stderr = open(self.stderr_path, "wb")
        self.started_at = time.time()
        # Started from another folder, so that finding tkr.ini beside the exe
        # does not depend on the working directory.
        self.proc = subprocess.Popen(["wine", str(self.exe)], cwd=str(self.logdir), env=env,
                                     stdout=subprocess.DEVNULL, stderr=self._stderr)
        w = self.inspector.window(exe=win_path(self.exe), wait=timeout)
        if "error" in w:
            raise AssertionError(f"no TKR window within {timeout} s: {w['error']}; "
                                 f"exit code {self.proc.poll()}")
        self.shown_at = time.time()
        self.hwnd = w["hwnd"]
        self.xwindow = w["xwindow"]
        self.first_dump = w
        return self

    def running(self):
        return self.proc is not None and self.proc.poll() is None

    def wait_exit(self, timeout=15):
        try:
            return self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"tkr.exe still running {timeout} s after it was asked to close")
        finally:
            self._stderr.close()

    def kill(self):
        if self.running():
            self.proc.kill()
            self.proc.wait()
        if self.proc is not None:
            self._stderr.close()

    def stderr(self):
        """What Wine wrote to stderr so far (with winedebug="+debugstr": the
        program's OutputDebugString lines)."""
        if not self._stderr.closed:
            self._stderr.flush()
        return self.stderr_path.read_bytes()

    def underflows(self):
        """Wall-clock times at which Wine's PulseAudio stream ran dry below the
        program (needs winedebug with +timestamp and warn+pulse, see
        WATCH_STREAM): the sound server then moves the sound by an amount the
        program cannot read."""
        now_wall, now_mono = time.time(), time.clock_gettime(time.CLOCK_MONOTONIC_RAW)
        return [now_wall - (now_mono - float(m.group(1)))
                for m in UNDERFLOW.finditer(self.stderr())]

    def output_stats(self):
        """The marker output's counters (drift, re-syncs, restarts, ...), or
        {"error": ...} when the probe cannot read them."""
        return self.inspector.ask("output-stats", hwnd=self.hwnd)

    # --- looking -------------------------------------------------------------
    def dump(self):
        """Everything the inspector sees of the window (slow: it probes the process)."""
        return self.inspector.window(hwnd=self.hwnd)

    def texts(self):
        """Title, state and the controls' texts and check states (quick)."""
        return self.inspector.ask("texts", hwnd=self.hwnd)

    def title(self):
        return self.texts()["text"]

    def control_text(self, control_id):
        return next(c["text"] for c in self.texts()["children"] if c["id"] == control_id)

    def checks(self):
        """{check box id: 0 or 1}"""
        return {c["id"]: c["check"] for c in self.texts()["children"] if c["id"] in CHECK_BOXES}

    def control(self, control_id, dump=None):
        dump = dump or self.dump()
        return next(c for c in dump["children"] if c["id"] == control_id)

    def focus_id(self):
        f = self.dump()["focus"]
        return f and f["id"]

    def local_now(self):
        """The program's local clock now, in seconds since the epoch."""
        return time.time() + self.offset

    # --- acting --------------------------------------------------------------
    def keys(self, *keys):
        xdo.focus(self.xwindow)
        xdo.key(*keys)

    def click_at(self, x, y):
        xdo.focus(self.xwindow)
        xdo.click(x, y)

    def click_control(self, control_id, dump=None):
        r = self.control(control_id, dump)["rect"]
        self.click_at((r["left"] + r["right"]) // 2, (r["top"] + r["bottom"]) // 2)

    def syscommand(self, command):
        """Posts WM_SYSCOMMAND as the caption buttons and the system menu do."""
        return self.inspector.send(self.hwnd, WM_SYSCOMMAND, command)

    def close(self, route, timeout=15):
        """Ends the program by route (see ROUTES, and "ok": Ctrl+Enter on a
        focused check box); returns the exit code."""
        if route == "close_button":
            self.click_control(ID_CLOSE)
        elif route == "alt_x":
            self.keys("alt+x")
        elif route == "close_box":
            p = self.inspector.ask("hitpoint", hwnd=self.hwnd, code=HTCLOSE)
            assert "error" not in p, "the window shows no close box"
            self.click_at(p["x"], p["y"])
        elif route == "sc_close":
            self.syscommand(SC_CLOSE)
        elif route == "sysmenu":
            self.keys("alt+space")
            wait_for(self.system_menu_open, 10, what="the system menu to open")
            self.keys("c")
        elif route == "alt_f4":
            self.keys("alt+F4")
        elif route == "ok":
            self.focus_check_box()
            self.keys("ctrl+Return")
        else:
            raise ValueError(route)
        return self.wait_exit(timeout)

    def focus_check_box(self):
        """Moves the focus to a check box with Tab (which the program does not log)."""
        for _ in range(10):
            if self.focus_id() in CHECK_BOXES:
                return
            self.keys("Tab")
        raise AssertionError("Tab never reached a check box")

    def system_menu_open(self):
        """A popup menu (class #32768) of the program is showing."""
        pid = self.dump_pid()
        return any(w["class"] == "#32768" and w["visible"] and w["pid"] == pid
                   for w in self.inspector.windows())

    def dump_pid(self):
        return self.first_dump["pid"]

    def owned_windows(self):
        """Visible top-level windows owned by the main window (About box,
        save dialog, message boxes)."""
        return [w for w in self.inspector.windows() if w["owner"] == self.hwnd and w["visible"]]

    def keylog(self):
        """The key log control's text as the bytes of the ANSI code page, and
        its view: {"bytes", "first_visible_line", "line_count",
        "visible_lines", ...} (see the inspector's edit command)."""
        e = self.inspector.edit(self.hwnd, ID_KEYLOG)
        assert "error" not in e, e
        e["bytes"] = bytes.fromhex(e["hex"])
        return e

    def read_ini(self):
        return self.ini.read_bytes() if self.ini.exists() else None
