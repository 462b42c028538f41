"""The program's local clock in a test: the offset that puts it where the
test needs it (pytkr.clock, shared with the bench) and waiting for a local
or wall-clock time."""

import time

from pytkr.clock import BASE, offset_for, tz_of  # noqa: F401


def local_of(wall, offset):
    """Local clock (seconds since the epoch, as a UTC-based count) at a wall time."""
    return wall + offset


def wall_of(local, offset):
    return local - offset


def wait_until_wall(t):
    while True:
        d = t - time.time()
        if d <= 0:
            return
        time.sleep(min(d, 0.05))


def wait_until_local(local, offset):
    wait_until_wall(wall_of(local, offset))
