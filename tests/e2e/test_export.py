"""The log's export with the real clipboard and the real save dialog: the
clipboard and the saved file hold exactly the log's bytes (Enter lines with
CR CR LF, bytes of 0x80 and above unchanged), the failure cases stay silent
or show the one disk-full message, and nothing of it changes the log."""

import time

import pytest

from pytkr import screen, xdo
from pytkr.app import ID_COPY, ID_SAVE, wait_for
from pytkr.wine import win_path
from keys_support import (DISK_FULL_TEXT, FILE_NAME_ID, FILE_TYPE_ID, LINE_BYTES, READ_ONLY_ID,
                          SENTINEL_BYTE, SaveDialog, clipboard_text,
                          clock_text_of, clock_texts_advance, key_bytes, keys_to, owned_by,
                          press_and_sentinel, save_log, scratch_mount, shown_log, wait_log_length,
                          wait_owned)

# A log that holds every kind of line: letters, an Enter line (CR CR LF),
# bytes of 0x80 and above (Num Lock, punctuation).
KEYS = ("a", "Return", "Num_Lock", "Num_Lock", "semicolon", "b", "Return", "bracketleft")
KEY_BYTES = b"A\r\x90\x90\xbaB\r\xdb"
CAPTION = "tkr"            # the executable's name without its extension
BUTTON_OK = 1


def type_log(app, keys=KEYS):
    app.keys(*keys)
    return wait_log_length(app, len(keys) * LINE_BYTES)


# --- clipboard ---------------------------------------------------------------
@pytest.mark.parametrize("route", ["button", "alt_c"])
def test_copy_puts_the_log_bytes_on_the_clipboard(tkr, inspector, route):
    app = tkr().start()
    log = type_log(app)
    assert key_bytes(log) == KEY_BYTES
    inspector.set_clipboard(b"earlier text")

    def copy():
        if route == "button":
            app.click_control(ID_COPY, app.first_dump)
        else:
            app.keys("alt+c")
        # The copy has run once the key after it is logged.
        press_and_sentinel(app)

    copy()
    clip = clipboard_text(inspector)
    assert clip["bytes"] == log
    assert clip["terminated"] and clip["block_size"] == len(log) + 1
    # The copy logged nothing: only the sentinel came after it.
    assert key_bytes(shown_log(app)) == KEY_BYTES + SENTINEL_BYTE

    # A later copy takes the log as it is then.
    app.keys("c")
    copy()
    now = shown_log(app)
    assert clipboard_text(inspector)["bytes"] == now[:-LINE_BYTES]
    assert key_bytes(now) == KEY_BYTES + SENTINEL_BYTE + b"C" + SENTINEL_BYTE
    app.close("alt_f4")


def test_copy_of_an_empty_log_leaves_an_empty_text(tkr, inspector):
    app = tkr().start()
    inspector.set_clipboard(b"earlier text")
    app.click_control(ID_COPY, app.first_dump)
    wait_for(lambda: clipboard_text(inspector)["bytes"] != b"earlier text", 10,
             what="the copy to replace the clipboard")
    clip = clipboard_text(inspector)
    assert clip["bytes"] == b"" and clip["terminated"] and clip["block_size"] == 1
    assert shown_log(app) == b""
    app.close("alt_f4")


def test_copy_while_another_program_holds_the_clipboard_changes_nothing(tkr, inspector):
    app = tkr().start()
    type_log(app, ("a", "b"))
    inspector.set_clipboard(b"earlier text")
    with inspector.clipboard_held():
        app.click_control(ID_COPY, app.first_dump)
        press_and_sentinel(app)       # the copy has run, and the window takes keys
        assert not owned_by(app, app.hwnd), "a failed copy showed a window"
    assert clipboard_text(inspector)["bytes"] == b"earlier text"
    # Once the clipboard is free again, a copy works.
    log = shown_log(app)
    app.click_control(ID_COPY, app.first_dump)
    wait_for(lambda: clipboard_text(inspector)["bytes"] == log, 10, what="the second copy")
    assert key_bytes(log) == b"AB" + SENTINEL_BYTE
    app.close("alt_f4")


# --- saving ------------------------------------------------------------------
def test_save_dialog_offers_taplog_txt_and_writes_the_log_bytes(tkr, inspector, tmp_path):
    app = tkr().start()
    log = type_log(app)
    app.click_control(ID_COPY, app.first_dump)
    wait_for(lambda: (clipboard_text(inspector) or {}).get("bytes") == log, 10, what="the copy")

    d = SaveDialog.open(app, how=ID_SAVE)
    dump = d.dump()
    assert dump["owner"] == app.hwnd
    assert not app.texts()["enabled"], "the main window takes input under the save dialog"
    ctl = {c["id"]: c for c in dump["children"]}
    assert ctl[FILE_NAME_ID]["text"] == "taplog.txt"
    assert ctl[FILE_TYPE_ID]["text"] == "ﾃｷｽﾄﾌｧｲﾙ(*.txt)"
    assert READ_ONLY_ID not in ctl or not ctl[READ_ONLY_ID]["visible"]
    # Keys typed into the dialog belong to it.
    keys_to(app, d.hwnd, "x", "y", "z")
    target = tmp_path / "keys.txt"
    d.save_as(target)
    d.wait_closed()

    assert target.read_bytes() == log
    # Saving left the log, its display and a later copy as they were.
    gained, _, _ = press_and_sentinel(app)
    assert key_bytes(gained) == SENTINEL_BYTE
    assert shown_log(app) == log + gained
    inspector.set_clipboard(b"earlier text")
    app.keys("alt+c")
    wait_for(lambda: clipboard_text(inspector)["bytes"] == log + gained, 10, what="the copy after saving")
    app.close("alt_f4")


