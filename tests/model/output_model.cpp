// The marker output's render loop and play clock, the program's own code,
// driven in simulated time against simulated devices (sim_device.h). Each
// scenario prints one line and is held to its bound; the exit code says
// whether every one kept it. --short runs the hour-long ones for ten
// minutes, for the test run; --only NAME runs one; --errors prints every
// edge's error, --clock the mapping's error 20 times a second.
//
// The tick is modelled as the program's is: a 1 ms timer that reads the
// local clock, finds a boundary when the millisecond falls, and posts the
// marker to the stream while it is live, else to the platform's player
// (here: heard at the tick's own time). What the model cannot see is a
// device's own latency beyond its position (a Bluetooth headset's buffer):
// the truth here is the frame the position accounts for.
#include "sim_device.h"

#include "engine/output/render_loop.h"
#include "engine/sounds/wave.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace model {

struct Event {
    int64_t at;
    std::function<void()> run;
};

struct Onset {
    int64_t at;
    bool stream;
};

class World final : public RenderHost, public AudioDevices, public TickView {
public:
    // Local time at counter 0: 2026-06-01 00:00:00.4371 plus some minutes.
    int64_t offset = 13'426'070'400LL * kSecond + 4371 * 1000;
    int64_t now = 1000 * kSecond;
    DeviceSpec device;  // the default output now
    bool openFails = false;
    bool timerRuns = true;
    std::vector<StreamRecord> streams;
    std::vector<Onset> fallback;
    std::vector<std::pair<int64_t, int64_t>> asleep;  // counter spans the machine slept
    std::vector<StreamRecord::Hold> holds;              // of our process
    std::vector<std::wstring> notices;
    std::vector<Event> events;
    int64_t stallFrom = INT64_MAX, stallTo = INT64_MIN, stallBy = 0;
    RenderLoop* loop = nullptr;
    size_t memoryEarly = 0;  // the outputs' bytes at a moment a scenario picks
    uint32_t seed = 1;

    // RenderHost
    int64_t Counter() override { return now; }
    ClockPair ReadClocks() override { return ClockPair{now + offset, now}; }
    void Sleep(int ms) override
    {
        // A thread's wake comes a little late, by 50 to 550 us.
        seed = seed * 1103515245u + 12345u;
        Advance(int64_t{ms} * kMs + 500 + (seed >> 8) % 5000);
    }

    // AudioDevices
    std::unique_ptr<AudioPort> Open(int bufferPeriods, int minMs, int maxMs, PortFormat& f) override
    {
        if (openFails)
            return nullptr;
        StreamRecord r;
        r.spec = device;
        r.openedAt = now;
        streams.push_back(r);
        f.rate = device.rate;
        f.channels = device.channels;
        f.periodFrames = device.periodFrames;
        const int64_t want =
            std::clamp<int64_t>(int64_t{bufferPeriods} * device.periodFrames, int64_t{minMs} * device.rate / 1000,
                                int64_t{maxMs} * device.rate / 1000);
        f.bufferFrames = static_cast<uint32_t>(want);
        // Wine's clock counts bytes: the frequency is the rate times the frame's size.
        f.frequency = device.kind == PositionKind::WineStepped ? uint64_t(device.rate) * 8 : uint64_t(device.rate);
        f.endpoint = device.endpoint;
        return std::make_unique<SimPort>(*this, static_cast<int>(streams.size()) - 1);
    }
    bool DefaultChanged(std::wstring& endpoint) override
    {
        if (notices.empty())
            return false;
        endpoint = notices.front();
        notices.erase(notices.begin());
        return true;
    }

    // TickView
    bool Running() override { return timerRuns; }
    SoundId Choose(int, int) override { return marker; }

    // What every second plays, and the silence the onset detector wants
    // before a marker: a 1 kHz second ends at 960 ms, 40 ms before the next.
    SoundId marker = IDR_WAV_SEC;
    int64_t onsetGap = 100 * kMs;

    void At(int64_t at, std::function<void()> run) { events.push_back({at, std::move(run)}); }

