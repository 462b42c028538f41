"""tkr.ini beside the executable: written by every closing route, read at the
next start, left alone by the OK route, its DUT1 line never touched, in any
folder."""

import os
import pathlib
import pytest

from harness import ini
from harness.app import (ID_1KHZ, ID_DUT1, ID_MINUTE, ID_SECOND, ROUTES, wait_for)

KEY_ORDER = ["0min", "1khz", "Second", "MoreJJY"]
KEY_OF = {ID_MINUTE: "0min", ID_1KHZ: "1khz", ID_SECOND: "Second", ID_DUT1: "MoreJJY"}


def boxes_from(values):
    """{check box id: 0/1} for the key values of the file."""
    return {box: int(values[key] == "1") for box, key in KEY_OF.items()}


def click_box(app, box):
    was = app.checks()[box]
    app.click_control(box, app.first_dump)
    wait_for(lambda: app.checks()[box] != was, 5, what=f"box {box} to change")


@pytest.mark.parametrize("route", ROUTES)
def test_each_closing_route_writes_the_four_switches(tkr, route):
    app = tkr().start()
    assert app.read_ini() is None
    click_box(app, ID_1KHZ)
    app.close(route)
    got = ini.parse(app.read_ini())
    assert list(got) == ["Sound"]
    assert got["Sound"] == [("0min", "1"), ("1khz", "0"), ("Second", "1"), ("MoreJJY", "1")]


def test_changed_boxes_survive_a_restart(tkr):
    app = tkr(folder="a").start()
    click_box(app, ID_SECOND)
    app.keys("alt+p")          # the minute notice box by its access letter
    wait_for(lambda: app.checks()[ID_MINUTE] == 0, 5, what="Alt+P to clear box 1002")
    assert app.checks() == {ID_MINUTE: 0, ID_SECOND: 0, ID_1KHZ: 1, ID_DUT1: 1}
    app.close("alt_f4")
    assert ini.sound(app.read_ini()) == {"0min": "0", "1khz": "1", "Second": "0", "MoreJJY": "1"}

    again = tkr(folder="a").start()
    assert again.checks() == {ID_MINUTE: 0, ID_SECOND: 0, ID_1KHZ: 1, ID_DUT1: 1}
    again.keys("alt+k", "alt+m")
    wait_for(lambda: again.checks() == {ID_MINUTE: 0, ID_SECOND: 0, ID_1KHZ: 0, ID_DUT1: 0}, 5,
             what="Alt+K and Alt+M to clear boxes 1007 and 1008")
    again.close("close_button")
    assert ini.sound(again.read_ini()) == dict.fromkeys(KEY_ORDER, "0")


HAND_WRITTEN = (b"; written by hand\r\n[Sound]\r\nDUT1=-2\r\n0min=1\r\n1khz=0\r\n"
                b"Second=1\r\nMoreJJY=0\r\n")


def test_ok_route_leaves_the_file_as_it_was(tkr):
    app = tkr(ini=HAND_WRITTEN)
    os.utime(app.ini, (1_000_000_000, 1_000_000_000))
    app.start()
    assert app.checks() == {ID_MINUTE: 1, ID_SECOND: 1, ID_1KHZ: 0, ID_DUT1: 0}
    click_box(app, ID_MINUTE)
    app.keys("Tab")                          # the focus on a check box, but another one
    app.close("ok")
    assert app.ini.read_bytes() == HAND_WRITTEN
    assert app.ini.stat().st_mtime == 1_000_000_000


def test_hand_written_dut1_line_survives_shutdowns(tkr):
    app = tkr(ini=HAND_WRITTEN).start()
    click_box(app, ID_DUT1)
    app.close("alt_x")
    after = ini.parse(app.read_ini())["Sound"]
    assert after.count(("DUT1", "-2")) == 1
    assert [k for k, _ in after].count("DUT1") == 1
    assert dict(after) == {"DUT1": "-2", "0min": "1", "1khz": "0", "Second": "1", "MoreJJY": "1"}
    assert b"; written by hand" in app.read_ini()

    again = tkr(folder=app.folder.name).start()
    assert again.checks() == {ID_MINUTE: 1, ID_SECOND: 1, ID_1KHZ: 0, ID_DUT1: 1}
    again.close("alt_f4")
    assert ("DUT1", "-2") in ini.parse(again.read_ini())["Sound"]


