"""The main window as a user sees it: first start, layout, the clock display's
colours, and the title while minimised."""

import math
import time

import pytest

from pytkr import clock, screen
from pytkr.app import (CHECK_BOXES, ID_CLOCK, ID_MINUTE, SC_MINIMIZE, SC_RESTORE, wait_for)

WS_CHILD, WS_VISIBLE, WS_GROUP, WS_TABSTOP, WS_BORDER = 0x40000000, 0x10000000, 0x00020000, 0x00010000, 0x00800000
WS_CLIPSIBLINGS, DS_3DLOOK = 0x04000000, 0x4
WS_MAXIMIZEBOX, WS_THICKFRAME = 0x00010000, 0x00040000
WS_EX_DLGMODALFRAME, WS_EX_WINDOWEDGE, WS_EX_CONTROLPARENT = 0x1, 0x100, 0x10000
WS_EX_NOPARENTNOTIFY, WS_EX_CLIENTEDGE, WS_EX_STATICEDGE = 0x4, 0x200, 0x20000
SS_LEFT, SS_CENTER, SS_CENTERIMAGE, SS_SUNKEN = 0x0, 0x1, 0x200, 0x1000
BS_PUSHBUTTON, BS_AUTOCHECKBOX, BS_GROUPBOX = 0x0, 0x3, 0x7
HTMINBUTTON = 8

BASE = WS_CHILD | WS_VISIBLE | WS_GROUP
# The dialog template: id, class, text, (x, y, width, height) in dialog
# units, style.
TEMPLATE = [
    (1001, "Static", "", (7, 7, 143, 14), BASE | SS_CENTER | SS_CENTERIMAGE | SS_SUNKEN),
    (-1, "Button", "音声：", (7, 25, 143, 41), BASE | BS_GROUPBOX),
    (1002, "Button", "正秒予告[59s](&P)", (17, 37, 67, 10), BASE | BS_AUTOCHECKBOX | WS_TABSTOP),
    (1006, "Button", "秒信号(&S)", (100, 37, 45, 10), BASE | BS_AUTOCHECKBOX | WS_TABSTOP),
    (1007, "Button", "1kHz変調[*0-*4m](&K)", (17, 50, 79, 10), BASE | BS_AUTOCHECKBOX | WS_TABSTOP),
    (1008, "Button", "DUT1(&M)", (100, 50, 42, 10), BASE | BS_AUTOCHECKBOX | WS_TABSTOP),
    (-1, "Static", "ｷｰ入力ﾛｸﾞ：", (7, 74, 36, 8), BASE | SS_LEFT),
    (1003, "Edit", "", (7, 84, 143, 58), 0x50A308C4),
    (1004, "Button", "ｺﾋﾟｰ(&C)", (7, 150, 40, 14), BASE | BS_PUSHBUTTON | WS_TABSTOP),
    (1005, "Button", "保存(&F)...", (51, 150, 40, 14), BASE | BS_PUSHBUTTON | WS_TABSTOP),
    (2, "Button", "閉じる(&X)", (100, 150, 50, 14), BASE | BS_PUSHBUTTON | WS_TABSTOP),
]
DIALOG_STYLE, DIALOG_EXSTYLE = 0x90CA00C0, 0x00040000
DIALOG_SIZE = (157, 171)
ORANGE, BLACK = (255, 128, 64), (0, 0, 0)


