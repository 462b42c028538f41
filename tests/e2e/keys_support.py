"""Helpers shared by the key-log, export and About-box tests: reading the key
log as the program shows it, checking its lines, driving the program's other
windows (save dialog, message boxes, About box) with real keys, the clipboard
as raw bytes, and scratch file systems that refuse writes."""

import calendar
import contextlib
import os
import re
import subprocess
import time

import pytest

from pytkr import xdo
from pytkr.app import ID_CLOCK, wait_for
from pytkr.wine import win_path

LINE_BYTES = 27
# Year/month/day hour:minute:second.millisecond, a space, the key byte, CR LF.
LINE = re.compile(rb"(\d{4})/(\d{2})/(\d{2}) (\d{2}):(\d{2}):(\d{2})\.(\d{3}) ([\x00-\xff])\r\n")

# A key the program logs as "Q": pressed after a key that must not be
# logged, its line proves that the key before it has been handled.
SENTINEL_KEY, SENTINEL_BYTE = "q", b"Q"

DISK_FULL_TEXT = "%1 へのｱｸｾｽ中にﾃﾞｨｽｸがいっぱいになりました。"


# --- the log as shown ----------------------------------------------------------
def shown_log(app):
    """The log control's text, as bytes of the ANSI code page."""
    return app.keylog()["bytes"]


def parse_log(data):
    """[(local time in epoch seconds, key byte)] of a log, failing on any byte
    that is not part of a well-formed 27-byte line."""
    assert len(data) % LINE_BYTES == 0, f"log of {len(data)} bytes is no whole number of lines: {data[-60:]!r}"
    out = []
    for i in range(0, len(data), LINE_BYTES):
        chunk = data[i:i + LINE_BYTES]
        m = LINE.fullmatch(chunk)
        assert m, f"line {i // LINE_BYTES} is malformed: {chunk!r}"
        y, mo, d, h, mi, s, ms = (int(g) for g in m.groups()[:7])
        assert 1 <= mo <= 12 and 1 <= d <= 31 and h <= 23 and mi <= 59 and s <= 59, chunk
        out.append((calendar.timegm((y, mo, d, h, mi, s)) + ms / 1000.0, m.group(8)))
    return out


def key_bytes(data):
    return b"".join(k for _, k in parse_log(data))


def wait_log_length(app, length, timeout=10):
    """The shown log once it holds at least length bytes."""
    def grown():
        b = shown_log(app)
        return b if len(b) >= length else None
    return wait_for(grown, timeout, what=f"the key log to reach {length} bytes")


def settled_log(app, quiet=0.5, timeout=10):
    """The shown log once it has not changed for longer than the control's
    pause before it shows new lines (0.4 s after the last key)."""
    last, since, deadline = shown_log(app), time.time(), time.time() + timeout
    while time.time() - since < quiet and time.time() < deadline:
        time.sleep(0.05)
        now = shown_log(app)
        if now != last:
            last, since = now, time.time()
    return last


def press_and_sentinel(app, *keys):
    """Presses keys in the main window, then the sentinel; returns the bytes
    the log gained up to and including the sentinel's line, and the program's
    local time just before the keys and just after the log was read."""
    old = settled_log(app)
    before = app.local_now()
    app.keys(*keys, SENTINEL_KEY)
    # The sentinel's line is the last; anything the keys logged comes before it.
    deadline = time.time() + 10
    while True:
        now = shown_log(app)
        if len(now) > len(old) and now.endswith(b" " + SENTINEL_BYTE + b"\r\n") and len(now) % LINE_BYTES == 0:
            break
        assert time.time() < deadline, f"the sentinel never appeared after {keys}: {now[len(old):]!r}"
        time.sleep(0.03)
    after = app.local_now()
    assert now.startswith(old), "the log changed instead of growing"
    return now[len(old):], before, after


def assert_stamps_between(lines, before, after, slack=0.05):
    """Every stamp lies between the two local readings (slack for the
    millisecond truncation and for reading the host clock from outside Wine)."""
    for t, k in lines:
        assert before - slack <= t <= after + slack, (
            f"key {k!r} stamped {fmt_local(t)}, outside {fmt_local(before)} .. {fmt_local(after)}")


def fmt_local(t):
    return time.strftime("%Y/%m/%d %H:%M:%S", time.gmtime(t)) + f".{int((t % 1) * 1000):03d}"


def assert_view_at_end(e):
    """The last line of text is inside the control's view."""
    assert e["visible_lines"] > 0, e
    # The text ends in CR LF, so the control's last line is the empty one after it.
    last_text_line = e["line_count"] - 2 if e["bytes"].endswith(b"\r\n") else e["line_count"] - 1
    first = e["first_visible_line"]
    assert first <= last_text_line < first + e["visible_lines"], (
        f"view shows lines {first}..{first + e['visible_lines'] - 1}, last line is {last_text_line}")


# --- the program's other windows ------------------------------------------------
def owned_by(app, owner):
    """Visible top-level windows of the program owned by window owner."""
    return [w for w in app.inspector.windows(pid=app.dump_pid()) if w["owner"] == owner and w["visible"]]


def wait_owned(app, owner, timeout=15, what="a window"):
    return wait_for(lambda: owned_by(app, owner), timeout, what=what)[0]


def wait_none_owned(app, owner, timeout=15, what="the window to close"):
    wait_for(lambda: not owned_by(app, owner), timeout, what=what)


