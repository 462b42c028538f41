"""Checks of the analysis on synthetic recordings whose truth is known."""
import numpy as np
import pytest

from bench.analysis import analyze, anchors, faults, hold, images, mapping, markers, steps, winetrace

RATE = 44100


def place(x, name, onset, causal=False):
    """Adds image `name` to x with its first sample at frame `onset` (float).
    causal: without the ringing before the onset, as the server's resampler
    delivers it."""
    base = int(np.floor(onset))
    pre = 200
    n = int(images.length_at(name, RATE)) + 2 * pre
    sig = images.band_limited(name, RATE, -pre, n, shift=onset - base)
    if causal:
        sig[:pre] = 0.0
    x[base - pre:base - pre + n] += sig
    return x


def test_images_follow_the_tone_rule():
    sec = images.samples("SEC")
    assert list(sec[:8]) == [128, 229, 251, 178, 65, 1, 35, 140] and sec[-1] == 18
    one_k = images.samples("1KSEC")
    assert list(one_k[496:504]) == [128, 197, 244, 254, 225, 164, 92, 32] and one_k[-1] == 66
    assert list(images.samples("MIN")[496:504]) == [128, 170, 208, 237, 253, 254, 241, 215]
    assert np.array_equal(images.samples("DUT1")[441:496], sec)
    assert [len(images.riff(n)) for n in ("SEC", "MIN", "1KSEC", "DUT1", "1KDUT1")] == [100, 7762, 10628, 540, 10628]


def test_band_limited_image_passes_through_the_image_samples():
    x = images.band_limited("1KSEC", RATE, 0, int(images.length_at("1KSEC", RATE)))
    assert np.max(np.abs(x[::4] - images.as_s16("1KSEC"))) < 1e-6


@pytest.mark.parametrize("name,onset,causal", [
    ("SEC", 10000.0, False), ("SEC", 10000.35, True), ("DUT1", 20000.8, True),
    ("1KSEC", 15000.5, True), ("1KDUT1", 12345.25, False), ("MIN", 30000.65, True)])
def test_each_marker_is_found_with_its_onset(name, onset, causal):
    x = place(np.zeros(100000), name, onset, causal)
    found = markers.find_markers(x, RATE)
    assert [e["kind"] for e in found] == [name]
    e = found[0]
    assert abs(e["onset"] - onset) <= 0.1
    assert e["dropouts"] == [] and e["mismatch_ms"] == 0 and e["dc_ms"] == 0 and e["cut_at_ms"] is None


def with_dc(name, gap_ms, dc_ms):
    """A marker whose sound stops, then true silence, then zero bytes played
    (full-scale negative), as Wine leaves it."""
    x = place(np.zeros(100000), name, 5000.0, causal=True)
    end = 5000 + int(images.length_at(name, RATE))
    a = end + int(gap_ms * RATE / 1000)
    x[a:a + int(dc_ms * RATE / 1000)] = -32768.0
    return x


@pytest.mark.parametrize("name,gap_ms,dc_ms", [("SEC", 0.0, 10.0), ("1KSEC", 3.0, 10.7), ("MIN", 3.0, 4.0)])
def test_dc_after_a_marker_is_measured(name, gap_ms, dc_ms):
    found = markers.find_markers(with_dc(name, gap_ms, dc_ms), RATE)
    assert [e["kind"] for e in found] == [name]
    assert found[0]["dc_ms"] == pytest.approx(dc_ms, abs=0.05)


def test_a_full_scale_tone_is_not_taken_for_dc():
    found = markers.find_markers(place(np.zeros(100000), "1KSEC", 3000.0), RATE)
    assert found[0]["dc_ms"] == 0 and found[0]["extra_ms"] == 0


