#include "engine/output/device_clock.h"

#include <algorithm>
#include <cmath>
#include <limits>

DeviceClock::DeviceClock(int rate, const PlayRules& rules) : m_rate(rate), m_rules(rules), m_points(kSlopeBlocks)
{
}

int64_t DeviceClock::Ticks(double v)
{
    // The figures are read by tools; a value beyond any real one is clamped
    // rather than turned into an undefined conversion.
    constexpr double kLimit = 1e18;
    return std::isfinite(v) ? static_cast<int64_t>(std::clamp(v, -kLimit, kLimit)) : 0;
}

void DeviceClock::Observe(int64_t counterAt, double playedSeconds, bool exact)
{
    // A day of playing is beyond any stream of ours; the caller bounds it by
    // the time since Start, this keeps the arithmetic finite whatever comes.
    if (!(playedSeconds > 0) || !(playedSeconds < 86400.0))
        return;
    const double t = static_cast<double>(counterAt);
    const double z = t - playedSeconds * kTicksPerSecond;
    if (playedSeconds != m_lastPlayed && m_count > 0 && t - m_first < kEarly) {
        m_leastMove = std::min(m_leastMove, playedSeconds - m_lastPlayed);
        ++m_moves;
    }
    m_lastPlayed = playedSeconds;
    if (m_count++ == 0) {
        m_first = t;
        m_settleUntil = t + (m_rules.stepsAtCallTime ? kSettle : kEarly);
        m_earlyZ = z;
        m_level = z;
        m_levelAt = t;
        m_block = {t, z};
        m_blockStart = t;
        m_blockSum = z;
        m_blockSumT = t;
        m_blockN = 1;
        if (m_known && m_haveBound && m_rules.stepsAtCallTime) {
            m_stepped = true;
            m_shift = static_cast<double>(m_started) - z;
            m_shiftReady = true;
        }
        return;
    }
    const bool early = t - m_first < kEarly;
    if (early) {
        // The envelope is still being found: a lower point is the clock,
        // however much lower. Under Wine the start anchor holds from the
        // count's third step on (its first when the steps are known), so a
        // marker placed that soon after a start is on it too.
        m_earlyZ = std::min(m_earlyZ, z);
        if (m_rules.stepsAtCallTime && m_haveBound && (m_moves >= 3 || m_known)) {
            m_stepped = m_leastMove * kTicksPerSecond >= kStep;
            m_shift = m_stepped ? static_cast<double>(m_started) - m_earlyZ
                                : std::max(0.0, static_cast<double>(m_bound) - m_earlyZ);
            m_shiftReady = true;
        }
    } else if (!m_shiftSet) {
        m_shiftSet = true;
        if (m_haveBound) {
            m_stepped = (m_moves >= 3 || m_known) && m_leastMove * kTicksPerSecond >= kStep;
            // A stepped count's start anchor is Wine's alone: on Windows a
            // stepped position (a virtual cable, remote audio) still comes
            // with its own consistent counter time, and only the bound holds,
            // against the line as it stands, not the lowest of the first
            // readings (which may have been a bad counter's).
            if (m_rules.stepsAtCallTime)
                m_shift = m_stepped ? static_cast<double>(m_started) - m_earlyZ
                                    : std::max(0.0, static_cast<double>(m_bound) - m_earlyZ);
            else
                m_shift = std::max(0.0, static_cast<double>(m_bound) - Line(t));
        }
        m_shiftReady = true;
    }
    if (m_rules.stepsAtCallTime)
        ObserveWine(t, z, early, exact);
    else
        ObserveWindows(t, z);
}

void DeviceClock::ObserveWindows(double t, double z)
{
    const double line = Line(t);
    if (std::abs(z - line) > kAgree) {
        // Held back until kAgreeing in a row agree with each other: then the
        // audio itself moved, and the line follows at once.
        if (m_held > 0 && std::abs(z - (m_heldZ + m_slope * (t - m_heldT))) <= kAgree) {
            ++m_held;
        } else {
            m_dropped += m_held;  // those before it were lone readings
            m_held = 1;
        }
        m_heldT = t;
        m_heldZ = z;
        if (m_held < kAgreeing)
            return;
        const double move = z - line;
        ++m_movesBelieved;
        m_held = 0;
        for (Point& p : m_points)
            p.z += move;
        m_blockSum += move * m_blockN;
        m_level = z;
        m_levelAt = t;
        AddToBlock(t, z);
        return;
    }
    m_dropped += m_held;
    m_held = 0;
    m_level = line + kFollow * (z - line);
    m_levelAt = t;
    AddToBlock(t, z);
}

void DeviceClock::AddToBlock(double t, double z)
{
    m_blockSum += z;
    m_blockSumT += t;
    ++m_blockN;
    if (t - m_blockStart < kBlock)
        return;
    // One point a second for the slope: the block's mean.
    m_block = {m_blockSumT / m_blockN, m_blockSum / m_blockN};
    m_blockSum = m_blockSumT = 0;
    m_blockN = 0;
    m_blockStart = t;
    m_points[m_next] = m_block;
    m_next = (m_next + 1) % m_points.size();
    m_pointCount = std::min(m_pointCount + 1, m_points.size());
    const double level = m_level, levelAt = m_levelAt;
    Fit();
    // The level stays the readings' own; the fit gives the slope only.
    m_level = level;
    m_levelAt = levelAt;
}

