// The simulated port: what one open stream does at each call (sim_device.h).
#include "sim_device.h"

namespace model {

SimPort::~SimPort()
{
    R().stoppedAt = std::min(R().stoppedAt, m_w.now);
}

StreamRecord& SimPort::R()
{
    return m_w.streams[static_cast<size_t>(m_index)];
}

bool SimPort::Invalid()
{
    return m_w.now >= R().invalidAt;
}

namespace {
constexpr int64_t kResetSettles = 5 * kMs;  // the server's answer to a flush, about
}  // namespace

bool SimPort::Start()
{
    if (Invalid())
        return false;
    // Wine's pulse_start uncorks the server's stream at the call's start;
    // frame 0 plays about then (bench/RESULTS.md, "Where Wine plays frame 0": within the
    // call, +0.5 ms after its middle on the bench's sink, taken as the middle
    // here). A first Start then makes the writer thread before it returns.
    const int64_t called = m_w.now;
    const bool wine = R().spec.kind == PositionKind::WineStepped;
    const bool first = !m_startedOnce;
    m_startedOnce = true;
    m_w.Advance(wine && first ? R().spec.firstStartCall : R().spec.startCall);
    const int64_t frame0 = wine && first ? called + R().spec.startCall / 2 : called + (m_w.now - called) / 2;
    const int64_t writerGrid = R().firstPass;  // Wine's writer keeps its own cadence across a restart
    const double period = R().spec.periodFrames / R().FramesPerTick();
    const std::vector<StreamRecord::Hold> holds = R().holds;
    Fresh();
    StreamRecord& r = R();
    r.startedAt = m_w.now;
    r.frame0At = frame0;
    if (writerGrid == 0) {
        r.firstPass = m_w.now + r.spec.winePhase;
    } else {
        // The writer thread is made by the first Start only: a restarted
        // stream's count steps at that thread's next pass.
        int64_t g = writerGrid;
        for (const StreamRecord::Hold& h : holds)
            g += h.span;
        const double n = std::ceil(double(m_w.now - g) / period);
        r.firstPass = g + int64_t(std::llround(n * period));
        // Started within a few ms of its Reset, the server's request after
        // the flush has not come back: Wine's Start pushes nothing, and the
        // sound begins at the writer's next pass (bench anchor phase: 3 of
        // 20 restarts 3.5 to 7.3 ms late with no wait, none of 26 after 10
        // or 30 ms). Here it always does, so a loop that waits is the one
        // that passes.
        if (wine && m_w.now - m_resetAt < kResetSettles)
            r.frame0At = r.firstPass;
    }
    return true;
}

void SimPort::StopAndReset()
{
    R().stoppedAt = std::min(R().stoppedAt, m_w.now);
    m_reset = true;
    m_resetAt = m_w.now;
}

// After Stop and Reset the stream counts from frame 0 again and plays only
// what is written from then on (IAudioClient::Reset): a record of its own.
void SimPort::Fresh()
{
    if (!m_reset)
        return;
    m_reset = false;
    StreamRecord again;
    again.spec = R().spec;
    again.openedAt = m_w.now;
    again.restarted = true;
    again.invalidAt = R().invalidAt;
    again.firstPass = R().firstPass;
    m_w.streams.push_back(again);
    m_index = static_cast<int>(m_w.streams.size()) - 1;
    m_quiet = 1 << 30;
    m_stuckCounter = 0;
}

bool SimPort::Position(uint64_t& position, uint64_t& counterAt, bool& accurate)
{
    if (Invalid())
        return false;
    m_w.Advance(R().spec.readCall);
    StreamRecord& r = R();
    const DeviceSpec& s = r.spec;
    const int64_t t = m_w.now;
    accurate = true;
    double frames = 0;
    int64_t at = t;
    if (r.startedAt == 0 || t < r.startedAt) {
        frames = 0;
    } else if (s.kind == PositionKind::WineStepped) {
        // A period per pass of Wine's timer, from its first pass on; the
        // passes follow the device's clock (Wine keeps pace with the server).
        // A hold of the process holds the writer too: its next pass comes
        // the hold's length late, and the passes missed are never made up.
        const double period = s.periodFrames / r.FramesPerTick();
        int64_t since = t - r.firstPass;
        for (const StreamRecord::Hold& h : r.holds)
            if (t >= h.at)
                since -= h.span;
        frames = since < 0 ? 0 : s.periodFrames * std::floor(double(since) / period);
        if (t >= r.jumpAt)
            frames += r.jumpFrames;
    } else if (s.kind == PositionKind::Stepped) {
        const double period = s.periodFrames / r.FramesPerTick();
        const int64_t since = t - r.PlayStart();
        const double n = since < 0 ? 0 : std::floor(double(since) / period);
        const int64_t stepAt = r.PlayStart() + int64_t(std::llround(n * period));
        frames = r.PlayedAt(stepAt);
        at = stepAt;
    } else {
        frames = t < r.PlayStart() ? 0 : r.PlayedAt(t);
        if (t >= r.restartAt)
            frames -= double(r.restartBase);  // the position starts again from 0
    }
    if (t >= r.badReadingAt) {
        frames += r.badReadingFrames;
        r.badReadingAt = INT64_MAX;
    }
    frames = std::max(0.0, frames);
    const double perUnit = s.kind == PositionKind::WineStepped ? 8.0 : 1.0;
    position = static_cast<uint64_t>(std::llround(frames * perUnit));
    if (s.positionAbsurd)
        position = (uint64_t{1} << 62) + position;
    switch (s.counterFault) {
    case CounterFault::None:
        counterAt = static_cast<uint64_t>(at);
        break;
    case CounterFault::Zero:
        counterAt = 0;
        break;
    case CounterFault::Stuck:
        if (!m_stuckCounter)
            m_stuckCounter = static_cast<uint64_t>(at);
        counterAt = m_stuckCounter;
        break;
    case CounterFault::Wrapped:
        counterAt = static_cast<uint64_t>(at) + (uint64_t{1} << 63);  // beyond any counter of ours
        break;
    }
    return true;
}

bool SimPort::Padding(uint32_t& frames)
{
    if (Invalid())
        return false;
    StreamRecord& r = R();
    const double played = r.startedAt ? r.PlayedAt(m_w.now) : 0;
    if (played > double(r.written))
        r.dryFrames = std::max(r.dryFrames, int64_t(played) - r.written);
    frames = static_cast<uint32_t>(std::max<int64_t>(0, r.written - int64_t(played)));
    return true;
}

bool SimPort::Write(const float* mono, uint32_t frames)
{
    if (Invalid())
        return false;
    Fresh();
    StreamRecord& r = R();
    // Every marker begins at a zero of its sine, so a sound is seen one
    // frame after it begins: the onset is the frame before, after at least
    // the world's onset gap of silence.
    const int64_t gap = r.spec.rate * m_w.onsetGap / kSecond;
    for (uint32_t i = 0; i < frames; ++i) {
        if (std::abs(mono[i]) > 1e-4f) {
            if (m_quiet >= gap)
                r.onsetFrames.push_back(r.written + i - 1);
            m_quiet = 0;
        } else {
            ++m_quiet;
        }
    }
    r.written += frames;
    return true;
}

}  // namespace model
