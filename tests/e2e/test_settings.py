"""tkr.ini beside the executable: written by every closing route, read at the
next start, left alone by the OK route, its DUT1 line never touched, in any
folder."""

import os
import pathlib
import pytest

from pytkr import ini
from pytkr.app import (ID_1KHZ, ID_DUT1, ID_MINUTE, ID_SECOND, ROUTES, wait_for)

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


SESSION_ENDS = b'OutputDebugStringA "TKR: the session ends (flags 0x'
WM_QUERYENDSESSION, WM_ENDSESSION, ENDSESSION_CLOSEAPP = 0x0011, 0x0016, 0x00000001


def end_session():
    # Wine's wineboot sends the session-end messages to every window of the
    # prefix, then ends every process that is still there.
    import subprocess
    subprocess.run(["wineboot", "--end-session"], check=True, timeout=60,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def test_session_end_writes_the_four_switches(tkr):
    # Log-off and shut-down end the program without any close route.
    app = tkr(winedebug="+debugstr").start()
    click_box(app, ID_SECOND)
    end_session()
    wait_for(lambda: app.read_ini() is not None, 10, what="tkr.ini after the session end")
    assert ini.sound(app.read_ini()) == {"0min": "1", "1khz": "1", "Second": "0", "MoreJJY": "1"}
    assert app.wait_exit() == 0
    assert SESSION_ENDS + b'00000000): switches saved, closing' in app.stderr()


def test_restart_manager_close_saves_and_ends_the_run(tkr):
    # The Restart Manager asks a program to close with ENDSESSION_CLOSEAPP
    # and waits for it to go: the switches are written and no window stays.
    app = tkr(winedebug="+debugstr").start()
    click_box(app, ID_1KHZ)
    app.inspector.send(app.hwnd, WM_QUERYENDSESSION, 0, ENDSESSION_CLOSEAPP, wait=True)
    app.inspector.send(app.hwnd, WM_ENDSESSION, 1, ENDSESSION_CLOSEAPP, wait=True)
    assert app.wait_exit() == 0
    assert ini.sound(app.read_ini()) == {"0min": "1", "1khz": "0", "Second": "1", "MoreJJY": "1"}
    assert SESSION_ENDS + b'00000001): switches saved, closing' in app.stderr()


def test_a_session_end_does_not_end_a_run_that_goes_on(tkr):
    # WM_ENDSESSION with FALSE: the session goes on, and so does the run.
    app = tkr().start()
    app.inspector.send(app.hwnd, WM_ENDSESSION, 0, 0, wait=True)
    assert app.running() and app.read_ini() is None
    app.close("alt_f4")


def test_a_start_cut_short_by_a_session_end_says_so(tkr):
    # Another run's session end in the same prefix ends every program there
    # with exit code 0, one that is still starting too: the trace says why.
    import time
    app = tkr(winedebug="+debugstr")
    try:
        app.start(timeout=0.01)
    except AssertionError:
        pass  # no window yet: the point of the test
    end_deadline = time.time() + 20
    while app.running() and time.time() < end_deadline:
        end_session()
        time.sleep(0.2)
    assert app.wait_exit() == 0
    assert SESSION_ENDS in app.stderr()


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


def test_a_main_window_that_cannot_be_made_says_why(tkr):
    # The dialog's creation made to fail (its import turned into one that
    # gives no window): nothing is shown, nothing written, and the trace
    # says why the run ended at once.
    import subprocess
    from pytkr import exe
    app = tkr()
    app.exe.write_bytes(exe.import_as(app.exe.read_bytes(), b"CreateDialogIndirectParamW", b"GetParent"))
    env = dict(os.environ, WINEDEBUG="+debugstr")
    run = subprocess.run(["wine", str(app.exe)], env=env, capture_output=True, timeout=60)
    assert run.returncode == 0
    assert b'OutputDebugStringA "TKR: the main window could not be created (error ' in run.stderr
    assert app.read_ini() is None