    // Time passes: ticks and scenario events run in order.
    void Advance(int64_t span)
    {
        const int64_t target = now + span;
        for (;;) {
            int64_t next = nextTick;
            size_t ev = events.size();
            for (size_t i = 0; i < events.size(); ++i)
                if (events[i].at < next && events[i].at <= target) {
                    next = events[i].at;
                    ev = i;
                }
            if (next > target)
                break;
            now = std::max(now, next);
            if (ev < events.size()) {
                auto run = std::move(events[ev].run);
                events.erase(events.begin() + static_cast<std::ptrdiff_t>(ev));
                run();
            } else {
                Tick();
            }
        }
        now = std::max(now, target);
    }

    // Our process is held for span (SIGSTOP): no tick, no pass of ours, no
    // pass of Wine's writer. From Wine 8's pulse.c (pulse_timer_loop,
    // pulse_underflow_callback): the writer's next pass comes the hold's
    // length late and the passes missed are never made up; the server held
    // kServerHeld of audio at the writer's last pass and plays silence once
    // that is out, until the pass after the hold: all later audio is that
    // much later, nothing dropped or added.
    void HoldProcess(int64_t span)
    {
        if (!streams.empty() && streams.back().startedAt && streams.back().spec.kind == PositionKind::WineStepped) {
            StreamRecord& r = streams.back();
            const double period = r.spec.periodFrames / r.FramesPerTick();
            int64_t grid = r.firstPass;
            for (const StreamRecord::Hold& h : r.holds)
                grid += h.span;
            const int64_t last = grid + int64_t(std::floor(double(now - grid) / period) * period);
            const int64_t next = last + span + int64_t(period);
            constexpr int64_t kServerHeld = 20 * kMs;
            if (next > last + kServerHeld)
                r.dries.push_back({last + kServerHeld, next - (last + kServerHeld)});
            r.holds.push_back({now, span});
        }
        holds.push_back({now, span});
        now += span;
        nextTick = now;
    }

    // The machine sleeps for span: no tick, no pass, the counter and the
    // local clock move on together.
    void SleepMachine(int64_t span)
    {
        asleep.push_back({now, now + span});
        now += span;
        nextTick = now;
    }

private:
    void Tick()
    {
        // Scheduled once a millisecond; while held, each runs stallBy late,
        // and those due while the late ones catch up are skipped.
        const int64_t due = nextTick;
        nextTick += kMs;
        if (due >= stallFrom && due < stallTo + stallBy) {
            if (due < stallTo)
                events.push_back({due + stallBy, [this] { RunTick(); }});
            return;
        }
        RunTick();
    }
    void RunTick()
    {
        if (!timerRuns)
            return;
        const int64_t local = now + offset;
        const int msec = static_cast<int>(local / kMs % 1000);
        if (msec < prevMsec) {
            if (loop->Live(now)) {
                loop->Post(Choose(0, 0), ReadClocks());
            } else {
                loop->CountFallback();
                fallback.push_back({now, false});
            }
        }
        prevMsec = msec;
    }

    int64_t nextTick = 1000 * kSecond;
    int prevMsec = 1000;
};

// --- the simulated port ---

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

// --- scenarios ---

bool g_printErrors = false;  // --errors: every edge's error
bool g_traceClock = false;   // --clock: the mapping's error four times a second

struct Result {
    double medianMs = 0, maxMs = 0;
    int64_t worstAt = 0;  // seconds after the start
    int missing = 0;  // edges in the error window without a stream onset near them
    int silent = 0;   // edges without any marker heard near them
    int reopens = 0;
    size_t memoryKb = 0;
    std::vector<std::string> failures;
};

struct Scenario {
    std::string name;
    AudioPlatform platform = AudioPlatform::Windows;
    DeviceSpec device;
    int64_t duration = 60 * kSecond;
    bool hour = false;          // shortened by --short
    int64_t errorFrom = 1 * kSecond;  // after the start, for the error bound
    double maxErrorMs = -1;     // < 0: no bound on the error
    double maxSilentS = 0;
    std::function<void(World&, int64_t start)> setup;
    std::function<void(const World&, const RenderLoop&, int64_t start, Result&)> check;
};

const std::vector<uint8_t>& Image(SoundId id)
{
    static std::vector<uint8_t> images[kSoundCount + 1];
    if (images[id].empty())
        images[id] = BuildWaveImage(id);
    return images[id];
}

