"""Finds each second's marker in a recording of the sound sink and says which
of the five sounds it is, or that the second was silent.

What the sink shows of Wine's playback, and how it is dealt with:
- about 10 ms of full-scale negative DC after each sound: tones are measured
  by their energy at 600, 1000 and 1600 Hz over windows of exactly 441
  samples (10 ms at 44100/s), which hold a whole number of cycles of each of
  the three tones, so a steady level contributes nothing and the tones do not
  leak into each other;
- dropouts of 1 to 20 ms inside long tones, where the sink gets silence and
  the rest of the tone comes that much later: a long tone is judged by how
  much of its stretch carries it, not by an unbroken run, and may end up to
  END_LATE ms late;
- the last ~0.75 ms lost: lengths have tolerances of several milliseconds.

Times are in seconds unless a name ends in _ms.

The bench has a detector of its own (bench/analysis/markers.py: each image
fitted to the sound's onset): two independent ones on purpose, so that one's
blind spot is not the other's. The sounds and the marker rule both check
against are written once, in pytkr.
"""

from dataclasses import dataclass, field

import numpy as np

from .sounds import MARKERS

FS = 44100
WINDOW = 441                 # 10 ms: whole cycles of 600, 1000 and 1600 Hz
FULL_SCALE = 32768.0
TRIGGER = 0.25 * FULL_SCALE  # tone amplitude that counts as a marker starting
PRESENT = 0.5                # fraction of the marker's own amplitude that counts as "tone on"
END_LATE = 25.0              # ms a long tone may end late: a dropout can hold back the rest of it

KINDS = tuple(MARKERS)  # the five sounds' names, in the program's order


def mono(raw, channels=2):
    """Signed 16-bit interleaved bytes (or an int16 array) as one float channel."""
    a = np.frombuffer(raw, dtype="<i2") if isinstance(raw, (bytes, bytearray, memoryview)) else np.asarray(raw)
    a = a[: len(a) - len(a) % channels].reshape(-1, channels).astype(np.float64)
    return a.mean(axis=1)


def envelope(x, freq):
    """Amplitude of freq in a centred 441-sample window around every sample."""
    n = np.arange(len(x))
    z = x * np.exp(-2j * np.pi * freq * n / FS)
    c = np.concatenate(([0], np.cumsum(z)))
    half = WINDOW // 2
    lo = np.clip(n - half, 0, len(x))
    hi = np.clip(n - half + WINDOW, 0, len(x))
    return 2.0 * np.abs(c[hi] - c[lo]) / WINDOW


@dataclass
class Envelopes:
    x: np.ndarray
    e600: np.ndarray
    e1000: np.ndarray
    e1600: np.ndarray

    @classmethod
    def of(cls, x):
        x = np.asarray(x, dtype=np.float64)
        return cls(x, envelope(x, 600), envelope(x, 1000), envelope(x, 1600))


@dataclass
class Marker:
    """One classified marker. kind is one of KINDS, or "unknown" with the
    reasons in problems. Times are relative to the onset, in ms."""
    kind: str
    onset: int                      # sample index of the first tone sample
    first_tone: int                 # 1600 or 600
    amplitude: float
    tick_ms: float = 0.0
    tone_start_ms: float = None     # the 1000 or 600 Hz stretch
    tone_end_ms: float = None
    tone_coverage: float = 0.0
    problems: list = field(default_factory=list)

    @property
    def start(self):
        """Sample index where the sound itself begins: a minute notice starts
        with 45 ms of silence before its tone."""
        return self.onset - (int(0.045 * FS) if self.first_tone == 600 else 0)


def _span(e, a, b):
    a, b = max(0, a), min(len(e.x), b)
    return slice(a, b) if b > a else slice(0, 0)


def _ms(samples):
    return samples * 1000.0 / FS