@pytest.mark.parametrize("delayed,at_ms,gap_ms", [(False, 300, 8.0), (True, 300, 8.0), (True, 500, 20.5)])
def test_dropout_inside_the_tone(delayed, at_ms, gap_ms):
    # 20.5 ms late in the middle: the tone's second half is in antiphase to
    # its first, which must not hide the tone.
    x = place(np.zeros(100000), "1KSEC", 2000.0, causal=True)
    at, length = 2000 + int(at_ms / 1000 * RATE), int(gap_ms / 1000 * RATE)
    if delayed:
        x = np.concatenate([x[:at], np.zeros(length), x[at:]])
    else:
        x[at:at + length] = 0.0
    found = markers.find_markers(x, RATE)
    assert [e["kind"] for e in found] == ["1KSEC"]
    (offset, dur, lag), = found[0]["dropouts"]
    assert offset == pytest.approx(at_ms, abs=0.1) and dur == pytest.approx(gap_ms, abs=0.1)
    assert found[0]["mismatch_ms"] == 0
    assert lag == (pytest.approx(dur) if delayed else 0)
    # A delayed rest ends late by the gap; lost samples leave the end in place.
    assert found[0]["end_shift_ms"] == pytest.approx(gap_ms if delayed else 0, abs=0.1)


def test_a_tone_cut_at_its_end_leaves_the_next_marker_its_own():
    # A restart cut a 1 kHz tone's last 38 ms, with the second's marker
    # 40 ms after the tone's end: the room the cut gives the end must not
    # swallow the next marker.
    x = place(np.zeros(200000), "1KSEC", 2000.0, causal=True)
    end = 2000 + int(0.921 * RATE)
    x[end:] = 0.0
    nxt = 2000.0 + RATE
    x = place(x, "1KSEC", nxt, causal=True)
    found = markers.find_markers(x, RATE)
    assert [e["kind"] for e in found] == ["1KSEC", "1KSEC"]
    assert abs(found[1]["onset"] - nxt) <= 0.1
    assert found[0]["extra_ms"] == 0


def test_a_marker_started_inside_another_cuts_it_short():
    x = place(np.zeros(100000), "1KSEC", 2000.0, causal=True)
    restart = 2000 + int(0.400 * RATE) + 0.3
    x[int(restart) - 5:] = 0.0
    x = place(x, "SEC", restart, causal=True)
    found = markers.find_markers(x, RATE)
    assert [e["kind"] for e in found] == ["1KSEC", "SEC"]
    assert found[0]["cut_at_ms"] == pytest.approx(400, abs=0.2)
    assert abs(found[1]["onset"] - restart) <= 0.1


def test_unknown_sound_is_no_marker():
    x = np.zeros(50000)
    n = np.arange(2000)
    x[10000:12000] = 20000 * np.sin(2 * np.pi * 3000 * n / RATE)
    assert [e["kind"] for e in markers.find_markers(x, RATE)] == ["?"]


# ---------------------------------------------------------------- mapping

def write_recording(tmp_path, x, t0_ns, ppm, rng, jitter_ns=60000, every=220):
    """A recording with snapshots every `every` frames: the true time of a
    frame runs at (1 + ppm) against the nominal rate; each snapshot's
    interval holds the truth, at a random place."""
    prefix = str(tmp_path / "rec")
    np.repeat(x.astype("<i2")[:, None], 2, axis=1).tofile(prefix + ".raw")
    ns_per_frame = 1e9 / RATE / (1 + ppm * 1e-6)
    with open(prefix + ".anchors", "w") as f:
        f.write("# rate %d\n# channels 2\n" % RATE)
        for fr in np.arange(0, len(x), every):
            frame = fr + 0.37
            truth = t0_ns + frame * ns_per_frame
            before, after = rng.uniform(5000, jitter_ns), rng.uniform(0, jitter_ns / 3)
            lo, hi = int(truth - before), int(truth + after) // 1000 * 1000
            f.write("T %.3f %d %d %d 900 0 0\n" % (frame, lo, hi, hi + 20000))
            f.write("A %d %d\n" % (fr + every, int(truth + every * ns_per_frame) - 800000))
    return prefix, ns_per_frame


def test_mapping_recovers_a_drifting_clock_within_its_bound(tmp_path):
    rng = np.random.default_rng(1)
    t0 = 1_800_000_000 * 10 ** 9 + 123_456_789
    prefix, npf = write_recording(tmp_path, np.zeros(RATE * 4), t0, 500.0, rng)
    rec = mapping.Recording(prefix)
    for f in (RATE * 0.7, RATE * 2.0 + 0.5, RATE * 3.3):
        t, hw, _ = rec.time_of(f)
        err = rec.epoch_ns(t) - (t0 + f * npf)
        assert abs(err) <= hw + 1000 and hw < 30000
    assert rec.quality()["sink_rate_ppm_median"] == pytest.approx(500, abs=20)


