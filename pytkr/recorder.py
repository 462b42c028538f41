"""Records the test sound server's sink monitor: exactly what the programs
played, as signed 16-bit stereo at 44100 per second, with the wall-clock time
of the first sample."""

import os
import subprocess
import threading
import time

import numpy as np

from . import analysis

RATE = analysis.FS
FRAME = 4  # bytes: two channels of 16 bits


class Recorder:
    def __init__(self, path, sink=None):
        self.path = path
        self.sink = sink or os.environ.get("TKR_SINK", "tkr_sink")
        self._proc = None
        self._thread = None
        self._bytes = 0
        self._t0 = None
        self._arrivals = []
        self._fit = None

    def start(self):
        self._proc = subprocess.Popen(
            ["parec", "-d", self.sink + ".monitor", "--latency-msec=1", "--raw",
             "--format=s16le", "--channels=2", f"--rate={RATE}"],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self._thread = threading.Thread(target=self._pump, daemon=True)
        self._thread.start()
        # Wait for the stream to flow, so that what the test does next is recorded.
        deadline = time.time() + 10
        while self._t0 is None:
            if time.time() > deadline or self._proc.poll() is not None:
                raise RuntimeError("parec delivered nothing: " + self._proc.stderr.read().decode(errors="replace"))
            time.sleep(0.005)
        return self

    def _pump(self):
        fd = self._proc.stdout.fileno()
        with open(self.path, "wb") as out:
            while True:
                chunk = os.read(fd, 65536)
                now = time.time()
                if not chunk:
                    return
                out.write(chunk)
                self._bytes += len(chunk)
                # Data reaches us after it was made, never before: the least
                # "arrival minus duration so far" is the best bound on the
                # wall-clock time of sample 0.
                self._arrivals.append((now, self._bytes))
                t0 = now - self._bytes / FRAME / RATE
                if self._t0 is None or t0 < self._t0:
                    self._t0 = t0

    def stop(self):
        if self._proc and self._proc.poll() is None:
            self._proc.terminate()
        if self._proc:
            self._proc.wait(timeout=10)
        if self._thread:
            self._thread.join(timeout=10)
        self._fit = fit_clock(self._arrivals)
        return self

    @property
    def t0(self):
        """Wall-clock (UTC epoch) time of the first recorded sample; after
        stop, that of the sink's clock fitted over the whole recording (see
        rate)."""
        return self._fit[0] if self._fit else self._t0

    @property
    def rate(self):
        """Samples per wall-clock second, as the sink played them: the null
        sink's clock runs some hundred ppm off the system's, 10 ms over a
        minute, so times of samples far into a recording use this (with t0),
        not the nominal RATE."""
        return self._fit[1] if self._fit else RATE

    def seconds(self):
        return self._bytes / FRAME / RATE

    def lag(self):
        """How far the recording's clock fell behind the wall clock by the end
        (dropped data would show here), in seconds."""
        if not self._arrivals:
            return 0.0
        now, n = self._arrivals[-1]
        return (now - self._t0) - n / FRAME / RATE

    def samples(self):
        with open(self.path, "rb") as f:
            return analysis.mono(f.read())

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()


def fit_clock(arrivals, block=1.0):
    """(t0, rate) of the line under every chunk's arrival: a chunk reaches us
    after its last sample was made, never before, so each arrival bounds the
    sample clock from above. The slope is fitted through the lowest point of
    each second (least squares), the line then lowered to touch the lowest
    of them. None with less than three seconds of chunks."""
    if len(arrivals) < 2:
        return None
    pts = np.array([(n / FRAME, now) for now, n in arrivals])
    n, a = pts[:, 0], pts[:, 1]
    d = a - n / RATE                      # the first sample's time, per chunk
    keys = np.floor((a - a[0]) / block)
    lows = []
    for k in np.unique(keys):
        i = np.flatnonzero(keys == k)
        j = i[np.argmin(d[i])]
        lows.append((n[j], d[j]))
    if len(lows) < 3:
        return None
    ln, ld = np.array(lows).T
    slope = np.polyfit(ln, ld, 1)[0]      # seconds per sample, against RATE
    t0 = float(np.min(d - slope * n))
    return t0, 1.0 / (1.0 / RATE + slope)
