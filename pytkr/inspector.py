"""Talks to tkr_inspector (our own Windows console program, run under Wine in
the same prefix as the program under test). One `serve` process answers all
questions of a session, one JSON line per command; `once` runs a single
command in a process of its own."""

import contextlib
import json
import os
import queue
import subprocess
import threading


def _words(args, options):
    words = [str(w) for w in args]
    for k, v in options.items():
        if v is None or v is False:
            continue
        words.append("--" + k.replace("_", "-"))
        if v is not True:
            words.append(hex(v) if isinstance(v, int) and k in ("msg", "wparam") else str(v))
    return words


def _quiet_env():
    return dict(os.environ, WINEDEBUG="-all")


def once(inspector_exe, /, *args, timeout=60, **options):
    """Runs one command in a process of its own; its last JSON line, or
    {"error": ...} when it gave none in time."""
    try:
        r = subprocess.run(["wine", str(inspector_exe)] + _words(args, options), capture_output=True, timeout=timeout,
                           env=_quiet_env())
        lines = [l for l in r.stdout.decode(errors="replace").splitlines() if l.startswith("{")]
        return json.loads(lines[-1]) if lines else {"error": "no answer from the inspector"}
    except (subprocess.TimeoutExpired, ValueError) as e:
        return {"error": "inspector: %s" % e}


class Inspector:
    def __init__(self, exe, quiet=False):
        """quiet: Wine's own messages off for the inspector (WINEDEBUG=-all)."""
        self.exe = str(exe)
        self._lock = threading.Lock()
        self._dead = False
        self._proc = subprocess.Popen(["wine", self.exe, "serve"], stdin=subprocess.PIPE,
                                      stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                      env=_quiet_env() if quiet else None)
        self._lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self._proc.stdout:
            self._lines.put(line)
        self._lines.put(None)

    def ask(self, *args, timeout=None, **options):
        """Runs one command, e.g. ask("window", exe=path, wait=10). With a
        timeout (seconds), no answer in time raises TimeoutError, and every
        later question RuntimeError: a late answer would be taken for the
        next question's."""
        line = " ".join('"%s"' % w if (" " in w or not w) else w for w in _words(args, options))
        with self._lock:
            if self._dead:
                raise RuntimeError("inspector did not answer in time before")
            self._proc.stdin.write(line.encode("utf-8") + b"\n")
            self._proc.stdin.flush()
            try:
                answer = self._lines.get(timeout=timeout)
            except queue.Empty:
                self._dead = True
                raise TimeoutError("inspector: no answer within %s s" % timeout) from None
        if not answer:
            raise RuntimeError("inspector ended")
        return json.loads(answer)

    def run(self, *args, **options):
        """Runs one command in a process of its own (for commands that block,
        such as hold-clipboard); returns the Popen with stdout piped."""
        return subprocess.Popen(["wine", self.exe] + _words(args, options), stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL)

    # The commands, named as the inspector names them.
    def window(self, **target):
        return self.ask("window", **target)

    def windows(self, pid=None):
        return self.ask("list", pid=pid)["windows"]

    def clipboard(self):
        """{"open": bool, "formats": [...], "text": {"hex", "length",
        "terminated", "block_size"} or None when there is no CF_TEXT}"""
        return self.ask("clipboard")

    def clipboard_text(self):
        """The raw CF_TEXT bytes up to the terminating zero, or None."""
        c = self.clipboard()
        assert c["open"], "the clipboard could not be opened"
        return None if c["text"] is None else bytes.fromhex(c["text"]["hex"])

    @contextlib.contextmanager
    def clipboard_held(self, seconds=30):
        """Keeps the clipboard open (in a process of its own) while the block
        runs, as another program could."""
        p = self.run("hold-clipboard", seconds=seconds)
        try:
            line = json.loads(p.stdout.readline() or b"{}")
            assert line.get("held"), "could not open the clipboard to hold it"
            yield
        finally:
            p.kill()
            p.wait()

    def set_clipboard(self, data: bytes):
        return self.ask("set-clipboard", hex=data.hex())

    def send(self, hwnd, msg, wparam=0, lparam=0, wait=False):
        return self.ask("send", hwnd=hwnd, msg=msg, wparam=wparam, lparam=lparam, send=wait)

    def edit(self, hwnd, control_id=None):
        return self.ask("edit", hwnd=hwnd, id=control_id)

    def close(self):
        if self._proc.poll() is None:
            try:
                self._proc.stdin.write(b"quit\n")
                self._proc.stdin.flush()
                self._proc.wait(timeout=10)
            except (OSError, subprocess.TimeoutExpired):
                self._proc.kill()
                self._proc.wait()
