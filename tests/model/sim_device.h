#pragma once
// Simulated audio devices for the output model, each written from what the
// platform documents, not from TKR's own code:
//
// Windows (learn.microsoft.com, "IAudioClock::GetPosition"): the position is
// the stream's frames that have played at the speakers, and its second value
// is the performance counter (in 100 ns units) "at the time the audio
// endpoint device recorded the device position", so a reading is a pair the
// audio engine sampled together. "IAudioClock::GetPosition" also says the
// position may read 0 until data begins to play, and that S_FALSE marks a
// reading the engine itself calls inaccurate. A device updating its position
// once a period (some USB and virtual devices) steps it, the counter still
// that of the step. "IAudioClient::GetCurrentPadding": frames written and not
// yet read by the engine. "IMMNotificationClient::OnDefaultDeviceChanged":
// notices come on a thread of the system's and may repeat for one endpoint.
// AUDCLNT_E_DEVICE_INVALIDATED ("IAudioClient" error list) makes every later
// call on the stream fail.
//
// Wine 8 (dlls/winepulse.drv/pulse.c, pulse_timer_loop and
// pulse_get_position): the position moves one period per pass of Wine's own
// timer thread, which starts a few ms after Start; GetPosition's counter time
// is the call's own (QueryPerformanceCounter in the call). The sound server
// plays from when Start's request reached it.
//
// The truth of each simulated device is the time each stream frame plays;
// the model compares the marker's first frame's time with its edge.
#include "engine/output/audio_port.h"
#include "engine/output/render_loop.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace model {

constexpr int64_t kMs = 10'000;  // 100 ns units
constexpr int64_t kSecond = 1000 * kMs;

enum class PositionKind {
    Smooth,       // Windows: the frame playing now, with its own counter time
    Stepped,      // Windows: updated once a period, with the counter time of the update
    WineStepped,  // Wine 8: a period per pass of Wine's timer, counter time = the call's
};

enum class CounterFault { None, Zero, Stuck, Wrapped };

struct DeviceSpec {
    std::wstring endpoint = L"speakers";
    int rate = 48000;
    int channels = 2;
    int periodFrames = 480;  // 10 ms
    PositionKind kind = PositionKind::Smooth;
    double ppm = 0;               // the device's clock against the counter
    int64_t silentStart = 0;      // nothing plays, position 0, for this long after Start (Bluetooth)
    int64_t winePhase = 3 * kMs;  // Wine's first timer pass after Start returned
    CounterFault counterFault = CounterFault::None;
    bool positionAbsurd = false;
    int64_t startCall = 200;  // how long Start takes
    // Wine: a stream's first Start also makes the writer thread, after the
    // server was told to play (mmdevdrv.c AudioClient_Start).
    int64_t firstStartCall = 3 * kMs;
    int64_t readCall = 200;  // how long a position reading takes

    // For the scenarios' table: a copy with one figure changed.
    DeviceSpec Ppm(double v) const
    {
        DeviceSpec d = *this;
        d.ppm = v;
        return d;
    }
    DeviceSpec Rate(int frames, int period) const
    {
        DeviceSpec d = *this;
        d.rate = frames;
        d.periodFrames = period;
        return d;
    }
    DeviceSpec SilentStart(int64_t span) const
    {
        DeviceSpec d = *this;
        d.silentStart = span;
        return d;
    }
    DeviceSpec Counter(CounterFault f) const
    {
        DeviceSpec d = *this;
        d.counterFault = f;
        return d;
    }
    DeviceSpec Absurd() const
    {
        DeviceSpec d = *this;
        d.positionAbsurd = true;
        return d;
    }
};

