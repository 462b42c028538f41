"""The real tkr.exe under Wine: the real multimedia timer, the real WAVE
resources and the real sndPlaySoundA, against the real clock.

Runs inside tools/testenv.sh (DISPLAY, PULSE_SERVER, TKR_SINK, WINEPREFIX);
TKR_EXE names the built program. The local clock is put (by a POSIX TZ with
an offset to the second) at second 55 of a minute ending in 9, with DUT1 57
in tkr.ini, so about nine seconds hold all five sounds:

    56, 57  lengthened tick      (second in the DUT1 window 1..57)
    58      plain tick
    59      minute notice, 600 Hz
    00      tick and 1 kHz tone  (a 1 kHz minute; second 0 is not in the window)
    01-03   lengthened tick and 1 kHz tone

The window is closed with Alt+F4 half a second into second 03, while its
1 kHz tone plays. A second run uses a copy of the program without its
lengthened-tick sound: those seconds stay silent, the others sound.
"""

import os
import pathlib
import re
import shutil
import subprocess
import time

import pytest

import signal_analysis as sa

TRACE = re.compile(rb'^([0-9]+\.[0-9]+):([0-9a-f]+):warn:debugstr:OutputDebugStringA "(.*)"$')
LINE = re.compile(rb"^wmsec = ([0-9]+), m_wPrevMsec = ([0-9]+)\. return\.\\n$")

STARTUP = 5.0          # seconds from the launch to local :55.0


def expected_marker(second, minute):
    """All switches on, DUT1 window 1..57."""
    if second == 59:
        return "IDR_WAV_MIN"
    one_k = minute % 10 <= 4
    if 1 <= second <= 57:
        return "IDR_WAV_1KDUT1" if one_k else "IDR_WAV_DUT1"
    return "IDR_WAV_1KSEC" if one_k else "IDR_WAV_SEC"


def tz_east(offset):
    """POSIX TZ for local = UTC + offset seconds (0 <= offset < 1 h)."""
    m, s = divmod(int(offset), 60)
    return f"TKR-00:{m:02d}:{s:02d}"


