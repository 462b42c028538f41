"""Finds the markers in a recording of the sink and compares each with its
image.

The recording is mono float at s16 scale. A sound starts after at least 2 ms
of quiet. Each is located by fitting the candidate image, band-limited to the
recording's rate, to its first milliseconds, to a twentieth of a sample; the
onset is the position of the image's first sample. Sounds that fit no image
and full-scale negative runs (zero bytes played as 8-bit samples) after a
marker are that marker's tail.

The comparison is tolerant where a resampler legitimately differs from the
ideal band-limited image: a millisecond after each stretch's start and 1.5 ms
before its end are not judged (ringing; the server's resampler also holds back
the last ~0.75 ms), and a window's waveform may be off by up to a quarter of
the tone's RMS.

The end-to-end tests judge their recordings with an analysis of their own
(pytkr/analysis.py: tone energy per 10 ms window, not a fit):
two independent detectors on purpose, so that one's blind spot is not the
other's. What both hold the program to, the sounds and the marker rule, is
written once, in pytkr.
"""
import numpy as np

from bench.analysis import images

FULL = 32768.0
SINE_RMS = 32767 / np.sqrt(2)
THRESHOLD = 0.05 * FULL        # above this a sample is sound
QUIET_S = 0.002                # quiet before a new sound
DC_LEVEL = -0.5 * FULL         # below this, for 1 ms or more, a sample is DC
DC_RUN_S = 0.001
WINDOW_S = 0.001               # comparison window
EDGE_S = 0.001                 # not judged after each stretch's start
END_EDGE_S = 0.0015            # not judged before each stretch's end
DROPOUT_RATIO = 0.3            # window RMS below this share of the image's
MISMATCH_RATIO = 0.25          # error RMS above this share of the image's
FIT_LIMIT = 0.5                # fit error (share of the tone RMS) above which
                               # a sound is no marker
NEXT_BEFORE_END_S = 0.05      # a marker found this close before another's end begins a new one
TAIL_S = 0.5                   # a tail belongs to a marker this long after it
RING_S = 0.0015                # ringing of a resampled step


def _rms(x):
    return float(np.sqrt(np.mean(x * x))) if len(x) else 0.0


def _tone_share(x, f, rate):
    """Coherent power of frequency f in x relative to a full-scale sine
    filling x: 0.5 for such a sine, smaller for a shorter or weaker one."""
    if not len(x):
        return 0.0
    n = np.arange(len(x))
    c = abs(np.dot(x, np.exp(-2j * np.pi * f * n / rate))) ** 2 / len(x)
    return c / (len(x) * SINE_RMS ** 2)


def fit_onset(x, name, rate, approx, search=4.0, span_s=0.003):
    """Onset (float frame) of image `name` near frame `approx`: least-squares
    fit over the first `span_s` of its first stretch, first at whole samples
    within +-`search`, then at 0.05-sample steps around the best."""
    _, first, _ = images.stretches_at(name, rate)[0]
    pre = int(0.0005 * rate)
    n = int(span_s * rate) + pre
    base = int(np.floor(approx))

    def err(shift):
        start = base + int(np.floor(shift))
        lo = start + int(first) - pre
        if lo < 0 or lo + n > len(x):
            return np.inf
        ref = images.band_limited(name, rate, int(first) - pre, n, shift=shift - np.floor(shift))
        return float(np.mean((x[lo:lo + n] - ref) ** 2))

    coarse = min(np.arange(-np.ceil(search), np.ceil(search) + 1), key=err)
    fine = min(np.arange(coarse - 1, coarse + 1 + 1e-9, 0.05), key=err)
    return None if not np.isfinite(err(fine)) else base + float(fine)


def fit_error(x, name, rate, onset):
    """RMS error of the fit over the first 3 ms of the first stretch, as a
    share of the tone's RMS."""
    _, first, _ = images.stretches_at(name, rate)[0]
    base = int(np.floor(onset))
    n = int(0.003 * rate)
    lo = base + int(first)
    if lo < 0 or lo + n > len(x):
        return np.inf
    ref = images.band_limited(name, rate, int(first), n, shift=onset - base)
    return _rms(x[lo:lo + n] - ref) / SINE_RMS


def _blocks_share(x, f, rate):
    """_tone_share averaged over 10 ms blocks: a dropout that shifts the
    tone's phase does not cancel its halves."""
    n = int(0.010 * rate)
    if len(x) < n:
        return _tone_share(x, f, rate)
    return float(np.mean([_tone_share(x[k:k + n], f, rate) for k in range(0, len(x) - n + 1, n)]))


