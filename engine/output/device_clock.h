#pragma once
// Which stream frame the device plays at a given moment of the monotonic
// counter (QueryPerformanceCounter, in 100 ns units), from the device's own
// position readings. Portable: the Win32 shell feeds it, tests feed it fakes.
//
// A reading (counter time, position) says that the frames up to the position
// have played by that time, so it implies an upper bound on when frame 0
// played: its counter time minus the position. A position that moves in
// whole periods (Wine) lags between its steps, so the readings' lower
// envelope is the play clock, not their median. The envelope is a line: its
// slope is the device's drift against the counter, fitted over the last
// minute; its level the lowest point of the last few seconds along it.
//
// The rules differ by platform (play_rules.h).
//
// Windows: each reading is a consistent pair from the audio engine, so its
// frame-0 time is the clock. The line follows the readings (an average of
// the latest along the fitted slope). A reading further than kAgree off it
// is held back: one alone is dropped (a bad reading), kAgreeing in a row
// that agree with each other are a lasting move of the audio (a skip, a
// stall) and are believed, counted as a move. The only start rule is the
// bound: frame 0 cannot play before Start was called.
//
// Wine, where the position cannot mean what it says:
// - At the start. A position that moves in whole steps of several
//   milliseconds (Wine's: one 10 ms period per pass of its own timer thread)
//   counts from its first step, not from when the sound server began to
//   play: the server plays from the moment Start's request reached it, which
//   lies within the Start call. Such a clock's frame 0 is taken to play
//   in the middle of the Start call (measured under Wine 8 on the bench's
//   sink: +0.02 to +1.06 ms after it over 32 starts, the rest the sink's own
//   render phase; bench/RESULTS.md, "Where Wine plays frame 0"). A position that moves smoothly is the device's own;
//   only its bound holds: frame 0 cannot play before Start was called.
// - Between steps. An ordinary reading lies a random part of a step above
//   the envelope; the loop's probe reads the count at a step (exact). Only
//   exact readings lower the line once the first seconds are past; an
//   ordinary one below it asks for a probe.
// - A move the drift cannot explain: ahead of the line by more than
//   kResyncJump (Wine re-synchronises its count now and then, and the sound
//   was seen to move with it), by more than kSettledJump once the slope is
//   known (a calm run's line otherwise fell by 1.4 ms and the sound with
//   it, for good), or behind it by kResyncJump at two steps in a
//   row (Wine's writer held: the passes it missed are never made up, while
//   the audio moved by another amount or not at all). Such a move is
//   counted and not taken out: Moved() says the stream is to be started
//   anew, which anchors it afresh (render_loop.cpp).
// A position that stays off the line by more than kDiscontinuity for
// kConfirm (under Wine a step of the system clock stretches or cuts every
// sleep, Wine's own writer's too, and frames are skipped or the device runs
// dry) is found anew from those readings, keeping the drift, and counted;
// the loop restarts the stream at once.
#include "engine/output/play_rules.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

constexpr int64_t kTicksPerSecond = 10'000'000;  // the counter's unit: 100 ns

class DeviceClock {
public:
    DeviceClock(int rate, const PlayRules& rules);

    // The counter times just before the stream's Start call and just after it.
    void StartBound(int64_t before, int64_t after)
    {
        m_bound = before;
        m_started = before + (after - before) / 2;
        m_haveBound = true;
    }

    // The port's count was seen to step by stepSeconds on its last stream
    // (Wine restarts the same stream): this one is anchored from its first
    // reading on, and starts from that stream's drift. Call before any reading.
    void KnowSteps(double stepSeconds, double slope)
    {
        m_known = stepSeconds * kTicksPerSecond >= kStep;
        m_leastMove = stepSeconds;
        m_slope = std::abs(slope) <= kMaxSlope ? slope : 0.0;
    }
    double StepSeconds() const { return m_stepped ? m_leastMove : 0.0; }
    double Slope() const { return m_slope; }

