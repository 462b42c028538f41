"""Choosing where the program's local clock stands. Wine's local time follows
the TZ of the process, and a POSIX TZ may carry an offset to the second, so a
test can put the clock in the minute and at the second it needs instead of
waiting for them."""

import time

BASE = 9 * 3600   # start from the Japanese offset; the rest is chosen per test


def tz_of(offset):
    """The POSIX TZ whose local time is UTC + offset seconds (|offset| < 24 h)."""
    h, rest = divmod(abs(int(offset)), 3600)
    m, s = divmod(rest, 60)
    # POSIX counts the other way: "XXX-9" is nine hours east of UTC.
    sign = "-" if offset >= 0 else "+"
    return f"TKR{sign}{h:02d}:{m:02d}:{s:02d}"


def one_khz_minute(minute):
    """Minutes whose last digit is 0 to 4 carry the 1 kHz tone."""
    return minute % 10 <= 4


def offset_for(second, one_khz=None, minute_digit=None, lead=3.0, now=None):
    """An offset (seconds) that puts the local clock, lead seconds from now
    (wall-clock time now), at the given second of a minute that is
    (one_khz=True) or is not (False) a 1 kHz minute, or whose last digit is
    minute_digit. The wall clock's fraction of a second is kept: the local
    time int(now + lead) + offset is that second."""
    now = time.time() if now is None else now
    at = int(now + lead)
    for delta in range(3600):
        local = at + BASE + delta
        minute = (local // 60) % 60
        if local % 60 != second:
            continue
        if one_khz is not None and one_khz_minute(minute) != one_khz:
            continue
        if minute_digit is not None and minute % 10 != minute_digit:
            continue
        return BASE + delta
    raise AssertionError("no such minute within an hour")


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