def test_per_second_onsets_and_flags(tmp_path):
    rng = np.random.default_rng(2)
    t0 = 1_800_000_000 * 10 ** 9  # a second edge at frame 0
    x = np.zeros(RATE * 7)
    ns_per_frame = 1e9 / RATE / (1 + 200e-6)
    delays_ms = {1: 5.0, 2: 6.5, 4: 5.5, 5: 7.0}
    for s, d in delays_ms.items():
        place(x, "SEC", (s * 1e9 + d * 1e6) / ns_per_frame, causal=True)
    place(x, "SEC", (5 * 1e9 + 300e6) / ns_per_frame, causal=True)  # second 5 twice
    prefix, _ = write_recording(tmp_path, x, t0, 200.0, rng)
    rows, summary, _, _ = analyze.analyse(prefix, analyze.parse_rule("plain"))
    by_edge = {r["edge"] - 1_800_000_000: r for r in rows}
    assert sorted(by_edge) == [1, 2, 3, 4, 5]
    for s, d in delays_ms.items():
        assert by_edge[s]["onset_ms"] == pytest.approx(d, abs=0.03)
    assert by_edge[3]["flags"] == "missing"
    assert "doubled" in by_edge[5]["flags"]
    assert summary["missing"] == 1 and summary["doubled"] == 1


@pytest.mark.parametrize("rule,local,want", [
    ("tkr", "10:23:59", "MIN"), ("tkr:minute=0", "10:23:59", "1KSEC"), ("tkr:minute=0", "10:27:59", "SEC"),
    ("tkr:dut1value=3", "10:20:02", "1KDUT1"), ("tkr:dut1value=3", "10:25:03", "DUT1"),
    ("tkr:dut1value=3", "10:25:04", "SEC"), ("tkr:dut1value=-2", "10:36:08", "DUT1"),
    ("tkr:dut1value=-2", "10:31:09", "1KDUT1"), ("tkr:dut1value=3,dut1=0", "10:25:02", "SEC"),
    ("tkr:second=0", "10:25:05", None), ("tkr:second=0", "10:25:59", "MIN"),
    ("tkr:1khz=0,dut1value=3", "10:20:02", "DUT1"), ("tkr:tz=545", "10:24:30", "1KSEC"),
    ("tkr:tz=545", "10:29:30", "SEC")])
def test_expected_marker(rule, local, want):
    h, m, s = map(int, local.split(":"))
    r = analyze.parse_rule(rule)
    edge = 1_800_000_000 // 86400 * 86400 + h * 3600 + m * 60 + s - r["tz"] * 60
    assert analyze.expected(r, edge) == want


EDGE_NS = 1_800_000_000 * 10 ** 9


def stamped_trace(tmp_path, lines):
    """A trace file as stamp.py writes it: (ns since epoch, Wine line)."""
    p = tmp_path / "t.trace"
    p.write_bytes(b"".join(b"%d\t%s\n" % (t, l) for t, l in lines))
    return str(p)


def test_trace_boundaries_and_calls(tmp_path):
    e = EDGE_NS
    lines = [
        (e - 2_000_000, b'0100:warn:debugstr:OutputDebugStringA "wmsec = 998, m_wPrevMsec = 997. return.\\n"'),
        (e - 1_000_000, b'0100:warn:debugstr:OutputDebugStringA "wmsec = 999, m_wPrevMsec = 998. return.\\n"'),
        (e + 400_000, b"0100:trace:winmm:MULTIMEDIA_PlaySound pszSound='000000014000EEC0' hmod=0 fdwSound=00000007"),
        (e + 1_100_000, b"0104:trace:winmm:waveOutOpen (0, 4294967295)"),
        (e + 1_300_000, b'0100:warn:debugstr:OutputDebugStringA "wmsec = 1, m_wPrevMsec = 0. return.\\n"'),
        (e + 3_000_000, b"0104:trace:winmm:waveOutWrite (000000000000FF00, 00000000003745B0, 48)"),
    ]
    rows = winetrace.per_second(winetrace.parse(stamped_trace(tmp_path, lines)))
    assert len(rows) == 1
    r = rows[0]
    assert r["edge"] == 1_800_000_000 and r["call_ms"] == pytest.approx(0.4) and r["reading_ms"] == 0
    assert r["open_ns"] - r["call_ns"] == 700_000 and r["write_ns"] - r["call_ns"] == 2_600_000