@pytest.mark.parametrize("keys, typed, saved", [
    ((), "empty.txt", "empty.txt"),           # an empty log gives an empty file
    (KEYS, "noext", "noext.txt"),             # the dialog adds the extension
    (KEYS, "表/keys.txt", "表/keys.txt"),     # a folder name outside the ANSI code page
])
def test_saved_file_name_and_content(tkr, tmp_path, keys, typed, saved):
    app = tkr().start()
    log = type_log(app, keys) if keys else b""
    (tmp_path / typed).parent.mkdir(exist_ok=True)
    save_log(app, tmp_path / typed)
    assert (tmp_path / saved).read_bytes() == log
    if typed != saved:
        assert not (tmp_path / typed).exists()
    app.close("alt_f4")


def test_overwriting_asks_first_then_replaces_the_whole_file(tkr, tmp_path):
    app = tkr().start()
    log = type_log(app)
    target = tmp_path / "old.txt"
    old = b"earlier content, longer than the log\r\n" * 40
    target.write_bytes(old)

    d = SaveDialog.open(app)
    d.save_as(target)
    q = d.prompt()
    assert target.read_bytes() == old, "the file was touched before the answer"
    keys_to(app, q["hwnd"], "n")            # No: back in the dialog, file untouched
    wait_for(lambda: not owned_by(app, d.hwnd), 10, what="the question to close")
    assert target.read_bytes() == old
    assert any(w["hwnd"] == d.hwnd for w in owned_by(app, app.hwnd)), "No closed the save dialog"

    d.confirm()
    q = d.prompt()
    keys_to(app, q["hwnd"], "y")
    d.wait_closed()
    wait_for(lambda: target.read_bytes() == log, 5, what="the file to hold the log")
    app.close("alt_f4")


def test_two_saves_with_keys_between_give_a_file_that_extends_the_first(tkr, tmp_path):
    app = tkr().start()
    first_log = type_log(app)
    save_log(app, tmp_path / "one.txt")
    app.keys("z", "Return", "Num_Lock")
    second_log = wait_log_length(app, len(first_log) + 3 * LINE_BYTES)
    save_log(app, tmp_path / "two.txt")

    one, two = (tmp_path / "one.txt").read_bytes(), (tmp_path / "two.txt").read_bytes()
    assert one == first_log and two == second_log
    assert two.startswith(one) and key_bytes(two[len(one):]) == b"Z\r\x90"
    app.close("alt_f4")


@pytest.mark.parametrize("name, existing", [("new.txt", None), ("old.txt", b"kept as it was\r\n")])
def test_save_into_a_folder_that_refuses_writes_writes_and_shows_nothing(tkr, tmp_path, name, existing):
    app = tkr().start()
    log = type_log(app)
    files = {name: existing} if existing else {}
    with scratch_mount(tmp_path / "readonly", files=files, read_only=True) as folder:
        d = SaveDialog.open(app)
        d.save_as(folder / name)
        if existing:
            keys_to(app, d.prompt()["hwnd"], "y")
        d.wait_closed()
        # The next key is logged: no box holds the main window.
        gained, _, _ = press_and_sentinel(app)
        assert key_bytes(gained) == SENTINEL_BYTE
        assert not owned_by(app, app.hwnd), "a failed open showed a window"
        assert sorted(p.name for p in folder.iterdir()) == sorted(files)
        if existing:
            assert (folder / name).read_bytes() == existing
    assert shown_log(app) == log + gained
    app.close("alt_f4")


def test_cancelling_the_save_writes_nothing_and_logging_goes_on(tkr, tmp_path):
    app = tkr().start()
    log = type_log(app)
    d = SaveDialog.open(app)
    d.type_name(win_path(tmp_path / "never.txt"))
    keys_to(app, d.hwnd, "Escape")
    d.wait_closed()
    gained, _, _ = press_and_sentinel(app)
    assert key_bytes(gained) == SENTINEL_BYTE, "the Escape or a later key went astray"
    assert not owned_by(app, app.hwnd)
    assert not (tmp_path / "never.txt").exists()
    assert shown_log(app) == log + gained
    app.close("alt_f4")