def classify(x, a, rate):
    """Which image starts with the sound found at frame a."""
    head = x[a:a + int(0.004 * rate)]
    if _tone_share(head, 600, rate) > _tone_share(head, 1600, rate):
        return "MIN"
    dut1 = _blocks_share(x[a + int(0.012 * rate):a + int(0.040 * rate)], 1600, rate) > 0.05
    onek = _blocks_share(x[a + int(0.100 * rate):a + int(0.900 * rate)], 1000, rate) > 0.05
    return {(False, False): "SEC", (True, False): "DUT1", (False, True): "1KSEC", (True, True): "1KDUT1"}[(dut1, onek)]


def _is_dc(x, a, rate):
    """A run of at least DC_RUN_S below DC_LEVEL begins within 3 ms of a."""
    seg = x[a:a + int(0.003 * rate)] < DC_LEVEL
    run = int(DC_RUN_S * rate)
    if len(seg) < run:
        return False
    c = np.convolve(seg.astype(int), np.ones(run, dtype=int), mode="valid")
    return bool(np.any(c == run))


def _windows(name, rate):
    """(start, end, frequency) comparison windows in frames from the onset:
    inside the tone stretches away from their edges (frequency of the
    stretch), and inside the image's silences (frequency 0)."""
    w = int(round(WINDOW_S * rate))
    out = []
    st = images.stretches_at(name, rate)
    for f, a, b in st:
        k = a + EDGE_S * rate
        while k + w <= b - END_EDGE_S * rate:
            out.append((int(k), int(k) + w, f))
            k += w
    for (_, _, b), (_, a, _) in zip(st, st[1:]):
        k = b + EDGE_S * rate
        while k + w <= a - EDGE_S * rate:
            out.append((int(k), int(k) + w, 0))
            k += w
    return sorted(out)


def _merge(wins):
    out = []
    for s, e in wins:
        if out and s <= out[-1][1]:
            out[-1][1] = e
        else:
            out.append([s, e])
    return out


def _compare(x, name, rate, onset):
    """Dropouts, mismatching windows and a restart (a later marker that
    began inside this one) of one marker against its image."""
    n_img = int(np.ceil(images.length_at(name, rate)))
    base = int(np.floor(onset))
    if base < 0 or base + n_img + 1 > len(x):
        return None
    ref = images.band_limited(name, rate, 0, n_img + 1, shift=onset - base)
    seg = x[base:base + n_img + 1]
    drops, mism = [], []
    restart = None
    for s, e, f in _windows(name, rate):
        rm = _rms(seg[s:e])
        if f == 0:
            bad = rm > MISMATCH_RATIO * SINE_RMS
        else:
            rr = _rms(ref[s:e])
            if rm < DROPOUT_RATIO * rr:
                drops.append((s, e))
                continue
            bad = _rms(seg[s:e] - ref[s:e]) > MISMATCH_RATIO * rr
        if not bad:
            continue
        w = seg[s:e]
        if f != 1600 and _tone_share(w, 1600, rate) > 4 * max(_tone_share(w, 1000, rate), _tone_share(w, 600, rate)):
            r = fit_onset(x, "SEC", rate, base + s, search=e - s)
            if r is not None and fit_error(x, "SEC", rate, r) < FIT_LIMIT:
                restart = r
                break
        mism.append((s, e))
    return _merge(drops), _merge(mism), restart


def _starts(x, rate):
    """Frames where a sound begins after QUIET_S of quiet."""
    loud = np.flatnonzero(np.abs(x) > THRESHOLD)
    if not len(loud):
        return loud
    gap = np.diff(loud) > int(QUIET_S * rate)
    return np.concatenate([loud[:1], loud[1:][gap]])