// Wine: from `after` the start on, the stream's count says `seconds` more
// than has played; the audio does not move.
std::function<void(World&, int64_t)> CountAheadAt(int64_t after, double seconds)
{
    return [after, seconds](World& w, int64_t start) {
        w.At(start + after, [&w, seconds] {
            StreamRecord& r = w.streams.back();
            r.jumpAt = w.now;
            r.jumpFrames = seconds * r.spec.rate;
        });
    };
}

Result Run(const Scenario& sc, bool shortRun)
{
    World w;
    w.device = sc.device;
    const int64_t duration = sc.hour && shortRun ? 600 * kSecond : sc.duration;
    const void* images[kSoundCount];
    for (int id = 1; id <= kSoundCount; ++id)
        images[id - 1] = Image(static_cast<SoundId>(id)).data();
    RenderLoop loop(images, kSoundCount, w, w, w, RulesFor(sc.platform));
    w.loop = &loop;
    const int64_t start = w.now;
    if (sc.setup)
        sc.setup(w, start);
    const std::atomic<bool> quit{false};
    int64_t nextTrace = start;
    while (w.now < start + duration) {
        loop.Turn(quit);
        if (g_traceClock && w.now >= nextTrace && loop.Output() && !w.streams.empty() && w.streams.back().startedAt) {
            nextTrace += kSecond / 20;
            const DeviceClock& c = loop.Output()->Clock();
            const StreamRecord& r = w.streams.back();
            // The mapped frame against the frame truly playing now.
            std::printf("  %.2f s: frame error %+.3f ms, drift %" PRId64 " ppb, resyncs %d\n", double(w.now - start) / kSecond,
                        (double(c.FrameAt(w.now)) - r.PlayedAt(w.now)) / r.spec.rate * 1000, c.DriftPpb(), c.Resyncs());
            if (r.spec.kind == PositionKind::WineStepped)
                std::printf("     line - envelope %+.3f ms, shift %+.3f ms\n",
                            (c.ZeroAt(w.now) - c.StartShift() - double(r.startedAt + r.spec.winePhase)) / kMs,
                            double(c.StartShift()) / kMs);
        }
    }
    loop.End();

    Result res;
    // Every stream onset that played, and every fallback marker.
    std::vector<Onset> heard = w.fallback;
    for (const StreamRecord& r : w.streams)
        for (int64_t f : r.onsetFrames) {
            const int64_t at = r.PlaysAt(f);
            if (at != INT64_MAX)
                heard.push_back({at, true});
        }
    std::sort(heard.begin(), heard.end(), [](const Onset& a, const Onset& b) { return a.at < b.at; });
    auto awake = [&](int64_t t) {
        for (auto [from, to] : w.asleep)
            if (t >= from - kSecond && t < to + kSecond)
                return false;
        // A hold of our process: its own second and the 3 s after it are
        // left out (the stream is started anew there).
        for (const StreamRecord::Hold& h : w.holds)
            if (t >= h.at - kSecond && t < h.at + h.span + 3 * kSecond)
                return false;
        return true;
    };
    std::vector<double> errors;
    const int64_t firstLocal = start + w.offset + kSecond;
    for (int64_t local = firstLocal - firstLocal % kSecond + kSecond; local - w.offset < start + duration - kSecond;
         local += kSecond) {
        const int64_t edge = local - w.offset;
        if (!awake(edge))
            continue;
        auto it = std::lower_bound(heard.begin(), heard.end(), edge - 100 * kMs,
                                   [](const Onset& o, int64_t t) { return o.at < t; });
        bool any = false, stream = false;
        int64_t streamAt = 0;
        for (; it != heard.end() && it->at < edge + 900 * kMs; ++it) {
            any = true;
            if (it->stream && !stream) {
                stream = true;
                streamAt = it->at;
            }
        }
        if (!any)
            ++res.silent;
        if (edge >= start + sc.errorFrom) {
            if (stream) {
                errors.push_back(double(streamAt - edge) / kMs);
                if (g_printErrors)
                    std::printf("    %" PRId64 " s: %+.3f ms\n", (edge - start) / kSecond, errors.back());
                if (std::abs(errors.back()) > res.maxMs) {
                    res.maxMs = std::abs(errors.back());
                    res.worstAt = (edge - start) / kSecond;
                }
            } else if (sc.maxErrorMs >= 0) {
                ++res.missing;
            }
        }
    }
    if (!errors.empty()) {
        std::vector<double> sorted = errors;
        std::sort(sorted.begin(), sorted.end());
        res.medianMs = sorted[sorted.size() / 2];
    }
    const MarkerStreamStats st = loop.Stats(w.now);
    res.reopens = st.reopens;
    res.memoryKb = loop.OutputBytes() / 1024;

    char buf[160];
    if (sc.maxErrorMs >= 0 && (res.maxMs > sc.maxErrorMs || errors.empty())) {
        std::snprintf(buf, sizeof buf, "max error %.3f ms (at %" PRId64 " s) over its bound %.3f ms", res.maxMs,
                      res.worstAt, sc.maxErrorMs);
        res.failures.push_back(buf);
    }
    if (res.missing > 0) {
        std::snprintf(buf, sizeof buf, "%d edges without a stream marker", res.missing);
        res.failures.push_back(buf);
    }
    if (res.silent > sc.maxSilentS) {
        std::snprintf(buf, sizeof buf, "%d s silent, bound %.1f s", res.silent, sc.maxSilentS);
        res.failures.push_back(buf);
    }
    if (sc.check)
        sc.check(w, loop, start, res);
    return res;
}

