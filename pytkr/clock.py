"""Where the program's local clock stands. Wine's local time follows the TZ
of the process, and a POSIX TZ may carry an offset to the second, so a run
can put the clock in the minute and at the second it needs instead of
waiting for them; and waiting for a local or wall-clock time."""
import time

from .rule import one_khz_minute

BASE = 9 * 3600   # start from the Japanese offset; the rest is chosen per run


def tz_of(offset):
    """The POSIX TZ whose local time is UTC + offset seconds (|offset| < 24 h),
    e.g. "TKR-9:04" or "TKR-9:04:05"."""
    h, rest = divmod(abs(int(offset)), 3600)
    m, s = divmod(rest, 60)
    # POSIX counts the other way: "XXX-9" is nine hours east of UTC.
    sign = "-" if offset >= 0 else "+"
    return "TKR%s%d:%02d" % (sign, h, m) + (":%02d" % s if s else "")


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


def tz_across_khz_change(start, duration):
    """(TZ, offset in minutes): UTC plus 9 h and some whole minutes, putting
    the middle of a run from `start` (epoch s) for `duration` s at the change
    from a 1 kHz minute (*4) to a plain one (*5), so the run holds both, and
    a minute notice between them."""
    mid = start + duration / 2.0
    extra = int(round(((300 - mid) % 600) / 60.0)) % 10
    minutes = BASE // 60 + extra
    return tz_of(minutes * 60), minutes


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