def test_boundary_detection_from_the_tick_lines(tmp_path):
    e = EDGE_NS
    lines = [
        (e - 1_200_000, b'0100:warn:debugstr:OutputDebugStringA "wmsec = 998, m_wPrevMsec = 997. return.\\n"'),
        (e - 200_000, b'0100:warn:debugstr:OutputDebugStringA "wmsec = 999, m_wPrevMsec = 998. return.\\n"'),
        (e + 1_700_000, b'0100:warn:debugstr:OutputDebugStringA "wmsec = 1, m_wPrevMsec = 0. return.\\n"'),
        (e + 2_700_000, b"0104:warn:pulse:pulse_underflow_callback 0x7f31cc008810: Underflow"),
        (e + 5_800_000, b'0100:warn:debugstr:OutputDebugStringA "wmsec = 5, m_wPrevMsec = 1. return.\\n"'),
    ]
    tr = winetrace.parse(stamped_trace(tmp_path, lines))
    assert tr["calls"] == [] and tr["underflows"] == [pytest.approx((e + 2_700_000) / 1e9)]
    timer = winetrace.timer_regularity(tr["ticks"])
    assert timer["reading_gap_ms_max"] == 4 and timer["reading_gap_max_at_ns"] == e + 5_800_000
    (b,) = winetrace.boundary_detection(tr["ticks"])
    assert b["edge"] == 1_800_000_000 and b["reading_ms"] == 0
    assert b["after_ms"] == pytest.approx(1.7) and b["before_ms"] == pytest.approx(-0.2)
    assert b["gap_ms"] == pytest.approx(1.9)


@pytest.mark.parametrize("step_at, step_ms, late_at, want_shifts", [
    (None, 0.0, [], 0),          # jitter alone: no shift, nobody late
    (27, 10.0, [], 1),           # a dropout's lasting shift
    (27, -3.0, [], 1),           # back earlier
    (None, 0.0, [40], 0),        # one late start is no shift
    (30, 10.0, [10, 60], 1),     # both
])
def test_level_shifts_and_late_starts(step_at, step_ms, late_at, want_shifts):
    rng = np.random.default_rng(5)
    x = 35.0 + rng.uniform(-0.2, 0.2, 90)
    if step_at is not None:
        x[step_at:] += step_ms
    for i in late_at:
        x[i] += 4.0
    shifts = steps.level_shifts(x)
    assert len(shifts) == want_shifts
    if want_shifts:
        (i, d), = shifts
        assert i == step_at and d == pytest.approx(step_ms, abs=0.4)
    assert steps.late_starts(x, shifts) == late_at


# ------------------------------------------------------------ injected faults

@pytest.mark.parametrize("t, offset, want", [
    # forward 0.3 s inside a second: the next edge comes 0.1 s after the step
    (100.6, 0.3, [(101, "edge", 100.7), (102, "edge", 101.7), (103, "edge", 102.7)]),
    # forward 2 s: lands in 102 past its edge, 101 is jumped over
    (100.4, 2.0, [(102, "landing", 100.0), (103, "edge", 101.0), (104, "edge", 102.0)]),
    # back 0.5 s inside a second: the next edge 0.8 s after the step
    (100.7, -0.5, [(101, "edge", 101.5), (102, "edge", 102.5)]),
    # back 0.5 s over an edge: second 99 again, then 100 a second time
    (100.3, -0.5, [(99, "reentry", 99.5), (100, "edge", 100.5), (101, "edge", 101.5), (102, "edge", 102.5)]),
])
def test_edges_follow_the_offset_in_force(t, offset, want):
    items = faults.step_edges([(t, offset)], 98.0, 103.0)
    assert [(i["n"], i["kind"], i["real"]) for i in items if i["step"] == -1] == [
        (98, "edge", 98.0), (99, "edge", 99.0), (100, "edge", 100.0)]
    got = [(i["n"], i["kind"], pytest.approx(i["real"])) for i in items if i["step"] == 0]
    assert got == want
    assert all(i["start"] >= t for i in items if i["step"] == 0)
    assert [i.get("skipped", 0) for i in items if i["kind"] == "landing"] == ([1] if offset == 2.0 else [])