std::vector<Scenario> Scenarios()
{
    std::vector<Scenario> out;
    auto add = [&](Scenario s) { out.push_back(std::move(s)); };

    {
        Scenario s;
        s.name = "windows-smooth";
        s.duration = 3600 * kSecond;
        s.hour = true;
        s.maxErrorMs = 0.1;
        add(s);
    }
    {
        Scenario s;
        s.name = "windows-stepped";
        s.device.kind = PositionKind::Stepped;
        s.duration = 600 * kSecond;
        s.maxErrorMs = 1.0;
        add(s);
    }
    {
        Scenario s;
        s.name = "wine-stepped";
        s.platform = AudioPlatform::Wine;
        s.device.kind = PositionKind::WineStepped;
        s.duration = 600 * kSecond;
        s.maxErrorMs = 1.0;
        add(s);
    }
    for (double ppm : {300.0, -300.0}) {
        Scenario s;
        s.name = ppm > 0 ? "usb-drift+300" : "usb-drift-300";
        s.device.ppm = ppm;
        s.device.rate = 44100;
        s.device.periodFrames = 441;
        s.duration = 3600 * kSecond;
        s.hour = true;
        s.maxErrorMs = 0.5;
        add(s);
    }
    {
        Scenario s;
        s.name = "resync-early+100";
        s.platform = AudioPlatform::Wine;
        s.device.kind = PositionKind::WineStepped;
        s.device.ppm = 100;
        s.duration = 3600 * kSecond;
        s.hour = true;
        s.maxErrorMs = 0.5;
        s.setup = CountAheadAt(3 * kSecond, 0.005);
        s.check = [](const World&, const RenderLoop& loop, int64_t, Result& res) {
            if (loop.Stats(0).resyncs < 1)
                res.failures.push_back("the count's jump was not counted as a re-sync");
        };
        add(s);
    }
    {
        // Wine's writer steered onto a new estimate of the server's time,
        // long after the start: its count moves by less than a re-sync, the
        // sound not at all. A clock that took the move out would keep every
        // later marker 1.2 ms off.
        Scenario s;
        s.name = "wine-steered";
        s.platform = AudioPlatform::Wine;
        s.device.kind = PositionKind::WineStepped;
        s.device.ppm = 100;
        s.duration = 600 * kSecond;
        s.maxErrorMs = 0.5;
        s.setup = CountAheadAt(120 * kSecond + 300 * kMs, 0.0012);
        s.check = [](const World&, const RenderLoop& loop, int64_t, Result& res) {
            if (loop.Stats(0).restarts < 1)
                res.failures.push_back("the stream was not started anew after its count moved");
        };
        add(s);
    }
    {
        Scenario s;
        s.name = "bad-reading";
        s.errorFrom = 32 * kSecond;
        s.maxErrorMs = 0.1;
        s.setup = [](World& w, int64_t start) {
            w.At(start + 30 * kSecond, [&w] {
                StreamRecord& r = w.streams.back();
                r.badReadingAt = w.now;
                r.badReadingFrames = -0.005 * r.spec.rate;
            });
        };
        add(s);
    }
    {
        Scenario s;
        s.name = "real-skip";
        s.errorFrom = 32 * kSecond;
        s.maxErrorMs = 1.0;
        s.setup = [](World& w, int64_t start) {
            w.At(start + 30 * kSecond, [&w] {
                StreamRecord& r = w.streams.back();
                r.skipAt = w.now;
                r.skipFrames = 0.005 * r.spec.rate;
            });
        };
        add(s);
    }
    for (CounterFault f : {CounterFault::Zero, CounterFault::Stuck, CounterFault::Wrapped}) {
        Scenario s;
        s.name = f == CounterFault::Zero ? "qpc-zero" : f == CounterFault::Stuck ? "qpc-stuck" : "qpc-wrapped";
        s.device.counterFault = f;
        s.maxSilentS = 1;
        add(s);
    }
    {
        Scenario s;
        s.name = "position-absurd";
        s.device.positionAbsurd = true;
        s.maxSilentS = 1;
        add(s);
    }
    {
        Scenario s;
        s.name = "bluetooth-start";
        s.device.silentStart = 150 * kMs;
        s.maxErrorMs = 1.0;
        add(s);
    }
    {
        Scenario s;
        s.name = "notify-storm";
        s.errorFrom = 26 * kSecond;
        s.maxErrorMs = 1.0;
        s.duration = 40 * kSecond;
        s.setup = [](World& w, int64_t start) {
            for (int i = 0; i < 10; ++i)
                w.At(start + 20 * kSecond + i * 100 * kMs, [&w] { w.notices.push_back(w.device.endpoint); });
            w.At(start + 25 * kSecond, [&w] {
                w.device.endpoint = L"headset";
                w.notices.push_back(w.device.endpoint);
            });
        };
        s.check = [](const World& w, const RenderLoop&, int64_t start, Result& res) {
            int before = 0;
            for (const StreamRecord& r : w.streams)
                before += !r.restarted && r.openedAt < start + 25 * kSecond;
            if (before != 1)
                res.failures.push_back("the repeated notices reopened the stream");
            if (res.reopens != 1)
                res.failures.push_back("the new endpoint was not opened once");
        };
        add(s);
    }
    {
        Scenario s;
        s.name = "rate-flip";
        s.duration = 205 * kSecond;
        s.maxSilentS = 0;
        s.setup = [](World& w, int64_t start) {
            for (int i = 1; i <= 100; ++i)
                w.At(start + i * 2 * kSecond, [&w, i] {
                    w.device.endpoint = i % 2 ? L"hands-free" : L"headphones";
                    w.device.rate = i % 2 ? 16000 : 48000;
                    w.device.periodFrames = w.device.rate / 100;
                    w.notices.push_back(w.device.endpoint);
                });
            // Both rates have had their output by then.
            w.At(start + 5 * kSecond, [&w] { w.memoryEarly = w.loop->OutputBytes(); });
        };
        s.check = [](const World& w, const RenderLoop& loop, int64_t, Result& res) {
            if (res.reopens != 100)
                res.failures.push_back("not every change of rate was followed");
            if (loop.OutputBytes() != w.memoryEarly)
                res.failures.push_back("memory grew after the first two rates");
        };
        add(s);
    }
    for (AudioPlatform p : {AudioPlatform::Windows, AudioPlatform::Wine}) {
        Scenario s;
        s.name = p == AudioPlatform::Windows ? "lost-device" : "lost-device-wine";
        s.platform = p;
        if (p == AudioPlatform::Wine)
            s.device.kind = PositionKind::WineStepped;
        s.maxSilentS = 1.3;
        s.errorFrom = 33 * kSecond;
        s.maxErrorMs = 1.0;
        s.setup = [](World& w, int64_t start) {
            w.At(start + 30 * kSecond, [&w] {
                w.streams.back().invalidAt = w.now;
                w.device.endpoint = L"speakers again";
            });
        };
        s.check = [p](const World& w, const RenderLoop&, int64_t start, Result& res) {
            std::vector<const StreamRecord*> opened;
            for (const StreamRecord& r : w.streams)
                if (!r.restarted)
                    opened.push_back(&r);
            if (opened.size() != 2) {
                res.failures.push_back("not reopened once");
                return;
            }
            // Seen lost at the next pass (a wake at most), then reopened.
            const double after = double(opened[1]->openedAt - (start + 30 * kSecond)) / kMs;
            const bool ok = p == AudioPlatform::Windows ? after <= 65 : after >= 300 && after <= 365;
            if (!ok)
                res.failures.push_back("reopened " + std::to_string(after) + " ms after the loss");
        };
        add(s);
    }
    {
        Scenario s;
        s.name = "resume";
        s.maxErrorMs = 1.0;
        s.errorFrom = 0;  // edges during and around the sleep are not counted
        s.duration = 3600 * kSecond + 60 * kSecond;
        s.setup = [](World& w, int64_t start) {
            w.At(start + 30 * kSecond, [&w] {
                w.SleepMachine(3600 * kSecond);
                StreamRecord& r = w.streams.back();
                r.restartBase = r.written;
                r.restartAt = w.now;
                // The power notice reaches the window a moment later.
                w.At(w.now + 200 * kMs, [&w] { w.loop->Reopen(); });
            });
        };
        add(s);
    }
    // The bench's process-stall phase in the model: 10 to 100 ms, three
    // times each, at chosen places in the second, 7 s apart. In 1 kHz
    // seconds no moment is quiet: the restart cuts a tone's tail, close to
    // the next edge, and that edge's marker must still be there.
    for (SoundId marker : {IDR_WAV_SEC, IDR_WAV_1KSEC}) {
        Scenario s;
        s.name = marker == IDR_WAV_SEC ? "wine-held" : "wine-held-1k";
        s.platform = AudioPlatform::Wine;
        s.device.kind = PositionKind::WineStepped;
        s.duration = 140 * kSecond;
        s.maxErrorMs = 1.0;
        s.setup = [marker](World& w, int64_t start) {
            w.marker = marker;
            w.onsetGap = marker == IDR_WAV_SEC ? 100 * kMs : 30 * kMs;
            const int spans[] = {10, 20, 30, 40, 60, 100};
            const double at[] = {0.97, 0.40, 0.97, 0.70, 0.20, 0.97, 0.55, 0.95, 0.60,
                                 0.10, 0.30, 0.985, 0.50, 0.05, 0.80, 0.25, 0.90, 0.45};
            for (int i = 0; i < 18; ++i) {
                // Into the second of the local clock, as the bench does.
                const int64_t second = start + (8 + 7 * i) * kSecond;
                const int64_t local = second + w.offset;
                const int64_t t = second - local % kSecond + int64_t(at[i] * kSecond);
                const int64_t span = spans[i / 3] * kMs;
                w.At(t, [&w, span] { w.HoldProcess(span); });
            }
        };
        s.check = [](const World&, const RenderLoop& loop, int64_t, Result& res) {
            if (loop.Stats(0).restarts < 1)
                res.failures.push_back("no hold restarted the stream");
        };
        add(s);
    }
    {
        Scenario s;
        s.name = "tick-stalled";
        s.maxErrorMs = 0.1;
        s.setup = [](World& w, int64_t start) {
            w.stallFrom = start + 20 * kSecond + 300 * kMs;
            w.stallTo = w.stallFrom + 2 * kSecond;
            w.stallBy = 200 * kMs;
        };
        add(s);
    }
    return out;
}

}  // namespace model

int main(int argc, char** argv)
{
    bool shortRun = false;
    const char* only = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--short"))
            shortRun = true;
        else if (!std::strcmp(argv[i], "--clock"))
            model::g_traceClock = true;
        else if (!std::strcmp(argv[i], "--errors"))
            model::g_printErrors = true;
        else if (!std::strcmp(argv[i], "--only") && i + 1 < argc)
            only = argv[++i];
    }
    int failed = 0;
    for (const model::Scenario& s : model::Scenarios()) {
        if (only && s.name != only)
            continue;
        const model::Result r = model::Run(s, shortRun);
        std::printf("scenario %s: error median %.3f ms, max %.3f ms, silent %d s, reopens %d, memory %zu KB%s\n",
                    s.name.c_str(), r.medianMs, r.maxMs, r.silent, r.reopens, r.memoryKb,
                    r.failures.empty() ? "" : "  MISSED");
        for (const std::string& f : r.failures)
            std::printf("    %s\n", f.c_str());
        failed += !r.failures.empty();
        std::fflush(stdout);
    }
    return failed ? 1 : 0;
}