def xdotool(*args, timeout=30):
    return subprocess.run(["xdotool", *map(str, args)], check=True, timeout=timeout,
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout.decode()


@pytest.fixture
def env():
    for name in ("DISPLAY", "WINEPREFIX", "PULSE_SERVER", "TKR_EXE"):
        if not os.environ.get(name):
            pytest.skip(f"{name} is not set: run through ctest inside tools/testenv.sh")
    return os.environ


def wait_until(wall):
    while (d := wall - time.time()) > 0:
        time.sleep(min(d, 0.02))


def run_program(env, folder, close_at, strip=None):
    """Runs the program from local :55 of a minute ending in 9 until
    close_at seconds into the next minute, recording the sink meanwhile and
    for a second after the exit. strip: a sound the copy goes without; its
    name must sort the same with its last letter made X."""
    exe = folder / "tkr.exe"
    shutil.copy2(env["TKR_EXE"], exe)
    if strip:
        # Renamed in the resource directory (same length, same sort place),
        # the sound can no longer be found by its name.
        data = exe.read_bytes()
        name = strip.encode("utf-16-le")
        assert data.count(name) == 1, f"{strip} is not in the resource directory once"
        exe.write_bytes(data.replace(name, (strip[:-1] + "X").encode("utf-16-le")))
    (folder / "tkr.ini").write_bytes(b"[Sound]\r\n0min=1\r\n1khz=1\r\nSecond=1\r\nMoreJJY=1\r\nDUT1=57\r\n")

    # Local :55.0 of a minute ending in 9 comes STARTUP seconds after now.
    launch = time.time()
    at = int(launch + STARTUP)      # a whole wall-clock second
    offset = (9 * 60 + 55 - at % 600) % 600
    local0 = at + offset            # the local clock at wall time 'at': :55.0

    sink = env.get("TKR_SINK", "tkr_sink")
    raw_path = folder / "sink.raw"
    with open(raw_path, "wb") as raw, open(folder / "wine-stderr.txt", "wb") as err:
        rec = subprocess.Popen(["parec", "-d", f"{sink}.monitor", "--latency-msec=1", "--raw",
                                "--format=s16le", "--channels=2", "--rate=44100"], stdout=raw)
        rec_started = time.time()
        proc = subprocess.Popen(["wine", str(exe)], cwd=str(folder.parent), stdout=subprocess.DEVNULL,
                                stderr=err, env=dict(env, TZ=tz_east(offset),
                                                     WINEDEBUG="+timestamp,+debugstr"))
        try:
            wid = xdotool("search", "--sync", "--name", "^TKR$", timeout=60).split()[0]
            shown = time.time()
            assert shown + offset < local0 + 1.0, (
                f"the window took {shown - launch:.1f} s to appear; the run needs it within {STARTUP + 1} s")
            wait_until(at + 5 + close_at)      # local :55 + 5 s is :00 of the next minute
            xdotool("windowfocus", "--sync", wid)
            closing = time.time()
            xdotool("key", "alt+F4")
            code = proc.wait(timeout=20)
            exited = time.time()
            time.sleep(1.0)        # the sink must stay silent from here on
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
            rec.terminate()
            rec.wait()
    return dict(offset=offset, local0=local0, rec_started=rec_started, launch=launch, shown=shown,
                closing=closing, exited=exited, code=code,
                raw=raw_path.read_bytes(), stderr=(folder / "wine-stderr.txt").read_bytes())


def parse_trace(stderr):
    """(timestamp, thread, wmsec, previous) of each trace line; the texts of
    lines that do not have the exact format."""
    lines, bad = [], []
    for line in stderr.splitlines():
        m = TRACE.match(line)
        if not m:
            continue
        text = LINE.match(m.group(3))
        if not text:
            bad.append(m.group(3))
            continue
        lines.append((float(m.group(1)), m.group(2), int(text.group(1)), int(text.group(2))))
    return lines, bad


def boundaries_of(lines):
    """Where a tick between two trace lines wrote none: the boundary, whose
    millisecond value the next line names as the previous one."""
    found, breaks = [], []
    for a, b in zip(lines, lines[1:]):
        if b[3] == a[2]:
            if b[2] < b[3]:
                breaks.append((a, b))      # a fall without a boundary
            continue
        if not b[3] < a[2]:
            breaks.append((a, b))          # a missing line that was no boundary
        found.append(b[0])
    return found, breaks


def heard(r):
    """The markers of the recording by local second, the recording's start on
    the local clock, and the markers' common delay after their second."""
    found = sa.markers(sa.mono(r["raw"]))
    to_local = r["rec_started"] + r["offset"]
    delays = sorted(((m.start + to_local + 0.5) % 1.0) - 0.5 for m in found)
    delay = delays[len(delays) // 2] if delays else 0.0
    by_second = {}
    for m in found:
        by_second.setdefault(round(m.start + to_local - delay), []).append(m)
    print(f"sound: {len(found)} markers, starting {delay * 1000:.0f} ms after their second "
          f"(median; the recorder's own start delay included)")
    for sec in sorted(by_second):
        print(f"  {time.strftime('%M:%S', time.gmtime(sec))}: " +
              ", ".join(f"{m.kind} (tick {m.tick * 1000:.1f} ms, {m.tone_hz} Hz {m.tone * 1000:.0f} ms)"
                        for m in by_second[sec]))
    return by_second, found, to_local, delay


def whole_seconds(r):
    """The local seconds that began after the window was up and ended before the close."""
    return range(int(r["shown"] + r["offset"]) + 1, int(r["closing"] + r["offset"]))


def check_cut_and_silence(r, found, to_local, delay):
    """The tone of the second in which the window closed stops with it, and
    the sink stays silent after the program has ended."""
    local_close = r["closing"] + r["offset"]
    exited_rec = r["exited"] - r["rec_started"] + delay
    last = [m for m in found if m.start + to_local - delay >= int(local_close) - 0.5]
    assert last, "no marker in the second of the close"
    end = last[-1].start + 0.045 + last[-1].tone
    assert last[-1].tone < 0.9 * (0.96 - 0.045), "the tone of the closing second was not cut"
    assert end <= r["closing"] - r["rec_started"] + delay + 0.3, "the tone played on after the close"
    assert sa.loud_after(sa.mono(r["raw"]), exited_rec + 0.05) < sa.THRESHOLD, "sound after the program ended"
    print(f"close: Alt+F4 at local :{local_close % 60:06.3f}; tone cut after {last[-1].tone * 1000:.0f} ms; "
          f"process ended {r['exited'] - r['closing']:.2f} s later; silent from then on")


def test_ticks_boundaries_and_markers_of_a_real_run(env, tmp_path):
    r = run_program(env, tmp_path, close_at=3.5)
    assert r["code"] == 0

    # --- the trace: ~1000 ticks a second, one boundary a second ---------------
    lines, bad = parse_trace(r["stderr"])
    assert not bad, f"trace lines of another format: {bad[:3]}"
    assert len(lines) > 5000, f"only {len(lines)} trace lines"
    assert len({t for _, t, _, _ in lines}) == 1, "trace lines from more than one thread"
    boundaries, breaks = boundaries_of(lines)
    assert not breaks, f"trace not continuous: {breaks[:3]}"
    span = lines[-1][0] - lines[0][0]
    rate = (len(lines) + len(boundaries)) / span
    spacing = [b - a for a, b in zip(boundaries, boundaries[1:])]
    per_second = [sum(1 for t, *_ in lines if a <= t < b) + 1 for a, b in zip(boundaries, boundaries[1:])]
    steps = sorted(b[0] - a[0] for a, b in zip(lines, lines[1:]))
    print(f"\ntrace: {len(lines)} lines and {len(boundaries)} boundaries over {span:.2f} s: {rate:.1f} ticks/s; "
          f"{min(per_second)}..{max(per_second)} ticks from one boundary to the next, "
          f"{min(spacing):.3f}..{max(spacing):.3f} s apart; time between trace lines "
          f"median {steps[len(steps) // 2] * 1000:.0f} ms, 99.9% {steps[int(len(steps) * 0.999)] * 1000:.0f} ms, "
          f"max {steps[-1] * 1000:.0f} ms")
    assert 900 <= rate <= 1100
    assert all(0.9 < g < 1.1 for g in spacing), spacing
    assert abs(len(boundaries) - span) <= 1.5

    # --- the sound: one marker of the right kind at each second ---------------
    print(f"window up {r['shown'] - r['launch']:.1f} s after the launch")
    by_second, found, to_local, delay = heard(r)
    seconds = whole_seconds(r)
    assert len(seconds) >= 7, "too few whole seconds in the run"
    kinds = set()
    for sec in seconds:
        minute, second = (sec // 60) % 60, sec % 60
        want = expected_marker(second, minute)
        got = [m.kind for m in by_second.get(sec, [])]
        assert got == [want], f"local {minute:02d}:{second:02d}: expected {want}, heard {got}"
        kinds.add(want)
    assert len(kinds) == 5, f"the run covered only {sorted(kinds)}"
    assert all(len(v) == 1 for v in by_second.values()), "a second with two markers"
    check_cut_and_silence(r, found, to_local, delay)


def test_a_sound_missing_from_the_program_leaves_its_seconds_silent(env, tmp_path):
    r = run_program(env, tmp_path, close_at=0.5, strip="IDR_WAV_DUT1")
    assert r["code"] == 0
    by_second, found, to_local, delay = heard(r)
    seconds = whole_seconds(r)
    assert len(seconds) >= 4, "too few whole seconds in the run"
    silent = 0
    for sec in seconds:
        minute, second = (sec // 60) % 60, sec % 60
        want = expected_marker(second, minute)
        got = [m.kind for m in by_second.get(sec, [])]
        if want == "IDR_WAV_DUT1":
            assert got == [], f"local {minute:02d}:{second:02d}: the missing sound's second sounded: {got}"
            silent += 1
        else:
            assert got == [want], f"local {minute:02d}:{second:02d}: expected {want}, heard {got}"
    assert silent >= 2
    check_cut_and_silence(r, found, to_local, delay)
