#include "engine/device_clock.h"

#include <algorithm>
#include <cmath>
#include <limits>

DeviceClock::DeviceClock(int rate) : m_rate(rate), m_points(kSlopeBlocks) {}

void DeviceClock::Observe(int64_t counterAt, double playedSeconds)
{
    if (!(playedSeconds > 0)) return;
    const double t = static_cast<double>(counterAt);
    double z = t - playedSeconds * kTicksPerSecond + m_jumps;
    if (m_count++ == 0) {
        m_first = t;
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
        if (!m_shiftSet && m_haveBound) m_shift = std::max(0.0, static_cast<double>(m_bound) - m_earlyZ);
        m_shiftSet = true;
        const double line = Line(t);
        if (z < line - kResyncJump || (z < line && t - m_jumpAt < kBlock)) {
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
    if (z < m_block.z) m_block = {t, z};
    if (z < Line(t)) m_level = z - m_slope * (t - m_levelAt);   // the line stays below every reading
    if (t - m_blockStart >= kBlock) CloseBlock();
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
    const double ref = at(m_pointCount - 1).t;
    if (m_pointCount >= static_cast<std::size_t>(kSlopeFrom)) {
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
        if (stt > 0) m_slope = stz / stt;
    }
    double level = std::numeric_limits<double>::infinity();
    const std::size_t window = m_pointCount >= static_cast<std::size_t>(kLevelBlocksFrom) ? kLevelBlocks : kLevelBlocksEarly;
    const std::size_t from = m_pointCount > window ? m_pointCount - window : 0;
    for (std::size_t i = from; i < m_pointCount; ++i) level = std::min(level, at(i).z - m_slope * (at(i).t - ref));
    m_level = level;
    m_levelAt = ref;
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