def test_markers_are_measured_against_the_new_edges():
    items = faults.step_edges([(100.6, 0.3)], 98.0, 103.0)
    # On the old edges, then a stale one at the old edge 101, then the new edges.
    at = [98.035, 99.035, 100.035, 100.735, 101.035, 101.735, 102.735]
    found = [{"t_ns": round(x * 1e9), "kind": "MIN" if x == 101.735 else "SEC", "dropouts": []} for x in at]
    rows = faults.step_rows(found, items, expect=lambda n: "SEC")
    by_n = {r["n"]: r for r in rows}
    assert [round(by_n[n]["onset_ms"], 3) for n in range(98, 104)] == [35.0] * 6
    assert by_n[101]["count"] == 2 and by_n[101]["flags"] == "doubled"
    assert by_n[102]["flags"] == "wrong"
    (s,) = faults.step_summary(rows, [(100.6, 0.3)])
    assert s["level_before_ms"] == pytest.approx(35.0) and s["first"]["n"] == 101
    assert s["following"] == 2 and s["following_vs_before_ms"] == pytest.approx(0.0, abs=1e-6)
    assert (s["doubled"], s["wrong"], s["missing"]) == (1, 1, 0)


def test_stall_effects_per_length():
    rng = np.random.default_rng(7)
    rows = [{"edge": e, "count": 1, "onset_ms": 35.0 + rng.uniform(-0.1, 0.1), "flags": "", "dropouts": 0,
             "mismatch_ms": 0.0} for e in range(30)]
    rows[11]["onset_ms"] += 25.0          # the first marker after the stall, late
    for r in rows[12:]:
        r["onset_ms"] += 10.0             # and a lasting shift from there
    rows[10].update(dropouts=1, flags="dropout")
    stalls = [{"ms": 60, "start": 10.97, "end": 11.031}, {"ms": 15, "start": 20.5, "end": 20.516}]
    res = faults.stall_summary(rows, stalls, underflows=[11.01, 25.0])
    a, b = res["stalls"]
    assert [e for e, _ in a["after_ms"]] == [1, 2, 3, 4]
    assert a["worst_after_ms"] == pytest.approx(25.0, abs=0.3) and a["lasting_ms"] == pytest.approx(10.0, abs=0.2)
    assert (a["underflows"], a["dropouts"]) == (1, 1)
    assert b["lasting_ms"] == pytest.approx(0.0, abs=0.2) and b["underflows"] == 0
    assert abs(b["worst_after_ms"]) < 0.3
    assert len(res["others_onset_ms"]) == 30 - 5 - 4
    g = res["by_length"]["60"]
    assert g["stalls"] == 1 and g["with_underflow"] == 1 and g["held_ms_max"] == pytest.approx(61.0)


def _second(edge, onset_ms):
    heard = onset_ms is not None
    return {"edge": edge, "count": int(heard), "onset_ms": onset_ms, "flags": "" if heard else "missing"}


@pytest.mark.parametrize("onsets, want_heard, want_first_edge, want_first_s", [
    # the server came back and the markers with it, the first one late
    ([None, None, 180.0, 0.5, 0.4, 0.6], 4, 102, 2.18),
    # nothing heard after the restart: today's result, a figure like any other
    ([None] * 6, 0, None, None),
])
def test_what_was_heard_after_the_server_came_back(onsets, want_heard, want_first_edge, want_first_s):
    rows = [_second(100 + i, v) for i, v in enumerate(onsets)]
    found = [{"t_ns": round((r["edge"] + r["onset_ms"] / 1e3) * 1e9), "kind": "SEC"} for r in rows if r["count"]]
    found.append({"t_ns": 101_500_000_000, "kind": "?"})   # a stray sound is no marker
    hd = faults.heard(rows, 100, 106)
    assert (hd["seconds"], hd["heard"], hd["missing"], hd["first_edge"]) == (6, want_heard, 6 - want_heard,
                                                                          want_first_edge)
    first = faults.first_after(faults.marker_times(found), 100.0)
    assert first == (None if want_first_s is None else pytest.approx(want_first_s))
    assert analyze.stats(hd["onsets_ms"])["n"] == want_heard


