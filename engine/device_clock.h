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
// Two corrections come from what a position can never mean:
// - frame 0 cannot play before Start was called (the start bound): a
//   position that claims so in its first readings (Wine advances it a whole
//   period at its first pass, while the server is still starting) is moved
//   back to the bound, once;
// - a position that jumps ahead of the line by more than kResyncJump is the
//   device re-synchronising its count, not the audio moving (Wine does this
//   now and then): the jump is taken out and counted (further drops within
//   a second belong to the same jump). A position falling behind is believed
//   once the level's window has seen it.
#include <cstddef>
#include <cstdint>
#include <vector>

constexpr int64_t kTicksPerSecond = 10'000'000;   // the counter's unit: 100 ns

class DeviceClock {
public:
    explicit DeviceClock(int rate);

    // The counter time just before the stream was started.
    void StartBound(int64_t counter) { m_bound = counter; m_haveBound = true; }

    // A position reading: seconds of the stream played (the position over
    // the device's frequency) at the counter time the device gave with it.
    // Readings at position 0 say nothing of the clock and are skipped.
    void Observe(int64_t counterAt, double playedSeconds);

    bool Anchored() const { return m_count > 0; }

    // The frame the device plays at this counter time (may be fractional in
    // truth; rounded to the nearest frame).
    int64_t FrameAt(int64_t counter) const;

    // The counter time at which frame 0 played, as mapped now for a moment
    // near counter.
    double ZeroAt(int64_t counter) const;

    int Resyncs() const { return m_resyncs; }
    int64_t LargestResync() const { return static_cast<int64_t>(m_largestJump); }   // 100 ns
    int64_t StartShift() const { return static_cast<int64_t>(m_shift); }            // 100 ns
    // Device clock against the counter, parts per billion (positive: fast).
    int64_t DriftPpb() const { return static_cast<int64_t>(-m_slope * 1e9); }

    static constexpr double kBlock = kTicksPerSecond;                 // one envelope point a second
    static constexpr double kResyncJump = kTicksPerSecond / 1000.0;   // 1 ms
    static constexpr double kEarly = 0.3 * kTicksPerSecond;           // the start bound's readings
    // Closed blocks in the level: few while the slope is not yet known,
    // more once it is (more readings, so one soon after a step is among them).
    static constexpr int kLevelBlocksEarly = 2;
    static constexpr int kLevelBlocks = 8;
    static constexpr int kLevelBlocksFrom = 20;                       // blocks fitted before the longer level
    static constexpr int kSlopeBlocks = 60;                           // the slope's window, blocks
    static constexpr int kSlopeFrom = 10;                             // blocks before the slope is fitted

private:
    struct Point {
        double t;   // counter time of the reading
        double z;   // its frame-0 time, jumps taken out
    };
    double Line(double t) const { return m_level + m_slope * (t - m_levelAt); }
    void CloseBlock();
    void Fit();

    double m_rate;
    bool m_haveBound = false;
    int64_t m_bound = 0;
    double m_shift = 0;            // start bound correction, added to the line
    bool m_shiftSet = false;
    double m_first = 0;            // the first reading's time
    double m_earlyZ = 0;           // lowest frame-0 time of the first readings
    std::size_t m_count = 0;
    double m_jumps = 0;            // re-syncs taken out, added to every reading
    int m_resyncs = 0;
    double m_largestJump = 0;
    double m_jumpAt = -1e300;      // when the latest re-sync was seen
    double m_jumpSize = 0;         // all of it so far

    Point m_block{};               // lowest point of the block under way
    double m_blockStart = 0;
    std::vector<Point> m_points;   // ring of closed blocks' lowest points
    std::size_t m_next = 0;
    std::size_t m_pointCount = 0;

    double m_slope = 0;            // dz/dt
    double m_level = 0;            // z at m_levelAt along the line
    double m_levelAt = 0;
};
