"""The program under Wine as a Linux process sees it: its paths and its window."""
import os
import subprocess
import time

TITLE = "TKR"


def win_path(path):
    """The Wine (DOS) path of a Linux path: drive Z: is the Linux root."""
    return "Z:" + os.path.abspath(str(path)).replace("/", "\\")


# The end-to-end tests wait for the window through our inspector instead
# (pytkr.app): they need its handle. The bench asks the X server, so that
# no Wine process of its own joins the prefix's processes whose start-up
# and CPU it measures.
def window_shown():
    """A visible top-level window titled TKR exists on the display."""
    r = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % TITLE], capture_output=True)
    return r.returncode == 0 and bool(r.stdout.strip())


def wait_window(timeout=90.0):
    """Seconds until a visible top-level window titled TKR exists, or None."""
    t0 = time.time()
    while time.time() - t0 < timeout:
        if window_shown():
            return time.time() - t0
        time.sleep(0.02)
    return None