def test_markers_follow_the_default_sink_or_stay():
    moved = faults.sink_moves({"a": [98.0, 99.0, 100.0], "b": [101.0, 102.0]}, 100.4, 103.0)
    assert moved["a"] == {"before": 3, "after": 0, "last_before_s": pytest.approx(-0.4), "first_after_s": None,
                          "last_after_s": None}
    assert (moved["b"]["before"], moved["b"]["after"]) == (0, 2)
    assert moved["b"]["first_after_s"] == pytest.approx(0.6)
    stayed = faults.sink_moves({"a": [99.0, 100.0, 101.0, 102.0], "b": []}, 100.4, 103.0)
    assert (stayed["a"]["after"], stayed["b"]["after"], stayed["b"]["first_after_s"]) == (2, 0, None)


def test_held_process_level_three_to_six_seconds_after_and_its_restarts():
    rng = np.random.default_rng(3)
    rows = [{"edge": e, "count": 1, "onset_ms": -2.0 + rng.uniform(-0.1, 0.1), "flags": "", "dropouts": 0,
             "mismatch_ms": 0.0} for e in range(40)]
    # Held at 10.5 for 40 ms: the markers 1-2 s after are off while the
    # program re-anchors, then every later one sits 12 ms early for good.
    rows[11]["onset_ms"] += 30.0
    rows[12]["onset_ms"] -= 5.0
    for r in rows[13:]:
        r["onset_ms"] -= 12.0
    rows[12]["flags"] = "doubled"
    rows[30].update(count=0, onset_ms=None, flags="missing")
    stalls = [{"ms": 40, "start": 10.5, "end": 10.54}, {"ms": 20, "start": 20.97, "end": 20.99}]
    reads = [(1.0, {"restarts": 0, "resyncs": 2}), (17.0, {"restarts": 1, "resyncs": 2}),
             (27.0, {"error": "no answer from the inspector"})]
    a, b = hold.stall_rows(rows, stalls, underflows=[10.56], reads=reads)
    # 3-6 s after 10.54: the edges 14, 15 and 16 only.
    assert a["level_3_6_n"] == 3 and a["level_3_6_ms"] == pytest.approx(-12.0, abs=0.25)
    assert a["worst_after_ms"] == pytest.approx(30.0, abs=0.3)
    assert (a["restarts"], a["resyncs"], a["underflows"], a["doubled"]) == (1, 0, 1, 1)
    # The read after the second stall failed: its counts are unknown, not 0.
    assert b["level_3_6_ms"] == pytest.approx(0.0, abs=0.25) and b["restarts"] is None
    away = hold.away_from(rows, stalls)
    assert away["missing"] == 1 and away["doubled"] == 0 and away["seconds"] == 40 - 4 - 4


def test_starts_spread_and_minutes_of_a_calm_run():
    s = hold.starts_summary([-1.5, -2.9, -6.0, None, -1.9, -4.2])
    assert s["n"] == 5 and s["spread_ms"] == pytest.approx(4.5) and s["farthest_ms"] == -6.0
    rows = [{"edge": 1000 + i, "count": 1, "onset_ms": -2.0 if i < 130 else -12.0, "flags": ""} for i in range(180)]
    rows[70].update(count=2, flags="doubled")
    reads = [(1000.0, {"restarts": 0, "levelDrops": 0}), (1060.0, {"restarts": 0, "levelDrops": 2}),
             (1120.0, {"restarts": 3, "levelDrops": 2})]
    mins = hold.per_minute(rows, 1000.0, underflows=[1149.5, 1200.0], reads=reads)
    assert [m["seconds"] for m in mins] == [60, 60, 60]
    assert [m["median_ms"] for m in mins] == [-2.0, -2.0, -12.0] and mins[1]["n"] == 59 and mins[1]["doubled"] == 1
    assert [m["underflows"] for m in mins] == [0, 0, 1]
    # The last minute has no read at its end: its restarts are unknown.
    assert [m["restarts"] for m in mins] == [0, 3, None]
    assert [m["level_drops"] for m in mins] == [2, 0, None] and mins[0]["resyncs"] is None
    c = hold.calm_summary(rows)
    assert c["median_ms"] == -2.0 and c["within"] == 129 and c["max_dev_ms"] == pytest.approx(10.0)


