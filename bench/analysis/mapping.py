"""Recorded frame index -> CLOCK_REALTIME, from sinkrec's anchor file.

Each timing snapshot says: frame F was playing at a moment known to lie in
[t_send, t_server] (the request left after t_send; the server read its clock
after the snapshot). Near a frame of interest the sink clock is a straight
line, so the line's slope comes from a least-squares fit through the interval
midpoints and its offset from the intersection of all intervals along that
slope. The intersection's half width bounds the error of the mapping, as long
as the line holds over the window.
"""
import numpy as np

US = 1000  # ns: sinkrec's server timestamps carry microseconds


class Recording:
    def __init__(self, prefix):
        self.prefix = prefix
        self.params = {}
        t_rows, a_rows, holes = [], [], []
        with open(prefix + ".anchors") as f:
            for line in f:
                kind = line[0]
                if kind == "T":
                    p = line.split()
                    t_rows.append((float(p[1]), int(p[2]), int(p[3]), int(p[4]), int(p[5]), int(p[6])))
                elif kind == "A":
                    p = line.split()
                    a_rows.append((int(p[1]), int(p[2])))
                elif kind == "H":
                    p = line.split()
                    holes.append((int(p[1]), int(p[2])))
                elif kind == "#":
                    p = line[1:].split(None, 1)
                    if len(p) == 2:
                        self.params[p[0]] = p[1].strip()
        self.rate = int(self.params.get("rate", 44100))
        self.channels = int(self.params.get("channels", 2))
        self.holes = holes
        if not t_rows:
            raise ValueError(prefix + ".anchors holds no timing snapshots")
        self.base = t_rows[0][1]
        self.frame = np.array([r[0] for r in t_rows])
        self.lo = np.array([r[1] - self.base for r in t_rows], dtype=np.float64)
        self.hi = np.array([r[2] - self.base + US for r in t_rows], dtype=np.float64)
        self.recv = np.array([r[3] - self.base for r in t_rows], dtype=np.float64)
        self.sink_us = np.array([r[4] for r in t_rows], dtype=np.float64)
        a = np.array(a_rows, dtype=np.int64).reshape(-1, 2)
        self.arrival_frames = a[:, 0]
        self.arrival = (a[:, 1] - self.base).astype(np.float64)

    def samples(self):
        """Mono samples (the channels are averaged) as float, s16 scale."""
        raw = np.fromfile(self.prefix + ".raw", dtype="<i2")
        raw = raw[: len(raw) - len(raw) % self.channels].reshape(-1, self.channels)
        return raw.mean(axis=1) if self.channels > 1 else raw[:, 0].astype(np.float64)

    def _fit(self, f, half):
        i0, i1 = np.searchsorted(self.frame, [f - half, f + half])
        if i1 - i0 < 8:
            return None
        x = self.frame[i0:i1] - f
        mid = (self.lo[i0:i1] + self.hi[i0:i1]) / 2
        slope = np.polyfit(x, mid, 1)[0]
        lo = np.max(self.lo[i0:i1] - x * slope)
        hi = np.min(self.hi[i0:i1] - x * slope)
        return lo, hi, slope

    def time_of(self, f):
        """(ns since self.base, half width of the bound in ns, slope ns/frame)
        for frame f (float). Tries shorter windows when the intervals do not
        meet, that is when the clock bent inside the window."""
        for seconds in (0.5, 0.25, 0.1, 0.05):
            r = self._fit(f, seconds * self.rate)
            if r is None:
                continue
            lo, hi, slope = r
            if lo <= hi:
                return (lo + hi) / 2, (hi - lo) / 2, slope
        # No consistent window: the midpoint line alone, its bound unknown.
        i0, i1 = np.searchsorted(self.frame, [f - 0.25 * self.rate, f + 0.25 * self.rate])
        i0, i1 = max(0, min(i0, len(self.frame) - 2)), max(i1, min(i0 + 2, len(self.frame)))
        x = self.frame[i0:i1] - f
        mid = (self.lo[i0:i1] + self.hi[i0:i1]) / 2
        k, c = np.polyfit(x, mid, 1)
        return c, float("nan"), k

    def epoch_ns(self, t_rel):
        return self.base + t_rel

    def quality(self, step_seconds=1.0):
        """How exact the mapping is over the recording: bound half widths, the
        sink clock's rate against the system clock, the snapshot round trips,
        and the arrival check (a chunk cannot reach us before the sink
        rendered it, which is at most the sink latency before its play time)."""
        frames = np.arange(self.frame[0] + self.rate * 0.5, self.frame[-1] - self.rate * 0.5,
                           self.rate * step_seconds)
        hw, ppm = [], []
        for f in frames:
            _, h, slope = self.time_of(f)
            hw.append(h)
            ppm.append((1e9 / self.rate / slope - 1) * 1e6)
        hw = np.array(hw)
        k = np.linspace(0, len(self.arrival_frames) - 1, min(2000, len(self.arrival_frames))).astype(int)
        margin = []
        for i in k:
            fa = self.arrival_frames[i]
            if self.frame[0] + self.rate * 0.1 < fa < self.frame[-1] - self.rate * 0.1:
                margin.append(self.arrival[i] - self.time_of(fa - 1)[0])
        margin = np.array(margin)
        rtt = self.recv - self.lo
        return {
            "snapshots": int(len(self.frame)),
            "halfwidth_us_median": float(np.nanmedian(hw) / 1e3) if len(hw) else None,
            "halfwidth_us_max": float(np.nanmax(hw) / 1e3) if len(hw) else None,
            "unbounded_windows": int(np.sum(np.isnan(hw))),
            "sink_rate_ppm_median": float(np.median(ppm)) if ppm else None,
            "sink_rate_ppm_min": float(np.min(ppm)) if ppm else None,
            "sink_rate_ppm_max": float(np.max(ppm)) if ppm else None,
            "rtt_us_median": float(np.median(rtt) / 1e3),
            "rtt_us_p99": float(np.percentile(rtt, 99) / 1e3),
            "sink_latency_us_max": float(np.max(self.sink_us)),
            "sink_latency_us_median": float(np.median(self.sink_us)),
            "arrival_minus_mapped_us_min": float(np.min(margin) / 1e3) if len(margin) else None,
            "arrival_minus_mapped_us_median": float(np.median(margin) / 1e3) if len(margin) else None,
            "holes": len(self.holes),
        }