def muldiv(a, b, c):
    """The platform's MulDiv: a * b / c rounded half away from zero."""
    q = a * b
    return int(math.copysign((abs(q) + c // 2) // c, q))


def clock_text(local):
    return time.strftime("%Y/%m/%d %H:%M:%S JST", time.gmtime(local))


def title_time(local):
    return time.strftime("%H:%M:%S", time.gmtime(local))


def read_between(app, read):
    """read() with the program's local clock just before and after it."""
    before = app.local_now()
    value = read()
    return value, before, app.local_now()


def shows_second(text, before, after, fmt, grace=0.25):
    """True when text is fmt of a second the clock may show between the two
    readings: the one current at some moment in between, or the one before
    it while the new second's text is still on its way."""
    return text in {fmt(s) for s in range(int(before - grace), int(after) + 1)}


def test_first_start_without_a_settings_file(tkr):
    # Start right after a second's edge, so the window is up before the next
    # one: until then the clock display must be empty.
    for attempt in range(3):
        app = tkr(folder=f"first{attempt}", offset=clock.offset_for(30, one_khz=False))
        clock.wait_until_wall(math.floor(time.time()) + 1.02)
        app.start()
        t = app.texts()
        read_at = time.time()
        if math.floor(read_at) == math.floor(app.started_at):
            break
        app.kill()      # the start took too long to see the first moments
    else:
        pytest.fail("could not look at the window before its first second edge in three starts")

    assert t["text"] == "TKR"
    texts = {c["id"]: c["text"] for c in t["children"]}
    assert texts[ID_CLOCK] == ""
    assert {c["id"]: c["check"] for c in t["children"] if c["id"] in CHECK_BOXES} == dict.fromkeys(CHECK_BOXES, 1)

    d = app.dump()
    assert d["focus"]["id"] == ID_MINUTE
    wa, r = d["workarea"], d["rect"]
    assert abs((r["left"] + r["right"]) / 2 - (wa["left"] + wa["right"]) / 2) <= 1
    assert abs((r["top"] + r["bottom"]) / 2 - (wa["top"] + wa["bottom"]) / 2) <= 1
    assert wa["left"] <= r["left"] and r["right"] <= wa["right"] and wa["top"] <= r["top"] and r["bottom"] <= wa["bottom"]

    # From the first edge on the display shows the current second, and it
    # keeps following the clock; the title stays "TKR".
    wait_for(lambda: app.control_text(ID_CLOCK) != "", 5, what="the first clock text")
    seen = set()
    end = time.time() + 2.5
    while time.time() < end:
        text, before, after = read_between(app, lambda: app.control_text(ID_CLOCK))
        assert shows_second(text, before, after, clock_text), (text, clock_text(before))
        seen.add(text)
        time.sleep(0.15)
    assert len(seen) >= 2
    assert app.title() == "TKR"
    app.close("alt_f4")


def test_window_and_controls_follow_the_template(tkr):
    app = tkr().start()
    d = app.dump()
    assert d["probed"], "the inspector could not look inside the program"
    assert d["text"] == "TKR" and d["class"] == "#32770"
    # The platform adds WS_CLIPSIBLINGS and DS_3DLOOK to every dialog, and
    # the extended styles that its frame and keyboard handling need.
    assert d["style"] & ~(WS_CLIPSIBLINGS | DS_3DLOOK) == DIALOG_STYLE, hex(d["style"])
    assert not d["style"] & (WS_MAXIMIZEBOX | WS_THICKFRAME)
    assert d["exstyle"] & ~(WS_EX_DLGMODALFRAME | WS_EX_WINDOWEDGE | WS_EX_CONTROLPARENT) == DIALOG_EXSTYLE, hex(d["exstyle"])

    bu = d["base_units"]
    assert bu, "no dialog base units"
    assert (d["client"]["width"], d["client"]["height"]) == (muldiv(DIALOG_SIZE[0], bu["x"], 4),
                                                          muldiv(DIALOG_SIZE[1], bu["y"], 8))
    assert d["font"]["height"] == -12, d["font"]        # 9 points at 96 dots per inch

    # The same 32 x 32 icon serves as big and small icon.
    icons = d["icons"]
    assert icons["big"] and icons["small"]
    assert icons["big"]["handle"] == icons["small"]["handle"]
    assert (icons["big"]["width"], icons["big"]["height"]) == (32, 32)

    children = d["children"]
    assert [c["id"] for c in children] == [t[0] for t in TEMPLATE]      # template order = Tab order
    for c, (cid, cls, text, (x, y, cx, cy), style) in zip(children, TEMPLATE):
        where = f"control {cid} {text!r}"
        assert c["class"] == cls, where
        if cid != ID_CLOCK:        # the clock's text is the time by now
            assert c["text"] == text, where
        # The platform turns an edit's WS_BORDER into a client edge and gives
        # a sunken static a static edge; dialog children never notify.
        want_style, want_ex = style, WS_EX_NOPARENTNOTIFY
        if cls == "Edit" and style & WS_BORDER:
            want_style, want_ex = style & ~WS_BORDER, want_ex | WS_EX_CLIENTEDGE
        if cls == "Static" and style & SS_SUNKEN:
            want_ex |= WS_EX_STATICEDGE
        assert hex(c["style"]) == hex(want_style), where
        assert hex(c["exstyle"]) == hex(want_ex), where
        r = c["client_rect"]
        assert (r["left"], r["top"], r["width"], r["height"]) == (
            muldiv(x, bu["x"], 4), muldiv(y, bu["y"], 8), muldiv(cx, bu["x"], 4), muldiv(cy, bu["y"], 8)), where
        assert (c["dlu"]["x"], c["dlu"]["y"], c["dlu"]["cx"], c["dlu"]["cy"]) == (x, y, cx, cy), where
    app.close("close_button")


def test_clock_display_is_black_with_orange_digits(tkr, tmp_path):
    app = tkr().start()
    wait_for(lambda: app.control_text(ID_CLOCK) != "", 5, what="the clock text")
    clock_ctl = app.control(ID_CLOCK)
    r = clock_ctl["rect"]
    # Inside the sunken edge (one pixel each side on this platform).
    inner = (r["left"] + 2, r["top"] + 2, r["right"] - 2, r["bottom"] - 2)
    img = screen.grab(inner)
    screen.save_png(tmp_path / "clock.png", (r["left"], r["top"], r["right"], r["bottom"]))
    cols = dict(screen.colours(img))
    total = img.shape[0] * img.shape[1]
    assert cols.get(BLACK, 0) > total * 0.6, screen.colours(img)[:5]
    assert cols.get(ORANGE, 0) > 30, screen.colours(img)[:5]
    # Every other pixel is a blend of the two (the glyphs' smoothed edges).
    for (red, green, blue), n in cols.items():
        k = red / 255.0
        assert abs(green - 128 * k) <= 3 and abs(blue - 64 * k) <= 3, ((red, green, blue), n)
    # The digits sit in the middle: the orange pixels' centre is the display's.
    ys, xs = (img == ORANGE).all(axis=2).nonzero()
    assert abs(xs.mean() - img.shape[1] / 2) < img.shape[1] * 0.1
    assert abs(ys.mean() - img.shape[0] / 2) < img.shape[0] * 0.25

    # The rest of the window keeps the platform's dialog colours.
    d = app.first_dump
    cl = d["client"]
    group = app.control(-1, d)["rect"]
    face = screen.grab((cl["left"] + 2, group["bottom"] + 2, cl["left"] + 6, group["bottom"] + 4))
    assert len(screen.colours(face)) == 1
    assert screen.colours(face)[0][0] not in (BLACK, ORANGE)
    app.close("alt_x")


def test_minimised_title_follows_the_clock_and_restore_shows_tkr(tkr):
    app = tkr(offset=clock.offset_for(5, one_khz=True)).start()
    wait_for(lambda: app.control_text(ID_CLOCK) != "", 5, what="the clock text")

    # The minimise box, clicked where a user would click it.
    p = app.inspector.ask("hitpoint", hwnd=app.hwnd, code=HTMINBUTTON)
    assert "error" not in p, "the window shows no minimise box"
    before = app.local_now()
    app.click_at(p["x"], p["y"])
    wait_for(lambda: app.texts()["iconic"], 5, what="the window to be minimised")
    title, _, after = read_between(app, app.title)
    assert shows_second(title, before, after, title_time), title
    seen = set()
    end = time.time() + 2.5
    while time.time() < end:
        title, before, after = read_between(app, app.title)
        assert shows_second(title, before, after, title_time), (title, title_time(before))
        seen.add(title)
        time.sleep(0.15)
    assert len(seen) >= 2

    app.syscommand(SC_RESTORE)
    wait_for(lambda: not app.texts()["iconic"], 5, what="the window to be restored")
    for _ in range(8):      # over more than one second edge
        assert app.title() == "TKR"
        time.sleep(0.2)
    app.close("alt_f4")


def test_restore_command_with_low_bits_set_is_left_to_the_platform(tkr):
    # 0xF122 is not the restore command the program looks for: the platform
    # restores the window, and the title keeps the time until the next edge.
    app = tkr(offset=clock.offset_for(20, one_khz=False)).start()
    for attempt in range(3):
        app.syscommand(SC_MINIMIZE)
        wait_for(lambda: app.texts()["iconic"], 5, what="the window to be minimised")
        wait_for(lambda: ":" in app.title(), 5, what="the time in the title")
        clock.wait_until_wall(math.floor(time.time()) + 1.05)
        start = time.time()
        app.syscommand(0xF122)
        wait_for(lambda: not app.texts()["iconic"], 5, what="the window to be restored")
        title = app.title()
        if math.floor(time.time()) == math.floor(start):
            break       # restored and read within the second: no edge in between
    else:
        pytest.fail("could not restore and read the title within one second in three tries")
    assert title != "TKR" and ":" in title, title
    clock.wait_until_wall(math.floor(time.time()) + 1.3)
    assert app.title() == "TKR"
    app.close("alt_f4")
