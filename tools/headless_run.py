#!/usr/bin/env python3
"""Runs tkr.exe for a while where no one can see or hear it, and shows what
it did: a screenshot of its window (PNG), a recording of its markers (WAV)
and, for every second heard, the local time, the marker and how long after
the second's edge it began.

    tools/testenv.sh build/win /usr/bin/python3 tools/headless_run.py \\
        --build build/win --out build/run [--seconds 15]

Runs inside tools/testenv.sh (its Xvfb, its PulseAudio null sink, its Wine
prefix) and uses pytkr, as the end-to-end tests do: the program, our
inspector, the sink recorder and the marker analysis."""

import argparse
import os
import pathlib
import subprocess
import sys
import time
import wave

ROOT = pathlib.Path(__file__).resolve().parent.parent

WHAT = {
    "SEC": "tick",
    "MIN": "minute notice (600 Hz)",
    "1KSEC": "tick + 1 kHz tone",
    "DUT1": "long tick (DUT1)",
    "1KDUT1": "long tick (DUT1) + 1 kHz tone",
    None: "silence",
    "unknown": "not a known marker",
}


def fail(message):
    print(f"run: {message}", file=sys.stderr)
    sys.exit(1)


def hms(local):
    return time.strftime("%H:%M:%S", time.gmtime(local))


def write_wav(path, raw_path, rate):
    with open(raw_path, "rb") as f:
        data = f.read()
    with wave.open(str(path), "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(data[: len(data) - len(data) % 4])


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--build", default=str(ROOT / "build" / "win"))
    ap.add_argument("--out", default=str(ROOT / "build" / "run"))
    ap.add_argument("--seconds", type=int, default=15)
    args = ap.parse_args()

    for name in ("DISPLAY", "WINEPREFIX", "TKR_SINK"):
        if not os.environ.get(name):
            fail(f"{name} is not set: run this inside tools/testenv.sh")
    try:
        import numpy  # noqa: F401  (the analysis needs it)
    except ImportError:
        fail("python3 cannot import numpy (Debian package python3-numpy); "
             "run with /usr/bin/python3")
    from pytkr import analysis, screen
    from pytkr.app import Tkr
    from pytkr.inspector import Inspector
    from pytkr.recorder import Recorder

    build = pathlib.Path(args.build).resolve()
    exe = build / "app" / "tkr.exe"
    inspector_exe = build / "tests" / "e2e" / "inspector" / "tkr_inspector.exe"
    for p in (exe, inspector_exe):
        if not p.is_file():
            fail(f"{p} is missing: build it first (cmake --build {args.build})")
    out = pathlib.Path(args.out).resolve()
    out.mkdir(parents=True, exist_ok=True)
    png, wav, raw = out / "tkr.png", out / "markers.wav", out / "markers.raw"

    # The machine's own local time, as a user sitting at it would see it.
    offset = time.localtime().tm_gmtoff
    # No window manager on this display: Wine draws the frame of tkr.exe itself.
    subprocess.run(["wine", "reg", "add", r"HKCU\Software\Wine\AppDefaults\tkr.exe\X11 Driver",
                    "/v", "Decorated", "/d", "N", "/f"],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)

    # A copy of its own in out/tkr, so its tkr.ini is written there (and kept
    # from run to run); copied afresh, so a rebuilt program is the one run.
    (out / "tkr" / "tkr.exe").unlink(missing_ok=True)
    inspector = Inspector(inspector_exe)
    app = Tkr(exe, out / "tkr", inspector, offset=offset, logdir=out)
    rec = Recorder(raw)
    try:
        rec.start()
        app.start()
        print(f"run: tkr.exe is running on the private display {os.environ['DISPLAY']} "
              f"for {args.seconds} s ...", file=sys.stderr)
        # The screenshot once the clock has shown a few seconds.
        time.sleep(min(3.0, args.seconds))
        r = app.dump()["rect"]
        screen.save_png(png, (r["left"], r["top"], r["right"], r["bottom"]))
        end = app.shown_at + args.seconds
        while time.time() < end:
            if not app.running():
                fail(f"tkr.exe ended by itself (exit code {app.proc.poll()}); Wine's messages: "
                     f"{app.stderr_path}")
            time.sleep(0.1)
        # Until the marker of the last second has had time to reach the sink.
        time.sleep(1.2)
        rec.stop()
        code = app.close("alt_x")
    except (AssertionError, RuntimeError) as e:
        # Our own account of what did not happen (no window, no sound).
        fail(f"{e}; Wine's messages: {app.stderr_path}")
    finally:
        app.kill()
        rec.stop()
        inspector.close()

    write_wav(wav, raw, analysis.FS)
    raw.unlink()
    x = analysis.mono(open_samples(wav))
    # The sound output opens while the first seconds run: a marker it could
    # not write ahead of its edge starts late and may run into the next
    # second (a dropout there reads as a sound of its own). As in the
    # end-to-end tests, the seconds from the one after next are judged.
    shown = int(app.shown_at + offset)
    judged = shown + 2
    tl = analysis.timeline(x, rec.t0, offset, first=shown, rate=rec.rate)

    print(f"screenshot of the window: {png}")
    print(f"recording of the sound output (44.1 kHz, 16-bit stereo): {wav}")
    print(f"tkr.exe closed with Alt+X (exit code {code}); its settings: {app.ini}")
    print()
    print("local time  marker   onset after the edge")
    for s in tl.seconds:
        late = f"{s.lateness_ms:+8.2f} ms" if s.lateness_ms is not None else " " * 11
        if s.local < judged:
            print(f"{hms(s.local)}    {'-':<7}{late}   start-up: the sound output opens, not judged")
            continue
        kind = s.kind if s.kind else "-"
        note = WHAT[s.kind]
        if s.kind == "unknown" and s.marker is not None:
            note += ": " + "; ".join(s.marker.problems)
        print(f"{hms(s.local)}    {kind:<7}{late}   {note}")
    steady = [s for s in tl.seconds if s.local >= judged]
    heard = [s for s in steady if s.marker is not None]
    summary = analysis.onset_summary(tl, since=judged)
    print()
    print(f"{len(heard)} of {len(steady)} seconds judged carried a marker", end="")
    if summary:
        print("; onset after the edge: median %.2f ms, %.2f .. %.2f" % summary, end="")
    print()
    if not heard:
        fail(f"no marker was heard at the sink; Wine's messages: {app.stderr_path}")
    app.stderr_path.unlink(missing_ok=True)


def open_samples(path):
    with wave.open(str(path), "rb") as w:
        return w.readframes(w.getnframes())


if __name__ == "__main__":
    main()
