"""What TKR plays, recorded at the sound sink: every second carries exactly
the marker that the switches set at its edge call for, a click changes the
marker from the next second on, and closing silences a playing sound.

Each recording runs past a minute's end, with the local clock put where the
test needs it by the time zone, and the switches clicked half-way through
chosen seconds."""

import time

import pytest

from pytkr import analysis, clock, ini, rule, switches
from pytkr.app import WATCH_STREAM


NAMES = ("minute", "second", "khz", "dut1")


def run_script(app, recorder, offset, first_local, last_local, clicks):
    """Records from before the start until last_local, clicking the named
    switches at the local times in clicks [(local time, name), ...]. Returns
    the timeline of first_local..last_local and the switch log."""
    rec = recorder()
    app.start()
    assert app.local_now() < first_local, "the program started too late for the first second wanted"
    c = app.checks()
    log = switches.SwitchLog({n: bool(c[switches.BOX[n]]) for n in NAMES})
    for local, name in clicks:
        clock.wait_until_local(local, offset)
        switches.toggle(app, log, name)
    clock.wait_until_local(last_local + 1.6, offset)
    rec.stop()
    c = app.checks()
    print("output:", app.output_stats())
    app.close("alt_f4")
    # Every click was taken.
    assert {n: bool(c[switches.BOX[n]]) for n in NAMES} == log.changes[-1][2]
    tl = analysis.timeline(rec.samples(), rec.t0, offset, first_local, last_local, rate=rec.rate)
    # Every marker on its second's edge, but in the second after the window
    # appeared: the output may have opened too shortly before that edge to
    # write its marker ahead (the tick then starts it).
    analysis.check_on_edge(tl, int(app.shown_at + offset) + 2, app.underflows(), offset)
    return tl, log


def check(tl, log, offset, first_local, last_local, window):
    want = switches.expected(range(first_local, last_local + 1), log, offset, window)
    recorded = {s.local for s in tl.seconds}
    assert set(want) <= recorded, "the recording does not cover every second wanted"
    assert switches.mismatches(tl, want) == []
    return want


def test_all_on_then_switches_off_one_by_one_across_a_1khz_minute(tkr, recorder):
    # From second 55 of a minute *9 into the next (1 kHz) minute: the DUT1
    # box goes off inside the DUT1 window, the 1 kHz box at second 15, the
    # minute notice at second 30; the minute after shows all three off.
    now = time.time()
    offset = clock.offset_for(55, minute_digit=9, lead=3.0, now=now)
    first = int(now + 3.0) + offset
    minute_edge = first + 5
    last = minute_edge + 64
    dut1 = 3
    app = tkr(offset=offset, ini=ini.switches(DUT1=dut1), winedebug=WATCH_STREAM)
    clicks = [(minute_edge + 2.5, "dut1"), (minute_edge + 15.5, "khz"), (minute_edge + 30.5, "minute")]
    tl, log = run_script(app, recorder, offset, first, last, clicks)
    want = check(tl, log, offset, first, last, rule.dut1_window(dut1))
    # The script really met the cases it is for.
    assert want[minute_edge - 1] == "MIN"
    assert [want[minute_edge + s] for s in (1, 2, 3, 4)] == ["1KDUT1", "1KDUT1", "1KSEC", "1KSEC"]
    assert want[minute_edge + 16] == "SEC" and want[minute_edge + 59] == "SEC"
    assert [want[minute_edge + 60 + s] for s in (1, 2, 3)] == ["SEC"] * 3


def test_second_signal_off_leaves_only_the_minute_notice(tkr, recorder):
    # DUT1 -2 marks seconds 8 and 9. From second 55 of a minute *4 (1 kHz)
    # into a plain one; the second signal goes off at second 20.
    now = time.time()
    offset = clock.offset_for(55, minute_digit=4, lead=3.0, now=now)
    first = int(now + 3.0) + offset
    minute_edge = first + 5
    last = minute_edge + 61
    app = tkr(offset=offset, ini=ini.switches(DUT1=-2), winedebug=WATCH_STREAM)
    tl, log = run_script(app, recorder, offset, first, last, [(minute_edge + 20.5, "second")])
    want = check(tl, log, offset, first, last, rule.dut1_window(-2))
    assert want[minute_edge - 2] == "1KSEC" and want[minute_edge - 1] == "MIN"
    assert [want[minute_edge + s] for s in (7, 8, 9, 10)] == ["SEC", "DUT1", "DUT1", "SEC"]
    assert want[minute_edge + 21] is None and want[minute_edge + 59] == "MIN"
    assert want[minute_edge + 60] is None


@pytest.mark.parametrize("route", ["close_button", "ok"])
def test_closing_cuts_a_playing_1khz_tone(tkr, recorder, route):
    # A 1 kHz minute without a DUT1 value: seconds 1 to 9 keep the plain
    # marker although the DUT1 box is on. The window is closed 300 ms into
    # second 7, while its 1 kHz tone plays.
    now = time.time()
    offset = clock.offset_for(0, one_khz=True, lead=2.5, now=now)
    minute_edge = int(now + 2.5) + offset
    rec = recorder()
    app = tkr(offset=offset).start()
    clock.wait_until_local(minute_edge + 7.3, offset)
    asked = time.time()
    app.close(route)
    ended = time.time()
    time.sleep(1.5)
    rec.stop()

    x = rec.samples()
    tl = analysis.timeline(x, rec.t0, offset, minute_edge + 1)
    kinds = {s.local - minute_edge: s.kind for s in tl.seconds}
    assert [kinds[s] for s in range(1, 7)] == ["1KSEC"] * 6, kinds
    last = tl.by_local()[minute_edge + 7].marker
    assert last is not None and last.first_tone == 1600, kinds
    # No marker after the close.
    after = {s: k for s, k in kinds.items() if s > 7 and k is not None}
    assert after == {}, f"markers after the window was closed in second 7: {after}"
    # The 1 kHz tone of second 7 began, then stopped when the window closed,
    # long before its own end at 960 ms; the sink stayed silent afterwards.
    e = analysis.Envelopes.of(x)
    on = e.e1000 > analysis.PRESENT * last.amplitude
    on[: last.onset] = False
    assert on.any(), "second 7 has no 1 kHz tone"
    stop = on.nonzero()[0].max()
    stop_wall = rec.t0 + stop / analysis.FS
    played = (stop - last.onset) / analysis.FS
    assert stop_wall >= asked - 0.05
    assert played < 0.96 - 0.25, f"the tone of second 7 played {played:.2f} s, closed after {asked - rec.t0 - last.onset / analysis.FS:.2f} s"
    assert stop_wall <= ended + 0.25
    assert analysis.quiet(e, stop + int(0.03 * analysis.FS), len(x))