    // A position reading: seconds of the stream played (the position over
    // the device's frequency) at the counter time the device gave with it.
    // Readings at position 0 say nothing of the clock and are skipped, as
    // are ones no device could give (the caller bounds the position by the
    // time since Start; the counter time by the call).
    // exact: the first reading after the count moved, read within a fraction
    // of a millisecond of the one before it (a probe of a stepped count).
    void Observe(int64_t counterAt, double playedSeconds, bool exact = false);
    // A stepped count (Wine) read below the line: only an exact reading may
    // say how far and why. True once such a reading asks for a probe.
    bool WantsProbe() const { return m_wantsProbe; }
    void ProbeTaken() { m_wantsProbe = false; }

    // Whether frames can be mapped: from the first reading on (Windows), or
    // once the start anchor holds (Wine's stepped count: its third step, or
    // its first when the steps are known).
    bool Anchored() const { return m_count > 0 && (!m_rules.stepsAtCallTime || m_shiftReady || !m_haveBound); }

    // The frame the device plays at this counter time (may be fractional in
    // truth; rounded to the nearest frame).
    int64_t FrameAt(int64_t counter) const;

    // A count that moves in steps (Wine): when the step after a reading of
    // playedSeconds at counter should come, stepSeconds later along the
    // line's envelope.
    int64_t NextStepAt(int64_t counter, double playedSeconds, double stepSeconds) const;

    // The counter time at which frame 0 played, as mapped now for a moment
    // near counter.
    double ZeroAt(int64_t counter) const;

    // Wine: moves of the count that drift cannot explain, counted, and
    // whether one was seen: the stream should then be started anew.
    int Resyncs() const { return m_resyncs; }
    bool Moved() const { return m_moved; }
    int Reanchors() const { return m_reanchors; }
    // Lasting moves believed (Windows) and lone readings dropped.
    int Moves() const { return m_movesBelieved; }
    int Dropped() const { return m_dropped; }
    int64_t LargestResync() const { return Ticks(m_largestJump); }  // the largest such move, 100 ns
    // Wine: how often the settled line was lowered by more than kNoticedDrop,
    // and the largest lowering (100 ns).
    int LevelDrops() const { return m_levelDrops; }
    int64_t LargestDrop() const { return Ticks(m_largestDrop); }
    // What the start moved the line by (100 ns; negative: earlier), and
    // whether the position was seen to move in steps.
    int64_t StartShift() const { return Ticks(m_shift); }
    bool Stepped() const { return m_stepped; }
    // Device clock against the counter, parts per billion (positive: fast).
    int64_t DriftPpb() const { return static_cast<int64_t>(-m_slope * 1e9); }