def red_share(rect):
    img = screen.grab((rect["left"], rect["top"], rect["right"], rect["bottom"]))
    r, g, b = (img[..., i].astype(int) for i in range(3))
    return float(((r > 180) & (g < 120) & (b < 120)).mean())


# A log shorter than the program's write buffer fails when the file is
# closed; a longer one already while it is written, and then again at close.
@pytest.mark.parametrize("lines", [3, 200])
def test_full_disk_shows_the_disk_full_message_once_and_ticking_goes_on(tkr, tmp_path, lines):
    app = tkr().start()
    keys = ["a", "Return", "Num_Lock"] * (lines // 3) + ["b"] * (lines % 3)
    xdo.focus(app.xwindow)
    xdo.key(*keys, delay_ms=5)
    log = wait_log_length(app, len(keys) * LINE_BYTES, timeout=60)
    with scratch_mount(tmp_path / "full", size="64k", fill=True) as folder:
        target = folder / "taplog.txt"
        d = SaveDialog.open(app)
        d.save_as(target)
        box = wait_owned(app, app.hwnd, what="the disk-full message")
        assert box["hwnd"] != d.hwnd
        assert not app.texts()["enabled"], "the main window takes input under the message"
        b = app.inspector.window(hwnd=box["hwnd"])
        assert b["text"] == CAPTION
        texts = [c["text"] for c in b["children"] if c["class"] == "Static" and c["text"]]
        assert texts == [DISK_FULL_TEXT.replace("%1", win_path(target))]
        buttons = [c for c in b["children"] if c["class"] == "Button" and c["visible"]]
        assert [(c["id"], c["text"]) for c in buttons] == [(BUTTON_OK, "OK")]
        icons = [c for c in b["children"] if c["class"] == "Static" and not c["text"]]
        assert len(icons) == 1 and red_share(icons[0]["rect"]) > 0.1, "no stop icon"
        # The signal goes on under the box.
        seen = clock_texts_advance(app)
        assert len(seen) >= 2, seen

        keys_to(app, box["hwnd"], "Return")
        wait_for(lambda: not owned_by(app, app.hwnd), 10, what="the message to close")
        time.sleep(1.5)            # a second message would have come by now
        assert not owned_by(app, app.hwnd), "the disk-full message came again"
        gained, _, _ = press_and_sentinel(app)
        assert key_bytes(gained) == SENTINEL_BYTE
        assert target.exists()
    assert shown_log(app) == log + gained
    assert app.running()
    seen = clock_texts_advance(app, 2.2)
    assert len(seen) >= 2 and seen[-1] in {clock_text_of(int(app.local_now()) - k) for k in range(2)}
    app.close("alt_f4")


def test_a_save_that_fills_the_disk_keeps_the_file_it_was_to_replace(tkr, tmp_path):
    # The log goes into a temporary beside the file: when that cannot be
    # written, the file chosen keeps what it held, and the one message comes.
    app = tkr().start()
    type_log(app)
    old = b"an earlier log, kept as it was\r\n"
    with scratch_mount(tmp_path / "full", size="64k", files={"old.txt": old}, fill=True) as folder:
        target = folder / "old.txt"
        d = SaveDialog.open(app)
        d.save_as(target)
        keys_to(app, d.prompt()["hwnd"], "y")
        d.wait_closed()
        box = wait_owned(app, app.hwnd, what="the disk-full message")
        b = app.inspector.window(hwnd=box["hwnd"])
        texts = [c["text"] for c in b["children"] if c["class"] == "Static" and c["text"]]
        assert texts == [DISK_FULL_TEXT.replace("%1", win_path(target))]
        keys_to(app, box["hwnd"], "Return")
        wait_for(lambda: not owned_by(app, app.hwnd), 10, what="the message to close")
        assert target.read_bytes() == old
        assert sorted(p.name for p in folder.iterdir()) == ["filler", "old.txt"]
    app.close("alt_f4")


def test_japanese_code_page_keeps_the_log_bytes_and_the_path(tkr, inspector, japanese, tmp_path):
    # In code page 932, 0x90 opens a two-byte character (here followed by a
    # CR) and the second byte of "表" is a backslash: neither the log nor the
    # path may pass through that code page on their way out.
    app = tkr(env=japanese).start()
    keys = ("Num_Lock", "Return", "semicolon", "Num_Lock", "a")
    app.keys(*keys)
    inspector.set_clipboard(b"earlier text")

    def copied():
        app.keys("alt+c")
        t = clipboard_text(inspector)
        return t if t and len(t["bytes"]) >= len(keys) * LINE_BYTES else None

    log = wait_for(copied, 15, what="a copy holding every key")["bytes"]
    assert key_bytes(log) == b"\x90\r\xba\x90A"
    folder = tmp_path / "表"
    folder.mkdir()
    save_log(app, folder / "keys.txt")
    assert (folder / "keys.txt").read_bytes() == log
    app.close("alt_f4")