// What one opened stream did, kept after its port is gone.
struct StreamRecord {
    DeviceSpec spec;
    int64_t openedAt = 0;
    bool restarted = false;  // the same port started again after Stop and Reset
    int64_t startedAt = 0;   // Start returned (0: never started)
    int64_t stoppedAt = INT64_MAX;
    std::vector<int64_t> onsetFrames;  // frames where a marker begins
    int64_t written = 0;
    // The device's own events.
    int64_t skipAt = INT64_MAX;  // from then on the audio runs skipFrames ahead (dropped)
    double skipFrames = 0;
    int64_t jumpAt = INT64_MAX;  // Wine: from then on the count says jumpFrames more than played
    double jumpFrames = 0;
    int64_t badReadingAt = INT64_MAX;  // the first reading from then on is badReadingFrames off
    double badReadingFrames = 0;
    int64_t restartAt = INT64_MAX;  // the position restarts from 0, queued audio dropped (a resume)
    int64_t restartBase = 0;        // frames written by then
    int64_t invalidAt = INT64_MAX;  // every call fails from then on
    int64_t dryFrames = 0;          // frames the device wanted and did not have
    // Wine: where its writer's passes lie (the first pass after Start), and
    // the holds of our process (all its threads, Wine's writer among them).
    int64_t firstPass = 0;
    struct Hold {
        int64_t at, span;
    };
    std::vector<Hold> holds;
    // Wine: the sound server ran dry after a hold; audio from `from` on
    // plays `delay` later.
    struct Dry {
        int64_t from, delay;
    };
    std::vector<Dry> dries;

    double FramesPerTick() const { return spec.rate * (1 + spec.ppm * 1e-6) / kSecond; }
    // When the device begins to play frame 0 (or the restart's base).
    int64_t frame0At = 0;  // Wine: when frame 0 plays, set by Start
    int64_t PlayStart() const
    {
        return spec.kind == PositionKind::WineStepped ? frame0At : startedAt + spec.silentStart;
    }
    // How far the audio playing at t was pushed back by the server running dry.
    int64_t DryBefore(int64_t t) const
    {
        int64_t d = 0;
        for (const Dry& x : dries)
            if (t >= x.from)
                d += std::min(x.delay, t - x.from);
        return d;
    }
    // The frame playing at counter time t (fractional), as the device's own truth.
    double PlayedAt(int64_t t) const
    {
        if (!dries.empty())
            t -= DryBefore(t);
        if (t >= restartAt)
            return restartBase + std::max(0.0, double(t - restartAt) * FramesPerTick());
        const double f = std::max(0.0, double(t - PlayStart()) * FramesPerTick());
        return t >= skipAt ? f + skipFrames : f;
    }
    // When frame f plays; INT64_MAX when it never does.
    int64_t PlaysAt(int64_t f) const
    {
        int64_t at;
        if (f >= restartBase && restartAt != INT64_MAX) {
            at = restartAt + int64_t(std::llround((f - restartBase) / FramesPerTick()));
        } else {
            at = PlayStart() + int64_t(std::llround(f / FramesPerTick()));
            for (const Dry& x : dries)
                if (at >= x.from)
                    at += x.delay;
            if (at >= skipAt) {
                const int64_t skipped =
                    PlayStart() + int64_t(std::llround((f - skipFrames) / FramesPerTick()));
                at = skipped >= skipAt ? skipped : INT64_MAX;  // inside the dropped stretch
            }
            if (at >= restartAt)
                at = INT64_MAX;  // queued when the device restarted: dropped
        }
        return at < stoppedAt ? at : INT64_MAX;
    }
};

class World;

class SimPort final : public AudioPort {
public:
    SimPort(World& w, int index) : m_w(w), m_index(index) {}
    ~SimPort() override;
    bool Start() override;
    void StopAndReset() override;
    bool Position(uint64_t& position, uint64_t& counterAt, bool& accurate) override;
    bool Padding(uint32_t& frames) override;
    bool Write(const float* mono, uint32_t frames) override;

private:
    StreamRecord& R();
    bool Invalid();
    void Fresh();
    bool m_reset = false;
    int64_t m_resetAt = INT64_MIN;  // when Stop and Reset last came
    bool m_startedOnce = false;
    World& m_w;
    int m_index;
    int64_t m_quiet = 1 << 30;  // frames of exact silence written in a row
    uint64_t m_stuckCounter = 0;
};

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
    std::vector<StreamRecord::Hold> holds;            // of our process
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
            std::clamp<int64_t>(int64_t{bufferPeriods} * device.periodFrames,
                                int64_t{minMs} * device.rate / 1000, int64_t{maxMs} * device.rate / 1000);
        f.bufferFrames = static_cast<uint32_t>(want);
        // Wine's clock counts bytes: the frequency is the rate times the frame's size.
        f.frequency =
            device.kind == PositionKind::WineStepped ? uint64_t(device.rate) * 8 : uint64_t(device.rate);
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
        if (!streams.empty() && streams.back().startedAt &&
            streams.back().spec.kind == PositionKind::WineStepped) {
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

}  // namespace model
