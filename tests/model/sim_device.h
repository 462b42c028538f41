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
    double ppm = 0;             // the device's clock against the counter
    int64_t silentStart = 0;    // nothing plays, position 0, for this long after Start (Bluetooth)
    int64_t winePhase = 3 * kMs;  // Wine's first timer pass after Start returned
    CounterFault counterFault = CounterFault::None;
    bool positionAbsurd = false;
    int64_t startCall = 200;   // how long Start takes
    // Wine: a stream's first Start also makes the writer thread, after the
    // server was told to play (mmdevdrv.c AudioClient_Start).
    int64_t firstStartCall = 3 * kMs;
    int64_t readCall = 200;    // how long a position reading takes
};

// What one opened stream did, kept after its port is gone.
struct StreamRecord {
    DeviceSpec spec;
    int64_t openedAt = 0;
    bool restarted = false;  // the same port started again after Stop and Reset
    int64_t startedAt = 0;  // Start returned (0: never started)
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
                const int64_t skipped = PlayStart() + int64_t(std::llround((f - skipFrames) / FramesPerTick()));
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

}  // namespace model