def _stretch(env, onset, amp, lo_ms, hi_ms, search_lo_ms, search_hi_ms):
    """Coverage of [lo, hi] by the tone, and its first and last 'on' sample
    within the search range, all relative to onset."""
    cov_s = slice(onset + int(lo_ms * FS / 1000), onset + int(hi_ms * FS / 1000))
    on = env[cov_s] > PRESENT * amp
    coverage = float(on.mean()) if on.size else 0.0
    a = onset + int(search_lo_ms * FS / 1000)
    seg = env[a: onset + int(search_hi_ms * FS / 1000)] > PRESENT * amp
    idx = np.flatnonzero(seg)
    if idx.size == 0:
        return coverage, None, None
    return coverage, _ms(a + idx[0] - onset), _ms(a + idx[-1] - onset)


def classify(e, onset):
    """Which marker starts at sample onset (see find_onset)."""
    x = e.x
    probe = min(onset + int(0.0025 * FS), len(x) - 1)
    first = 1600 if e.e1600[probe] >= e.e600[probe] else 600
    head = np.abs(x[onset: onset + int(0.004 * FS)])
    amp = float(np.percentile(head, 95)) if head.size else 0.0
    m = Marker("unknown", onset, first, amp)
    if amp < TRIGGER:
        m.problems.append(f"weak onset, amplitude {amp:.0f}")
        return m

    if first == 1600:
        # The tick's length from the energy it carries: a lone tone of length
        # L gives an envelope whose sum is L times its amplitude.
        s = _span(e, onset - int(0.006 * FS), onset + int(0.052 * FS))
        m.tick_ms = _ms(float(e.e1600[s].sum()) / amp)
        if m.tick_ms < 2.0 or 9.0 < m.tick_ms < 38.0 or m.tick_ms > 49.0:
            m.problems.append(f"tick of {m.tick_ms:.1f} ms")
        long_tick = m.tick_ms > 25.0
        cov, t0, t1 = _stretch(e.e1000, onset, amp, 55, 945, 20, 1000)
        m.tone_coverage, m.tone_start_ms, m.tone_end_ms = cov, t0, t1
        if cov > 0.6:
            if t0 is None or not 40.0 <= t0 <= 52.0:
                m.problems.append(f"1000 Hz starts at {t0} ms")
            if t1 is None or not 925.0 <= t1 <= END_LATE + 960.0:
                m.problems.append(f"1000 Hz ends at {t1} ms")
            kind = "1KDUT1" if long_tick else "1KSEC"
        elif cov < 0.02:
            kind = "DUT1" if long_tick else "SEC"
        else:
            m.problems.append(f"1000 Hz over {cov:.0%} of its stretch")
            kind = "unknown"
        s600 = _span(e, onset, onset + int(0.95 * FS))
        if e.e600[s600].size and e.e600[s600].max() > PRESENT * amp:
            m.problems.append("600 Hz beside a tick")
    else:
        cov, t0, t1 = _stretch(e.e600, onset, amp, 10, 640, 0, 800)
        m.tone_coverage = cov
        m.tone_start_ms = 45.0
        m.tone_end_ms = None if t1 is None else t1 + 45.0
        kind = "MIN"
        if cov < 0.6:
            m.problems.append(f"600 Hz over {cov:.0%} of its stretch")
        # The notice's tone ends 700 ms into the sound, 655 ms after its onset.
        if m.tone_end_ms is None or not 665.0 <= m.tone_end_ms <= END_LATE + 700.0:
            m.problems.append(f"600 Hz ends at {m.tone_end_ms} ms")
        before = e.e1600[_span(e, onset - int(0.05 * FS), onset - int(0.003 * FS))]
        if before.size and before.max() > TRIGGER:
            m.problems.append("tick before the minute notice")
        s1k = e.e1000[_span(e, onset, onset + int(0.9 * FS))]
        if s1k.size and (s1k > PRESENT * amp).mean() > 0.02:
            m.problems.append("1000 Hz beside the minute notice")
    m.kind = "unknown" if m.problems else kind
    return m


