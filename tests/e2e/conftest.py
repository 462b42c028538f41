"""Fixtures for the end-to-end tests of tkr.exe under Wine.

They run inside tools/testenv.sh, which provides DISPLAY (Xvfb), PULSE_SERVER
and TKR_SINK (a null sink whose monitor we record) and WINEPREFIX. The paths
of the program and of our inspector come in TKR_EXE and TKR_INSPECTOR.

    def test_something(tkr):          # a factory
        app = tkr(folder="表", offset=clock.offset_for(50, one_khz=True), ini=b"...")
        app.start()
        ...
        app.close("alt_f4")

Every program a test started is killed at its end if it still runs.
"""

import json
import os
import pathlib
import subprocess

import pytest

from pytkr import inspector as inspector_mod
from pytkr.app import Tkr
from pytkr.recorder import Recorder


def _path_from_env(name):
    value = os.environ.get(name)
    if not value:
        pytest.skip(f"{name} is not set (run through ctest in the Windows build)")
    p = pathlib.Path(value)
    assert p.is_file(), f"{name}={value} does not exist"
    return p


@pytest.fixture(scope="session")
def test_env():
    for name in ("DISPLAY", "WINEPREFIX"):
        if not os.environ.get(name):
            pytest.skip(f"{name} is not set: run inside tools/testenv.sh")
    # No window manager runs on the test display, so Wine draws the window
    # frames itself: that gives the window a caption with a close box to click.
    subprocess.run(["wine", "reg", "add", r"HKCU\Software\Wine\X11 Driver", "/v", "Decorated",
                    "/d", "N", "/f"], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return os.environ


@pytest.fixture(scope="session")
def japanese(test_env, tmp_path_factory):
    """Environment for a Japanese Wine process (ANSI code page 932): a
    ja_JP.UTF-8 locale compiled into a folder of our own (Debian's locales
    package has its sources), so UTF-8 file names still work."""
    where = tmp_path_factory.mktemp("locale")
    r = subprocess.run(["localedef", "-i", "ja_JP", "-f", "UTF-8", str(where / "ja_JP.UTF-8")],
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    assert (where / "ja_JP.UTF-8" / "LC_CTYPE").exists(), r.stdout.decode(errors="replace")
    env = {"LOCPATH": str(where), "LC_ALL": "ja_JP.UTF-8"}
    now = subprocess.run(["wine", str(_path_from_env("TKR_INSPECTOR")), "now"], env=dict(os.environ, **env),
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, check=True).stdout
    assert json.loads(now)["acp"] == 932, now
    return env


@pytest.fixture(scope="session")
def tkr_exe():
    return _path_from_env("TKR_EXE")


@pytest.fixture(scope="session")
def inspector(test_env):
    ins = inspector_mod.Inspector(_path_from_env("TKR_INSPECTOR"))
    yield ins
    ins.close()


@pytest.fixture
def tkr(tkr_exe, inspector, tmp_path):
    """Factory: tkr(folder="name", offset=seconds, ini=bytes, winedebug=None,
    env=None) makes a fresh copy of tkr.exe in tmp_path/folder (with tkr.ini
    when ini is given) and returns a Tkr, not yet started (see pytkr.app)."""
    made = []

    def make(folder="tkr", offset=None, ini=None, winedebug=None, env=None):
        app = Tkr(tkr_exe, tmp_path / folder, inspector, offset=offset, logdir=tmp_path,
                  winedebug=winedebug, env=env)
        if ini is not None:
            app.ini.write_bytes(ini)
        made.append(app)
        return app

    yield make
    for app in made:
        app.kill()


@pytest.fixture
def recorder(test_env, tmp_path):
    """Factory: recorder() returns a started Recorder of the sink monitor."""
    made = []

    def make(name="sink.raw"):
        r = Recorder(tmp_path / name).start()
        made.append(r)
        return r

    yield make
    for r in made:
        r.stop()