def find_markers(x, rate):
    """All markers in x, in order, each a dict:
    onset      frame (float) of the image's first sample
    kind       image name, or "?" for a sound that fits none (no marker near)
    fit_err    onset fit error (share of the tone RMS)
    dropouts   [(offset ms, length ms, lag ms)], lag 0: samples lost,
               lag = length: the rest came late
    mismatch_ms  judged windows whose waveform is off
    cut_at_ms  offset at which a later marker began inside this one
    end_shift_ms  last sound before any DC, minus the image's end
    dc_ms      full-scale-negative samples after the marker
    extra_ms   other sound after the marker that is no marker"""
    events = []
    pos = 0
    last_marker = None
    for a in _starts(x, rate):
        a = int(a)
        if a < pos:
            continue
        tail_of = last_marker if (last_marker is not None and a < last_marker["_end"] + TAIL_S * rate) else None
        kind, onset, err = (None, None, np.inf) if _is_dc(x, a, rate) else _marker_at(x, a, rate)
        if kind is None:
            # Tail material: count it against the marker before, or report it.
            end = _sound_end(x, a, rate)
            _add_tail(events, tail_of, x, a, end, rate)
            pos = end
            continue
        ev = _marker(x, rate, kind, onset, err)
        events.append(ev)
        while ev["_restart"] is not None:
            # The marker that cut this one short starts without a pause.
            r = ev["_restart"]
            kind = classify(x, int(np.ceil(r)), rate)
            ev = _marker(x, rate, kind, r, fit_error(x, kind, rate, r))
            events.append(ev)
        last_marker = ev
        pos = ev["_resume"]
        # Sound that runs on from the marker without a pause is its tail.
        nxt = np.flatnonzero(np.abs(x[pos:pos + int(QUIET_S * rate)]) > THRESHOLD)
        if len(nxt) and not ev.get("_next"):
            end = _sound_end(x, pos + int(nxt[0]), rate)
            _add_tail(events, ev, x, pos, end, rate)
            pos = end
    for ev in events:
        for k in [k for k in ev if k.startswith("_")]:
            del ev[k]
    return events


def _dc_mask(seg, rate):
    """Samples that belong to a run of at least DC_RUN_S below DC_LEVEL: a
    sine's troughs are shorter than that, so only DC counts."""
    run = int(DC_RUN_S * rate)
    below = seg < DC_LEVEL
    if len(seg) < run or not below.any():
        return np.zeros(len(seg), dtype=bool)
    c = np.convolve(below.astype(int), np.ones(run, dtype=int), mode="valid") == run
    # A sample is in a long run when some full window containing it is.
    return np.convolve(c.astype(int), np.ones(run, dtype=int), mode="full")[:len(seg)] > 0


def _tail_piece(x, a, end, rate):
    """(DC frames, other sound frames, end of the sound before the DC or
    None) of x[a:end]. The steps into and out of the DC ring; that ringing
    counts as neither."""
    piece = x[a:end]
    dc_mask = _dc_mask(piece, rate)
    dc = int(np.sum(dc_mask))
    loud = (np.abs(piece) > THRESHOLD) & ~dc_mask
    if not dc:
        before = np.flatnonzero(loud)
        return 0, int(len(before)), (a + int(before[-1]) + 1) if len(before) else None
    idx = np.flatnonzero(dc_mask)
    first, last_dc = int(idx[0]), int(idx[-1])
    ring = int(RING_S * rate)
    lead = np.flatnonzero(loud[:max(first - ring, 0)])
    extra = int(len(lead)) + int(np.sum(loud[last_dc + 1 + ring:]))
    end_before = (a + int(lead[-1]) + 1) if len(lead) else None
    return dc, extra, end_before


def _add_tail(events, marker, x, a, end, rate):
    dc, other, end_before = _tail_piece(x, a, end, rate)
    if marker is None:
        events.append({"kind": "DC" if dc else "?", "onset": float(a), "dc_ms": dc * 1000.0 / rate,
                       "extra_ms": other * 1000.0 / rate})
        return
    marker["dc_ms"] += dc * 1000.0 / rate
    marker["extra_ms"] += other * 1000.0 / rate
    if not marker["_dc_seen"] and end_before is not None:
        # The sound went on after a pause (a late resumption of its end).
        marker["end_shift_ms"] = (end_before - marker["_img_end"]) * 1000.0 / rate
    if dc:
        marker["_dc_seen"] = True


def _sound_end(x, a, rate):
    """First frame after a at which QUIET_S of quiet has begun."""
    q = int(QUIET_S * rate)
    loud = np.flatnonzero(np.abs(x[a:]) > THRESHOLD)
    if not len(loud):
        return len(x)
    gaps = np.flatnonzero(np.diff(loud) > q)
    return a + int(loud[gaps[0]] + 1 if len(gaps) else loud[-1] + 1)


