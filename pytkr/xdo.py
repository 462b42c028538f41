"""Real input through the X server (xdotool's XTEST events): Wine turns them
into the same key and mouse messages a user's hardware would give."""

import subprocess


def xdotool(*args):
    subprocess.run(["xdotool", *map(str, args)], check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=30)


def focus(xwindow):
    """Gives the X keyboard focus to a window. There is no window manager on
    the test display, so nothing else would."""
    xdotool("windowfocus", "--sync", xwindow)


def key(*keys, delay_ms=30):
    """Presses and releases each key (xdotool names: "alt+x", "Return", "F1")."""
    xdotool("key", "--delay", delay_ms, *keys)


def key_down(k):
    xdotool("keydown", k)


def key_up(k):
    xdotool("keyup", k)


def type_text(text, delay_ms=30):
    xdotool("type", "--delay", delay_ms, text)


# No --sync on mousemove: it waits for the pointer to move and hangs when it
# is already there. The X server keeps the order of the move and the click.
def click(x, y, button=1):
    xdotool("mousemove", x, y, "click", button)


def move(x, y):
    xdotool("mousemove", x, y)
