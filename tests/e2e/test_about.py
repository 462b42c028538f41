"""The About box: the last entry of the system menu and the About system
command (whatever its four low bits) open it, centred over the main window or
in the work area while that is minimised; each of its routes closes it; while
it is open the main window takes no input, keys typed there are not logged
and the signal goes on."""

import pytest

from pytkr import analysis, clock, switches, xdo
from pytkr.app import HTCLOSE, ID_CLOCK, SC_MINIMIZE, SC_RESTORE, wait_for
from keys_support import (SENTINEL_BYTE, clock_text_of, clock_texts_advance, key_bytes, keys_to,
                          owned_by, press_and_sentinel, shown_log, wait_none_owned, wait_owned)

ABOUT_ENTRY = "TKRのﾊﾞｰｼﾞｮﾝ情報(&A)..."
ABOUT_CAPTION = "ﾊﾞｰｼﾞｮﾝ情報"
IDM_ABOUTBOX = 0x0010
CLOCKCHECK_ENTRY = "PC時計のﾁｪｯｸ(&T)..."
IDM_CLOCKCHECK = 0x0020
IDOK = 1


def open_about(app, how):
    """Opens the box from the system menu ("menu") or by posting the system
    command how; returns its window."""
    if how == "menu":
        app.keys("alt+space")
        wait_for(app.system_menu_open, 10, what="the system menu to open")
        # From the first entry, Up wraps round to the last one (the clock
        # check); the About entry is the one above it.
        app.keys("Up", "Up", "Return")
    else:
        app.syscommand(how)
    return app.inspector.window(hwnd=wait_owned(app, app.hwnd, what="the About box")["hwnd"])


def close_about(app, box, route):
    if route == "ok_click":
        r = next(c for c in box["children"] if c["id"] == IDOK)["rect"]
        xdo.focus(box["xwindow"])
        xdo.click((r["left"] + r["right"]) // 2, (r["top"] + r["bottom"]) // 2)
    elif route == "close_box":
        p = app.inspector.ask("hitpoint", hwnd=box["hwnd"], code=HTCLOSE)
        assert "error" not in p, "the About box shows no close box"
        xdo.focus(box["xwindow"])
        xdo.click(p["x"], p["y"])
    else:
        keys_to(app, box["hwnd"], {"enter": "Return", "escape": "Escape", "alt_f4": "alt+F4"}[route])
    wait_none_owned(app, app.hwnd, what=f"{route} to close the About box")


def centre(r):
    return (r["left"] + r["right"]) / 2, (r["top"] + r["bottom"]) / 2


def assert_centred_over(inner, outer):
    (ix, iy), (ox, oy) = centre(inner), centre(outer)
    assert abs(ix - ox) <= 1 and abs(iy - oy) <= 1, (inner, outer)


def test_system_menu_ends_with_a_separator_the_about_entry_and_the_clock_check(tkr):
    app = tkr().start()
    items = app.dump()["sysmenu"]["items"]
    assert items[-3]["separator"], items
    assert (items[-2]["id"], items[-2]["text"], items[-2]["separator"]) == (IDM_ABOUTBOX, ABOUT_ENTRY, False)
    assert (items[-1]["id"], items[-1]["text"]) == (IDM_CLOCKCHECK, CLOCKCHECK_ENTRY)
    assert [i["id"] for i in items].count(IDM_ABOUTBOX) == 1
    app.close("alt_f4")


@pytest.mark.parametrize("opened_by, closed_by", [
    ("menu", "ok_click"),
    (0x0011, "enter"),
    (IDM_ABOUTBOX, "escape"),
    (0x001F, "close_box"),
    ("menu", "alt_f4"),
])
def test_about_box_opens_over_the_main_window_and_closes(tkr, opened_by, closed_by):
    app = tkr().start()
    main = app.dump()
    box = open_about(app, opened_by)
    assert box["class"] == "#32770" and box["text"] == ABOUT_CAPTION
    assert box["owner"] == app.hwnd
    assert_centred_over(box["rect"], main["rect"])
    assert box["focus"]["id"] == IDOK
    assert not app.texts()["enabled"], "the main window takes input under the About box"

    # Keys that do not end the box go to it, not into the log.
    keys_to(app, box["hwnd"], "a", "b", "F1", "1", "Num_Lock", "Num_Lock")
    assert [w["hwnd"] for w in owned_by(app, app.hwnd)] == [box["hwnd"]]
    close_about(app, box, closed_by)

    assert app.running() and app.texts()["enabled"]
    press_and_sentinel(app, "z")
    assert key_bytes(shown_log(app)) == b"Z" + SENTINEL_BYTE
    app.close("alt_f4")


def test_about_box_opened_while_minimised_sits_in_the_middle_of_the_work_area(tkr):
    app = tkr().start()
    app.syscommand(SC_MINIMIZE)
    wait_for(lambda: app.texts()["iconic"], 5, what="the window to be minimised")
    box = open_about(app, IDM_ABOUTBOX)
    assert box["visible"]
    assert_centred_over(box["rect"], box["workarea"])
    close_about(app, box, "escape")
    app.syscommand(SC_RESTORE)
    wait_for(lambda: not app.texts()["iconic"], 5, what="the window to be restored")
    app.close("alt_f4")


def test_signal_goes_on_while_the_about_box_is_open(tkr, recorder):
    # Seconds 20 onwards of a minute without the 1 kHz tone: a plain tick each second.
    offset = clock.offset_for(20, one_khz=False, lead=3.0)
    app = tkr(offset=offset).start()
    wait_for(lambda: app.control_text(ID_CLOCK), 5, what="the first clock text")
    box = open_about(app, 0x0011)
    rec = recorder()
    first = int(app.local_now()) + 1
    seen = clock_texts_advance(app, 3.6)
    title = app.title()
    last = int(app.local_now()) - 1
    rec.stop()
    assert owned_by(app, app.hwnd), "the About box closed by itself"
    close_about(app, box, "escape")

    assert title == "TKR"
    assert len(seen) >= 3, seen
    assert set(seen) <= {clock_text_of(s) for s in range(first - 2, last + 2)}, seen
    assert last - first >= 1 and (last + 1) % 60 < 59, "the recording left the seconds planned for it"
    tl = analysis.timeline(rec.samples(), rec.t0, offset, first, last)
    want = switches.expected(range(first, last + 1), switches.SwitchLog(switches.ALL_ON), offset)
    assert set(want) <= {s.local for s in tl.seconds}, "the recording does not cover every second wanted"
    assert switches.mismatches(tl, want) == []
    assert set(want.values()) == {"SEC"}
    app.close("alt_f4")