def keys_to(app, hwnd, *keys, delay_ms=30):
    """Real keys into another window of the program (save dialog, message
    box, About box): without a window manager, the X focus goes only where
    it is put."""
    xdo.focus(app.inspector.window(hwnd=hwnd)["xwindow"])
    xdo.key(*keys, delay_ms=delay_ms)


def clock_texts_advance(app, seconds=2.6):
    """The distinct clock texts seen over a few seconds (polled)."""
    seen = []
    end = time.time() + seconds
    while time.time() < end:
        text = app.control_text(ID_CLOCK)
        if not seen or seen[-1] != text:
            seen.append(text)
        time.sleep(0.1)
    return seen


def clock_text_of(local):
    return time.strftime("%Y/%m/%d %H:%M:%S JST", time.gmtime(local))


# --- the save dialog --------------------------------------------------------------
FILE_NAME_ID = 1148        # the platform dialog's file-name box
FILE_TYPE_ID = 1136        # its file-type list
READ_ONLY_ID = 1040        # its "open as read-only" check box


class SaveDialog:
    """The platform's save dialog of one Save click, driven with real keys."""

    def __init__(self, app, hwnd):
        self.app, self.hwnd = app, hwnd

    @classmethod
    def open(cls, app, how="alt_f"):
        assert not owned_by(app, app.hwnd), "a window is already open over the main window"
        if how == "alt_f":
            app.keys("alt+f")
        else:
            app.click_control(how, app.first_dump)
        return cls(app, wait_owned(app, app.hwnd, what="the save dialog")["hwnd"])

    def dump(self):
        return self.app.inspector.window(hwnd=self.hwnd)

    def name_box_text(self):
        return next(c["text"] for c in self.dump()["children"] if c["id"] == FILE_NAME_ID)

    def type_name(self, name):
        """Replaces the file-name box's text with name. ASCII is typed; a
        name with other characters goes through the X clipboard and Ctrl+V,
        since xdotool types such characters through a key it remaps for the
        moment and now and then loses one. The box is read back either way."""
        for _ in range(3):
            keys_to(self.app, self.hwnd, "End", "shift+Home")
            if name.isascii():
                xdo.type_text(name, delay_ms=10)
            else:
                subprocess.run(["xclip", "-selection", "clipboard", "-i"], input=name.encode(),
                               check=True, timeout=10)
                keys_to(self.app, self.hwnd, "ctrl+v")
            try:
                wait_for(lambda: self.name_box_text() == name, 3, what="the typed name")
                return
            except AssertionError:
                pass
        raise AssertionError(f"could not enter {name!r} in the save dialog: it shows {self.name_box_text()!r}")

    def confirm(self):
        keys_to(self.app, self.hwnd, "Return")

    def save_as(self, path):
        self.type_name(win_path(path))
        self.confirm()

    def prompt(self, timeout=10):
        """The box the dialog shows over itself (the overwrite question)."""
        return wait_owned(self.app, self.hwnd, timeout, what="a question over the save dialog")

    def wait_closed(self, timeout=15):
        wait_for(lambda: not any(w["hwnd"] == self.hwnd for w in owned_by(self.app, self.app.hwnd)),
                 timeout, what="the save dialog to close")


def save_log(app, path):
    """One whole save: Alt+F, the path typed, Enter, the dialog gone."""
    d = SaveDialog.open(app)
    d.save_as(path)
    d.wait_closed()
    return d


# --- the clipboard --------------------------------------------------------------
def clipboard_text(inspector):
    """The clipboard's CF_TEXT as {bytes, terminated, block_size, formats},
    or None when it holds no text."""
    c = inspector.clipboard()
    assert c.get("open"), f"the clipboard could not be opened: {c}"
    t = c["text"]
    if t is None:
        return None
    return {"bytes": bytes.fromhex(t["hex"]), "terminated": t["terminated"],
            "block_size": t["block_size"], "formats": c["formats"]}


# --- file systems that refuse writes --------------------------------------------
def _mount(*args):
    r = subprocess.run(["mount", *args], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    return r.returncode == 0, r.stdout


@contextlib.contextmanager
def scratch_mount(path, size="1m", files=None, read_only=False, fill=False):
    """A tmpfs at path holding files {name: bytes}, then remounted read-only
    (read_only) or filled to the last byte (fill). Needs root (as CI runs);
    root ignores permission bits, which is why a mount is used at all."""
    if os.geteuid() != 0:
        pytest.skip("mounting a scratch file system needs root")
    path.mkdir(parents=True, exist_ok=True)
    ok, out = _mount("-t", "tmpfs", "-o", f"size={size},mode=0777", "tmpfs", str(path))
    if not ok:
        pytest.skip(f"cannot mount a tmpfs here: {out.strip()}")
    try:
        for name, data in (files or {}).items():
            (path / name).write_bytes(data)
        if fill:
            with open(path / "filler", "wb", buffering=0) as f:
                try:
                    while f.write(b"\0" * 4096):
                        pass
                except OSError:
                    pass
            st = os.statvfs(path)
            assert st.f_bavail == 0, "the scratch file system still has room"
        if read_only:
            ok, out = _mount("-o", "remount,ro", str(path))
            assert ok, out
        yield path
    finally:
        # Lazily: a dialog of the program may still look at the folder.
        subprocess.run(["umount", "-l", str(path)], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