def _marker(x, rate, kind, onset, err):
    length = images.length_at(kind, rate)
    img_end = onset + length
    ev = {"kind": kind, "onset": onset, "fit_err": err, "dropouts": [], "mismatch_ms": 0.0, "cut_at_ms": None,
          "end_shift_ms": None, "dc_ms": 0.0, "extra_ms": 0.0}
    cmp = _compare(x, kind, rate, onset)
    drops = []
    if cmp is not None:
        drops, mism, restart = cmp
        if restart is not None:
            ev["cut_at_ms"] = (restart - onset) * 1000.0 / rate
            img_end = restart
            drops = [d for d in drops if d[0] < restart - onset]
        drops = [_gap_extent(x, int(np.floor(onset)), s, e, rate) for s, e in drops]
        # After a delayed resumption the rest is late by design; judge the
        # waveform only before the first dropout, and not in the window that
        # the dropout's edge shares.
        if drops:
            w = int(round(WINDOW_S * rate))
            mism = [m for m in mism if m[1] < drops[0][0] - w]
        ev["mismatch_ms"] = sum(e - s for s, e in mism) * 1000.0 / rate
    if ev["cut_at_ms"] is not None:
        ev["dropouts"] = [(s * 1000.0 / rate, (e - s) * 1000.0 / rate, None) for s, e in drops]
        ev.update(_end=img_end, _img_end=img_end, _resume=int(np.floor(img_end)) - 2, _dc_seen=True,
                  _restart=img_end)
        return ev
    # The sound's own end: the last sound before any DC, up to the image's
    # end plus whatever the dropouts could have delayed, plus ringing.
    most = sum(e - s for s, e in drops)
    stop = int(min(len(x), img_end + most + 0.001 * rate))
    capped = False
    if most:
        stop, capped = _before_next_marker(x, rate, img_end, stop)
    seg = x[int(onset):stop]
    mask = _dc_mask(seg, rate)
    if mask.any():
        seg = seg[:int(np.flatnonzero(mask)[0])]
    loud = np.flatnonzero((np.abs(seg) > THRESHOLD) & (seg >= DC_LEVEL))
    last = int(onset) + int(loud[-1]) + 1 if len(loud) else int(onset)
    ev["end_shift_ms"] = (last - img_end) * 1000.0 / rate
    # A tone that ends late by about a gap's length was delayed by it; the
    # waveform alone cannot tell, a 1 kHz tone looks the same 1 ms later.
    late = max(0.0, last - img_end)
    for s, e in drops:
        lag = (e - s) if late >= (e - s) / 2 else 0
        late -= lag
        ev["dropouts"].append((s * 1000.0 / rate, (e - s) * 1000.0 / rate, lag * 1000.0 / rate))
    tail = x[last:stop]
    ev["dc_ms"] += float(np.sum(_dc_mask(tail, rate))) * 1000.0 / rate
    ev.update(_end=img_end, _img_end=img_end, _resume=stop, _dc_seen=bool(mask.any()), _restart=None,
              _next=capped)
    return ev


def _before_next_marker(x, rate, img_end, stop):
    """(stop, False), or (the first frame of a marker that begins before
    it, True): the room a marker's dropouts give its end never reaches into
    the next one (in a 1 kHz minute only 40 ms of quiet lie between two)."""
    lo = int(img_end - NEXT_BEFORE_END_S * rate)
    hi = min(len(x), stop + int(QUIET_S * rate))  # sound this soon after runs on from it
    for a in _starts(x[lo:hi], rate):
        a = lo + int(a)
        if _marker_at(x, a, rate)[0] is not None:
            return min(a, stop), True
    return stop, False


def _marker_at(x, a, rate):
    """(kind, onset, fit error) of the marker whose sound begins at frame
    a, or kind None where no image fits."""
    kind = classify(x, a, rate)
    first = images.stretches_at(kind, rate)[0][1]
    onset = fit_onset(x, kind, rate, a - first)
    err = fit_error(x, kind, rate, onset) if onset is not None else np.inf
    return (kind if err < FIT_LIMIT else None), onset, err


def _gap_extent(x, base, s, e, rate):
    """Widens a run of dropout windows to the quiet samples around it (a
    gap rarely starts on a window's edge). Offsets from base."""
    a, b = base + s, base + e
    lim = int(0.001 * rate)
    while a > base + s - lim and abs(x[a - 1]) <= THRESHOLD:
        a -= 1
    while b < min(len(x), base + e + lim) and abs(x[b]) <= THRESHOLD:
        b += 1
    return a - base, b - base