@pytest.mark.parametrize("folder, japanese_locale", [
    ("表", True),        # in code page 932 its second byte is a backslash
    ("😀 ж", True),      # outside code page 932
    ("表ж", False),      # outside the default code page 1252
    ("L" * 120, False),  # twice over: the exe's path passes 260 characters
], ids=["dbcs-backslash", "outside-932", "outside-1252", "over-260"])
def test_settings_live_beside_the_exe_in_any_folder(tkr, folder, japanese_locale, japanese, tmp_path):
    env = japanese if japanese_locale else None
    app = tkr(folder=f"{folder}/{folder}", ini=b"[Sound]\r\nSecond=0\r\n1khz=0\r\n", env=env)
    app.start()
    # Read from beside the exe: the two keys it holds, the rest by default.
    assert app.checks() == {ID_MINUTE: 1, ID_SECOND: 0, ID_1KHZ: 0, ID_DUT1: 1}
    click_box(app, ID_DUT1)
    wine_dir = pathlib.Path(os.environ["WINEPREFIX"]) / "drive_c" / "windows"
    stray_before = (wine_dir / "tkr.ini").exists()
    app.close("alt_f4")
    assert ini.sound(app.read_ini()) == {"Second": "0", "1khz": "0", "0min": "1", "MoreJJY": "0"}
    # Nowhere else: not in the parent folder, the working folder or Windows'.
    found = sorted(p.relative_to(tmp_path) for p in tmp_path.rglob("tkr.ini"))
    assert found == [app.ini.relative_to(tmp_path)]
    assert (wine_dir / "tkr.ini").exists() == stray_before


def test_session_end_writes_the_four_switches(tkr):
    # Log-off and shut-down end the program without any close route; Wine's
    # wineboot sends the session-end messages to every window.
    import subprocess
    app = tkr().start()
    click_box(app, ID_SECOND)
    subprocess.run(["wineboot", "--end-session"], check=True, timeout=60,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wait_for(lambda: app.read_ini() is not None, 10, what="tkr.ini after the session end")
    assert ini.sound(app.read_ini()) == {"0min": "1", "1khz": "1", "Second": "0", "MoreJJY": "1"}


def test_two_instances_share_the_file_and_the_last_close_wins(tkr):
    # A second copy beside the first reads and writes the same tkr.ini (the
    # file's name does not follow the exe's); its own name tells its window apart.
    text = b"; mine\r\n[Sound]\r\nDUT1=-3\r\n[Other]\r\nx = 1\r\n"
    first = tkr(ini=text)
    second = tkr()
    second.exe = second.folder / "tkr2.exe"
    second.exe.write_bytes(first.exe.read_bytes())
    first.start()
    click_box(first, ID_DUT1)
    second.start()          # over the first, where the clicks land
    assert first.hwnd != second.hwnd and second.checks()[ID_DUT1] == 1
    click_box(second, ID_SECOND)
    first.close("sc_close")  # sent to its window: the keyboard is the second's
    assert ini.sound(first.read_ini())["MoreJJY"] == "0"
    second.close("alt_f4")
    after = second.read_ini()
    # The second's switches, written last; the user's lines as they were.
    assert ini.sound(after) == {"DUT1": "-3", "0min": "1", "1khz": "1", "Second": "0", "MoreJJY": "1"}
    assert after.startswith(b"; mine\r\n[Sound]\r\nDUT1=-3\r\n") and after.endswith(b"[Other]\r\nx = 1\r\n")
    assert after.count(b"MoreJJY") == 1 and not list(first.folder.glob("*.tmp"))