def test_start_probe_anchors_against_the_true_frame_zero(tmp_path):
    """A probe log whose truth is known: frame 0 plays 0.7 ms after Start's
    call, the sink runs 200 ppm fast, Wine's passes step the position one
    period at a time from 3 ms after the call."""
    rate, freq, per = 44100, 44100 * 8, 441
    q0, sys0 = 10**9, anchors.EPOCH_100NS + 17 * 10**15   # a clock pair: counter and FILETIME
    call, ret = q0 + 5 * 10**6, q0 + 5 * 10**6 + 3000
    zero_call = (sys0 - anchors.EPOCH_100NS + (call - q0)) / 1e7   # epoch s of the call
    zero_true = zero_call + 0.0007
    lines = ["F %d 2 %d 8820 %d 1" % (rate, per, freq), "C %d %d" % (q0, sys0), "S 0 %d %d" % (call, ret)]
    for k in range(0, 6000):              # a reading every ms for 6 s, 0.5 ms after the grid
        t = call + k * 10000 + 5000
        n = 0 if t < call + 30000 else 1 + (t - call - 30000) // 100000
        lines.append("P 0 %d %d %d %d" % (t, t + 100, n * per * 8, t + 50))
    onsets = []
    for edge in range(int(zero_call) + 1, int(zero_call) + 30):
        f = round((edge - zero_call) * rate)
        lines.append("K 0 %d %d" % (edge, f))
        onsets.append(zero_true + f / (rate * (1 + 200e-6)))
    path = tmp_path / "probe.log"
    path.write_text("\n".join(lines) + "\n")
    (row,) = anchors.per_start(anchors.parse(str(path)), onsets)
    z = row["zero_minus_ms"]
    assert row["heard"] == 29 and row["sink_ppm"] == pytest.approx(200.0, abs=1.0)
    assert z["call"] == pytest.approx(0.7, abs=0.02) and z["return"] == pytest.approx(0.4, abs=0.02)
    # The first step lies between the readings at 2.5 and 3.5 ms: 3 ms, one period back.
    assert row["first_step_after_call_ms"] == pytest.approx(3.0, abs=0.02)
    assert z["first step - 1 period"] == pytest.approx(7.7, abs=0.02)
    # The lowest frame-0 time the readings imply: the reading 0.5 ms after a
    # pass (its counter time 5 us into the call), one period back from it.
    assert z["envelope 0-0.3 s"] == pytest.approx(0.7 + 7.0 - 0.505, abs=0.005)


@pytest.mark.parametrize("lines, want_lines, want_broken", [
    (["wmsec = 10, m_wPrevMsec = 9. return.", "wmsec = 11, m_wPrevMsec = 10. return."], 2, 0),
    # a boundary tick between them wrote no line; the next names its reading
    (["wmsec = 999, m_wPrevMsec = 998. return.", "wmsec = 1, m_wPrevMsec = 0. return."], 2, 0),
    (["wmsec = 10, m_wPrevMsec = 9. return.", "wmsec = 12, m_wPrevMsec = 11. return."], 2, 1),  # one lost
    (["wmsec = 10, m_wPrevMsec = 9. return.", "wmsec = 8, m_wPrevMsec = 9. return."], 2, 1),  # garbled
    (["wmsec = 10, m_wPrevMsec = 9. return", "something else"], 0, None),  # not the trace's text
])
def test_lines_a_debug_output_listener_received(tmp_path, lines, want_lines, want_broken):
    path = tmp_path / "x.dbwin"
    body = ["# open 1000000000"] + ["%d\t32\t%s" % (1_500_000_000 + i * 1_000_000, l) for i, l in enumerate(lines)]
    path.write_text("\n".join(body + ["# end 3000000000 %d" % len(lines)]) + "\n")
    s = winetrace.listened_summary(winetrace.parse_listened(str(path)))
    assert s["lines"] == want_lines and s["other_lines"] == len(lines) - want_lines
    if want_lines:
        assert s["first_line_after_open_ms"] == 500.0
        assert s["lost_or_out_of_order"] == want_broken
    assert winetrace.parse_listened(str(path), pids={33})["ticks"] == []