def find_onset(e, lo, hi):
    """First marker onset in samples [lo, hi): the first point where 1600 or
    600 Hz passes the trigger level, refined to the first sample of the tone's
    first (upward) half-wave. None when no marker starts there."""
    lo, hi = max(1, lo), min(len(e.x), hi)
    if hi <= lo:
        return None
    # A rising crossing only: a tone that began before lo (a sound still
    # playing from the previous second) is not a new marker.
    on = (e.e1600[lo - 1:hi] > TRIGGER) | (e.e600[lo - 1:hi] > TRIGGER)
    trig = np.flatnonzero(on[1:] & ~on[:-1])
    if trig.size == 0:
        return None
    c = lo + int(trig[0])
    # The envelope passes the trigger up to half a window after the tone has
    # begun; the tone's first half-wave is positive and DC tails are negative.
    a = max(0, c - WINDOW // 2 - int(0.003 * FS))
    seg = e.x[a: c + int(0.003 * FS)]
    up = np.flatnonzero(seg > 0.3 * FULL_SCALE)
    return a + int(up[0]) if up.size else c


def find_onsets(e, gap=0.9):
    """All marker onsets in the recording, each at least gap seconds after the
    previous one (a dropout inside a tone must not start a new marker)."""
    out, pos = [], 0
    step = int(gap * FS)
    while True:
        o = find_onset(e, pos, len(e.x))
        if o is None:
            return out
        out.append(o)
        pos = o + step


def quiet(e, lo, hi):
    """True when no tone is present in samples [lo, hi)."""
    s = _span(e, lo, hi)
    if s.stop <= s.start:
        return True
    return max(e.e600[s].max(), e.e1000[s].max(), e.e1600[s].max()) < 0.1 * FULL_SCALE


@dataclass
class Second:
    """What one local second of the clock carried."""
    local: int                 # local time of the second's edge, whole seconds since the epoch
    kind: str                  # one of KINDS, None for silence, or "unknown"
    marker: Marker = None
    lateness_ms: float = None  # from the second's edge to the start of its sound

    @property
    def second(self):
        return self.local % 60

    @property
    def minute(self):
        return (self.local // 60) % 60


@dataclass
class Timeline:
    seconds: list
    latency_ms: float          # typical start of a sound after its second's edge
    spread_ms: float           # range of those starts
    problems: list

    def by_local(self):
        return {s.local: s for s in self.seconds}


def timeline(x, t0, offset, first=None, last=None, rate=FS):
    """Maps the recording to the local clock.

    x: the recording (one channel); t0: wall-clock (UTC epoch) time of its
    first sample; rate: its samples per wall-clock second (the sink's clock,
    see Recorder.rate); offset: local minus UTC in seconds. Each sound starts a few
    tens of ms after its second's edge; the typical delay is measured from the
    sounds themselves, then every whole second that the recording covers gets
    the marker that starts in its window, or silence. first/last narrow the
    local seconds reported."""
    e = Envelopes.of(x)
    starts = [classify(e, o) for o in find_onsets(e)]
    phases = []
    for m in starts:
        local = t0 + m.start / rate + offset
        phases.append(((local + 0.3) % 1.0) - 0.3)    # into [-0.3, 0.7)
    problems = []
    # The typical delay: the median of the largest cluster of start phases,
    # so that a stray sound does not pull it away.
    latency, spread = 0.05, 0.0
    if phases:
        p = np.array(phases)
        best = max(p, key=lambda q: int((np.abs(p - q) < 0.06).sum()))
        cluster = p[np.abs(p - best) < 0.06]
        latency = float(np.median(cluster))
        spread = float(np.ptp(p))
        if len(cluster) < len(p):
            problems.append(f"{len(p) - len(cluster)} sounds start away from the others' "
                            f"{latency * 1000:.0f} ms after the second edge")

    def sample_of(local):
        return int(round((local - offset - t0) * rate))

    lo_local = int(np.ceil(t0 + offset - latency + 0.15))
    hi_local = int(np.floor(t0 + offset + len(x) / rate - latency - 1.0))
    if first is not None:
        lo_local = max(lo_local, first)
    if last is not None:
        hi_local = min(hi_local, last)
    seconds = []
    for local in range(lo_local, hi_local + 1):
        base = sample_of(local + latency)
        o = find_onset(e, base - int(0.15 * FS), base + int(0.35 * FS))
        if o is None:
            kind = None if quiet(e, base + int(0.03 * FS), base + int(0.9 * FS)) else "unknown"
            seconds.append(Second(local, kind))
            continue
        m = classify(e, o)
        late = (t0 + m.start / rate + offset - local) * 1000.0
        seconds.append(Second(local, m.kind, m, late))
    return Timeline(seconds, latency * 1000.0, spread * 1000.0, problems)


# How far from its second's edge a marker of the stream output may start,
# as this recorder sees it. The recorder's clock is the line under the
# chunks' arrivals, that is when the null sink mixed a sample; the program's
# clock is Wine's position, which follows the sound server's own account of
# what has played. How far the two lie apart varies between set-ups, for a
# reason not yet pinned down (the sink's mixing ahead, which depends on the
# latencies its clients ask for, is the likely one): the same build measured
# medians of -0.7 to -1.5 ms in a long-used Wine prefix, -1.9 to -3.3 ms in a
# clean clone's fresh one, and in one CI run 8 to 9.6 ms early for a minute.
# The fine figures are the bench's (bench/RESULTS.md, many runs, medians);
# this bound holds what one run on a shared machine can show and still fails
# an output late by design (markers placed at edge + 35 ms),
# one thrown by a stall of the wineserver (+40 to +90 ms) or one anchored a
# buffer off.
ON_EDGE_MS = 15.0


def off_edge(tl, since=None, until=None, bound_ms=ON_EDGE_MS):
    """[(local second, ms after its edge)] of the markers that started further
    than bound_ms from their second's edge (local seconds since <= s < until)."""
    return [(s.local, round(s.lateness_ms, 2)) for s in tl.seconds
            if s.marker is not None and (since is None or s.local >= since) and (until is None or s.local < until)
            and abs(s.lateness_ms) > bound_ms]


def on_edge_until(underflows, offset):
    """The local second from which markers are no longer held to ON_EDGE_MS:
    the one in which Wine's stream first ran dry below the program (None:
    it never did)."""
    return int(min(underflows) + offset) if underflows else None


def check_on_edge(tl, since, underflows, offset, require=False):
    """Asserts that every marker from local second since on started within
    ON_EDGE_MS of its edge, up to the second in which Wine's stream first ran
    dry (underflows: their wall-clock times); require: that there was one to
    time. Prints what it timed."""
    until = on_edge_until(underflows, offset)
    if until is not None:
        print(f"Wine's stream ran dry at local :{until % 60:02d}: markers from then on are not timed")
    summary = onset_summary(tl, since)
    assert summary or not require, "no marker to time"
    if summary:
        print("onset after the edge: median %.2f ms, %.2f .. %.2f" % summary)
    off = off_edge(tl, since, until)
    assert not off, f"markers further than {ON_EDGE_MS} ms from their edge (second, ms): {off}"


def onset_summary(tl, since=None):
    """Median, min and max of the markers' onsets after their edges, ms."""
    v = [s.lateness_ms for s in tl.seconds if s.marker is not None and (since is None or s.local >= since)]
    return (float(np.median(v)), min(v), max(v)) if v else None


def onsets(e, lo=0, hi=None):
    """Every marker onset in samples [lo, hi), however close together. The
    search goes on past each marker's first tone (the tick, or the 600 Hz
    notice tone with its dropouts), not a fixed gap on, so a second sound that
    cuts the first short is found too."""
    hi = len(e.x) if hi is None else hi
    out, pos = [], lo
    while True:
        o = find_onset(e, pos, hi)
        if o is None:
            return out
        out.append(o)
        m = classify(e, o)
        if m.first_tone == 1600:
            end_ms = max(m.tick_ms, 2.0)
        else:
            # The notice's tone runs 655 ms from its onset; a dropout inside it
            # must not start a new marker.
            end_ms = 655.0 if m.tone_end_ms is None else max(m.tone_end_ms - 45.0, 10.0)
        pos = o + int(end_ms * FS / 1000) + WINDOW


def sounds_per_second(x, t0, offset, latency_ms, rate=FS):
    """{local second: number of marker onsets} over the whole recording, each
    onset put in the second whose edge it follows by about latency_ms."""
    e = Envelopes.of(x)
    counts = {}
    for o in onsets(e):
        local = int(round(t0 + classify(e, o).start / rate + offset - latency_ms / 1000.0))
        counts[local] = counts.get(local, 0) + 1
    return counts