    static constexpr double kBlock = kTicksPerSecond;                // one envelope point a second
    // Wine: a move of the count beyond this, once settled, is a re-lock of
    // Wine's writer onto the server, or its passes missed: a restart. The
    // envelope's own noise (luckier passes) stays well inside it.
    static constexpr double kResyncJump = 1.5 * kTicksPerSecond / 1000.0;
    // Once the slope is known, the envelope of exact readings stays within
    // a fraction of a millisecond; a lower count beyond kSettledJump then is
    // Wine's writer steered onto a new estimate of the server's time (its
    // passes follow pa_stream_get_time), which moves the count and not the
    // sound: a restart too. Smaller lowerings are drift the fit has not yet
    // caught, and lower the line.
    static constexpr double kSettledJump = 0.5 * kTicksPerSecond / 1000.0;
    // A lowering of the settled line beyond this is counted (LevelDrops).
    static constexpr double kNoticedDrop = 0.2 * kTicksPerSecond / 1000.0;
    static constexpr double kEarly = 0.3 * kTicksPerSecond;          // the start bound's readings
    static constexpr double kStep =
        2.0 * kTicksPerSecond / 1000;  // a move this large between dense readings is a step
    // Closed blocks in the level: few while the slope is not yet known,
    // more once it is (more readings, so one soon after a step is among them).
    static constexpr int kLevelBlocksEarly = 2;
    static constexpr int kLevelBlocks = 8;
    static constexpr int kLevelBlocksFrom = 20;  // blocks in the fit that make the slope known
    static constexpr int kSlopeBlocks = 60;      // the slope's window, blocks
    static constexpr int kSlopeFrom = 10;        // blocks before the slope is fitted
    static constexpr double kMaxSlope = 1e-3;    // a fit beyond 1000 ppm is no device's drift
    static constexpr double kDiscontinuity = 50.0 * kTicksPerSecond / 1000;  // 50 ms
    static constexpr double kConfirm = 1.0 * kTicksPerSecond;  // long enough for Wine to settle after a step
    // Wine: for this long after a start the count's envelope still sinks
    // (0.2 to 1.5 ms over the first seconds, bench/RESULTS.md)
    // while Wine's writer steers its passes onto the server's clock: a
    // reading lower by up to kSettleJump then lowers the line, and no move
    // is counted; a count behind the line is not looked for.
    static constexpr double kSettle = 5.0 * kTicksPerSecond;
    static constexpr double kSettleJump = 2.5 * kTicksPerSecond / 1000;
    // Windows: off the line by more than this, a reading is held back;
    // this many in a row that agree are a move.
    static constexpr double kAgree = 0.5 * kTicksPerSecond / 1000;
    static constexpr int kAgreeing = 3;
    static constexpr double kFollow = 0.25;  // how much of each reading's residual the level takes
    // Wine: an ordinary reading this far below the line asks for a probe;
    // without an exact reading for kExactFor, ordinary ones move the line.
    static constexpr double kProbeBelow = 0.25 * kTicksPerSecond / 1000;
    static constexpr double kExactFor = 3.0 * kTicksPerSecond;

private:
    struct Point {
        double t;  // counter time of the reading
        double z;  // its frame-0 time, jumps taken out
    };
    double Line(double t) const { return m_level + m_slope * (t - m_levelAt); }
    static int64_t Ticks(double v);
    void ObserveWine(double t, double z, bool early, bool exact);
    void ObserveWindows(double t, double z);
    void AddToBlock(double t, double z);
    void CloseBlock(double t);  // t: the reading that closes it
    void Reanchor(double t, double z);
    void Fit();

    double m_rate;
    PlayRules m_rules;
    bool m_haveBound = false;
    int64_t m_bound = 0;
    int64_t m_started = 0;
    double m_lastPlayed = 0;     // the previous reading's position, seconds
    double m_leastMove = 1e300;  // the least move between the first readings, seconds
    int m_moves = 0;
    bool m_stepped = false;
    bool m_known = false;  // the steps were known before the first reading
    double m_shift = 0;  // start bound correction, added to the line
    bool m_shiftSet = false;
    bool m_shiftReady = false;
    double m_first = 0;   // the first reading's time
    double m_earlyZ = 0;  // lowest frame-0 time of the first readings
    std::size_t m_count = 0;
    int m_resyncs = 0;
    double m_largestJump = 0;
    int m_levelDrops = 0;
    double m_largestDrop = 0;
    bool m_moved = false;  // Wine: the count moved in a way drift cannot explain
    int m_behind = 0;      // exact readings behind the line in a row
    int m_reanchors = 0;
    double m_offSince = -1;    // readings far off the line since then (-1: none)
    double m_offZ = 0;         // their lowest frame-0 time
    double m_settleUntil = 0;  // till then a lower reading is the clock, no re-sync
    bool m_wantsProbe = false;
    double m_exactAt = -1e300;  // the latest exact reading
    int m_held = 0;            // Windows: readings held back in a row
    double m_heldT = 0, m_heldZ = 0;
    int m_movesBelieved = 0;
    int m_dropped = 0;
    double m_blockSum = 0;  // Windows: the block's readings, summed, and how many
    double m_blockSumT = 0;
    int m_blockN = 0;

    Point m_block{};  // lowest point of the block under way
    double m_blockStart = 0;
    std::vector<Point> m_points;  // ring of closed blocks' lowest points
    std::size_t m_next = 0;
    std::size_t m_pointCount = 0;

    double m_slope = 0;         // dz/dt
    bool m_slopeKnown = false;  // fitted over kLevelBlocksFrom blocks at least once
    double m_level = 0;         // z at m_levelAt along the line
    double m_levelAt = 0;
};
