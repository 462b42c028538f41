"""What a recording should hold: the marker of every second for the switches
that were set at its edge, and the comparison with what was recorded.

The switches are named by their check boxes: minute (1002, minute notice),
second (1006, second signal), khz (1007, 1 kHz modulation), dut1 (1008)."""

import time

from .app import ID_1KHZ, ID_DUT1, ID_MINUTE, ID_SECOND
from .rule import marker

BOX = {"minute": ID_MINUTE, "second": ID_SECOND, "khz": ID_1KHZ, "dut1": ID_DUT1}
ALL_ON = {"minute": True, "second": True, "khz": True, "dut1": True}
AMBIGUOUS = "either"


class SwitchLog:
    """The switch states over time: the state at the start, then each change
    with the wall-clock times just before and just after it was made."""

    def __init__(self, switches):
        self.changes = [(float("-inf"), float("-inf"), dict(switches))]

    def change(self, before, after, **new):
        state = dict(self.changes[-1][2], **new)
        self.changes.append((before, after, state))

    def at(self, wall, margin=0.1):
        """The state in force at wall time, or AMBIGUOUS when a change was
        being made within margin seconds of it."""
        state = self.changes[0][2]
        for before, after, s in self.changes[1:]:
            if before - margin <= wall <= after + margin:
                return AMBIGUOUS
            if after < wall:
                state = s
        return state


def expected(seconds, log, offset, window=None):
    """{local second: expected marker (or AMBIGUOUS)} for the local seconds."""
    out = {}
    for local in seconds:
        state = log.at(local - offset)
        out[local] = AMBIGUOUS if state == AMBIGUOUS else marker(local, state, window)
    return out


def mismatches(timeline, want):
    """Lines describing every second whose recorded marker differs from the
    expected one (empty when all agree)."""
    got = timeline.by_local()
    lines = []
    for local, kind in sorted(want.items()):
        if kind == AMBIGUOUS:
            continue
        s = got.get(local)
        if s is None:
            lines.append(f"{_hms(local)}: not in the recording")
        elif s.kind != kind:
            detail = ""
            if s.marker is not None:
                m = s.marker
                detail = (f" (tick {m.tick_ms:.1f} ms, tone {m.tone_start_ms}-{m.tone_end_ms} ms, "
                          f"coverage {m.tone_coverage:.2f}, {'; '.join(m.problems)})")
            lines.append(f"{_hms(local)}: expected {kind}, recorded {s.kind}{detail}")
    return lines


def _hms(local):
    return time.strftime("%H:%M:%S", time.gmtime(local))


def toggle(app, log, name):
    """Clicks the check box of switch name and records the change."""
    before = time.time()
    app.click_control(BOX[name], app.first_dump)
    after = time.time()
    new = not log.changes[-1][2][name]
    log.change(before, after, **{name: new})
    return new