void DeviceClock::ObserveWine(double t, double z, bool early, bool exact)
{
    const double line = Line(t);
    if (exact)
        m_exactAt = t;
    if (!early && std::abs(z - line) > kDiscontinuity) {
        if (m_offSince < 0) {
            m_offSince = t;
            m_offZ = z;
        }
        m_offZ = std::min(m_offZ, z);
        if (t - m_offSince >= kConfirm)
            Reanchor(t, m_offZ);
        return;  // not part of this line's envelope
    }
    m_offSince = -1;
    // An ordinary reading lies a random part of a step above the envelope,
    // so one below the line shows that the count moved, not by how much:
    // one read at the step does (the loop's probe). Gathered from ordinary
    // readings, a jump would be taken in part for drift, and that part
    // would move every marker after it.
    if (!early && !exact && z < line && t - m_exactAt < kExactFor) {
        if (z < line - kProbeBelow)
            m_wantsProbe = true;
        return;
    }
    // A move of the count that drift cannot explain: ahead of the line by
    // more than kResyncJump (Wine's re-syncs, which moved the sound with
    // them), or, read at a step twice in a row, behind it by as much
    // (Wine's writer was held: the passes it missed are never made up, and
    // the audio moved by another amount, or not at all). Neither is taken
    // out: the stream is to be started anew (Moved), and until then the
    // line stays where it was and readings below it are not used.
    if (!early) {
        const double jump = t < m_settleUntil ? kSettleJump : m_slopeKnown ? kSettledJump : kResyncJump;
        const bool ahead = z < line - jump;
        // An exact reading lies on the envelope, an ordinary one less than a
        // step above it: either further up says the count fell behind.
        const double step = m_stepped ? m_leastMove * kTicksPerSecond : 0.0;
        const bool late = exact ? z > line + kResyncJump : step > 0 && z > line + step + kResyncJump;
        if (exact || late)
            m_behind = t >= m_settleUntil && late ? m_behind + 1 : 0;
        if (ahead || m_behind >= 2 || (m_moved && z < line)) {
            if (!m_moved) {
                ++m_resyncs;
                m_moved = true;
            }
            m_largestJump = std::max(m_largestJump, std::abs(z - line));
            return;
        }
    }
    if (z < m_block.z)
        m_block = {t, z};
    if (z < Line(t)) {
        const double drop = Line(t) - z;
        if (m_slopeKnown && drop > kNoticedDrop) {
            ++m_levelDrops;
            m_largestDrop = std::max(m_largestDrop, drop);
        }
        m_level = z - m_slope * (t - m_levelAt);  // the line stays below every reading
    }
    if (t - m_blockStart >= kBlock) {
        CloseBlock(t);
    }
}

void DeviceClock::Reanchor(double t, double z)
{
    ++m_reanchors;
    m_offSince = -1;
    m_pointCount = 0;
    m_next = 0;
    m_level = z;
    m_levelAt = t;
    m_block = {t, z};
    m_blockStart = t;
    m_settleUntil = t + kBlock;
}

void DeviceClock::CloseBlock(double t)
{
    m_points[m_next] = m_block;
    m_next = (m_next + 1) % m_points.size();
    m_pointCount = std::min(m_pointCount + 1, m_points.size());
    // Blocks of a whole second each, so the level's window spans as many
    // seconds as it has blocks: the readings' phases against Wine's steps
    // can stay away from a step for several seconds.
    m_blockStart = t;
    m_block = {m_block.t, std::numeric_limits<double>::infinity()};
    Fit();
}

void DeviceClock::Fit()
{
    // Oldest to newest.
    auto at = [this](std::size_t i) -> const Point& {
        return m_points[(m_next + m_points.size() - m_pointCount + i) % m_points.size()];
    };
    // The lowest point of the level's window along the slope in use.
    auto lowest = [&] {
        const double ref = at(m_pointCount - 1).t;
        const std::size_t window = m_slopeKnown ? kLevelBlocks : kLevelBlocksEarly;
        const std::size_t from = m_pointCount > window ? m_pointCount - window : 0;
        double level = std::numeric_limits<double>::infinity();
        for (std::size_t i = from; i < m_pointCount; ++i)
            level = std::min(level, at(i).z - m_slope * (at(i).t - ref));
        return level;
    };
    // Windows' readings are the clock itself, so a few points give the slope.
    const std::size_t fitFrom = m_rules.stepsAtCallTime ? kSlopeFrom : 3;
    if (m_pointCount >= fitFrom) {
        const double ref = at(m_pointCount - 1).t;
        double st = 0, sz = 0;
        for (std::size_t i = 0; i < m_pointCount; ++i) {
            st += at(i).t - ref;
            sz += at(i).z;
        }
        const double n = static_cast<double>(m_pointCount);
        const double mt = st / n, mz = sz / n;
        double stt = 0, stz = 0;
        for (std::size_t i = 0; i < m_pointCount; ++i) {
            const double dt = at(i).t - ref - mt;
            stt += dt * dt;
            stz += dt * (at(i).z - mz);
        }
        if (stt > 0 && std::abs(stz / stt) <= kMaxSlope) {
            m_slope = stz / stt;
            if (m_pointCount >= static_cast<std::size_t>(kLevelBlocksFrom))
                m_slopeKnown = true;
        }
    }
    m_level = lowest();
    m_levelAt = at(m_pointCount - 1).t;
}

int64_t DeviceClock::NextStepAt(int64_t counter, double playedSeconds, double stepSeconds) const
{
    // On the envelope a step's reading has z on the line: t - played = Line(t).
    return Ticks(Line(static_cast<double>(counter)) + (playedSeconds + stepSeconds) * kTicksPerSecond);
}

double DeviceClock::ZeroAt(int64_t counter) const
{
    return Line(static_cast<double>(counter)) + m_shift;
}

int64_t DeviceClock::FrameAt(int64_t counter) const
{
    const double frame = (static_cast<double>(counter) - ZeroAt(counter)) * m_rate / kTicksPerSecond;
    return std::isfinite(frame) ? std::llround(std::clamp(frame, -1e15, 1e15)) : 0;
}
