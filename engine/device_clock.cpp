#include "engine/device_clock.h"

#include <algorithm>
#include <cmath>
#include <limits>

DeviceClock::DeviceClock(int rate) : m_rate(rate), m_points(kSlopeBlocks) {}

void DeviceClock::Observe(int64_t counterAt, double playedSeconds)
{
    if (!(playedSeconds > 0))
        return;
    const double t = static_cast<double>(counterAt);
    double z = t - playedSeconds * kTicksPerSecond + m_jumps;
    if (playedSeconds != m_lastPlayed && m_count > 0 && t - m_first < kEarly) {
        m_leastMove = std::min(m_leastMove, playedSeconds - m_lastPlayed);
        ++m_moves;
    }
    m_lastPlayed = playedSeconds;
    if (m_count++ == 0) {
        m_first = t;
        m_settleUntil = t + kEarly;
        m_earlyZ = z;
        m_level = z;
        m_levelAt = t;
        m_block = {t, z};
        m_blockStart = t;
        return;
    }
    if (t - m_first < kEarly) {
        // The envelope is still being found: a lower point is the clock,
        // however much lower.
        m_earlyZ = std::min(m_earlyZ, z);
    } else {
        if (!m_shiftSet && m_haveBound) {
            m_stepped = m_moves >= 3 && m_leastMove * kTicksPerSecond >= kStep;
            m_shift = m_stepped ? static_cast<double>(m_started) - m_earlyZ
                                : std::max(0.0, static_cast<double>(m_bound) - m_earlyZ);
        }
        m_shiftSet = true;
        const double line = Line(t);
        if (std::abs(z - line) > kDiscontinuity) {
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
        if (t >= m_settleUntil && (z < line - kResyncJump || (z < line && t - m_jumpAt < kBlock))) {
            const double jump = line - z;
            m_jumps += jump;
            z = line;
            if (t - m_jumpAt >= kBlock) {
                ++m_resyncs;
                m_jumpSize = 0;
            }
            m_jumpSize += jump;
            m_largestJump = std::max(m_largestJump, m_jumpSize);
            m_jumpAt = t;
        }
    }
    if (z < m_block.z)
        m_block = {t, z};
    if (z < Line(t))
        m_level = z - m_slope * (t - m_levelAt);  // the line stays below every reading
    if (t - m_blockStart >= kBlock)
        CloseBlock();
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
    m_jumpAt = -1e300;
    m_settleUntil = t + kBlock;
}

void DeviceClock::CloseBlock()
{
    m_points[m_next] = m_block;
    m_next = (m_next + 1) % m_points.size();
    m_pointCount = std::min(m_pointCount + 1, m_points.size());
    m_block = {m_block.t, std::numeric_limits<double>::infinity()};
    m_blockStart = m_block.t;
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
    if (m_pointCount >= static_cast<std::size_t>(kSlopeFrom)) {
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

double DeviceClock::ZeroAt(int64_t counter) const
{
    return Line(static_cast<double>(counter)) + m_shift;
}

int64_t DeviceClock::FrameAt(int64_t counter) const
{
    const double sinceZero = static_cast<double>(counter) - ZeroAt(counter);
    return std::llround(sinceZero * m_rate / kTicksPerSecond);
}
