// Shutdown race test, built with -fsanitize=thread: a real thread stands in
// for the multimedia timer and keeps calling back, also late and with
// foreign identifiers, while the main thread (the user-interface thread)
// starts and stops the signal many times, reads what the tick publishes and
// flips the switches. A dialog is created for each run and destroyed right
// after the stop, as the program does, so a tick after Stop would touch freed
// memory. Fails on any race report (TSan exit code), on a tick seen after
// Stop returned, or on a sound request made after the sound's stop.
#include "engine/local_time.h"
#include "engine/shared_bool.h"
#include "engine/seq_slot.h"
#include "engine/signal_clock.h"
#include "engine/signal_timer.h"
#include "engine/sound_relay.h"
#include "engine/text_slot.h"
#include "tests/unit/engine/thread_wakeup.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace {

const char kImages[5][4] = {"sec", "min", "1ks", "dt1", "1kd"};

struct Dialog {
    SharedBool m_bMinuteNotice{1};
    SharedBool m_b1kHz{1};
    SharedBool m_bDut1{1};
    SharedBool m_bSecond{1};
    SharedBool minimised{0};
    int m_bDut1Active = 1;
    int m_nDut1First = 1;
    int m_nDut1Last = 9;
    uint16_t m_wPrevMsec = 0;          // plain: only ticks and, outside them, the main thread
    TextSlot m_clockTextSlot;
    TextSlot m_titleSlot;
    std::atomic<int> posted{0};
    long ticks = 0;                     // plain, as above
};

SeqSlot<LocalTime> g_stNow;
std::atomic<unsigned> g_nSignalTimerId{0};
Dialog* g_pSignalDlg = nullptr;
SignalTimer g_timer(g_nSignalTimerId);
std::atomic<bool> g_stopped{true};
std::atomic<long> g_ticksAfterStop{0};
std::atomic<long> g_totalTicks{0};

// The platform's clock as the tick sees it: 0.7 ms a tick, so boundaries
// come often.
std::atomic<uint32_t> g_clockTenths{0};

LocalTime ReadFakeClock()
{
    const uint32_t ms = g_clockTenths.fetch_add(7, std::memory_order_relaxed) / 10;
    LocalTime t;
    t.wYear = 2004;
    t.wMonth = 11;
    t.wDay = 20;
    t.wHour = static_cast<uint16_t>(ms / 3600000 % 24);
    t.wMinute = static_cast<uint16_t>(ms / 60000 % 60);
    t.wSecond = static_cast<uint16_t>(ms / 1000 % 60);
    t.wMilliseconds = static_cast<uint16_t>(ms % 1000);
    return t;
}

class FakeOutput final : public SoundOutput {
public:
    void Play(const void* image) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_closed) ++m_late;
        m_last = image;
        ++m_calls;
    }
    // After the worker has ended: any later call is a start after the stop.
    void Close() { std::lock_guard<std::mutex> lock(m_mutex); m_closed = true; }
    void Reopen() { std::lock_guard<std::mutex> lock(m_mutex); m_closed = false; m_last = nullptr; m_calls = 0; }
    bool LastWasStop() { std::lock_guard<std::mutex> lock(m_mutex); return m_calls > 0 && m_last == nullptr; }
    long Late() { std::lock_guard<std::mutex> lock(m_mutex); return m_late; }

private:
    std::mutex m_mutex;
    bool m_closed = false;
    const void* m_last = nullptr;
    long m_calls = 0;
    long m_late = 0;
};

FakeOutput g_output;
ThreadWakeup g_wakeup;
SoundRelay* g_relay = nullptr;

class Tick final : public TickPlatform {
public:
    explicit Tick(Dialog& d) : m_d(d) {}
    LocalTime ReadClock() override
    {
        if (g_stopped.load()) g_ticksAfterStop.fetch_add(1);
        ++m_d.ticks;
        g_totalTicks.fetch_add(1, std::memory_order_relaxed);
        return ReadFakeClock();
    }
    void PublishNow(const LocalTime& now) override { g_stNow.Publish(now); }
    void Trace(const char*) override {}
    void HandOverClockText(const char* text) override { m_d.m_clockTextSlot.Publish(text); m_d.posted++; }
    MarkerSettings ReadMarkerSettings() override
    {
        return MarkerSettings{m_d.m_bMinuteNotice, m_d.m_b1kHz, m_d.m_bDut1, m_d.m_bSecond,
                              m_d.m_bDut1Active, m_d.m_nDut1First, m_d.m_nDut1Last};
    }
    void PlaySound(SoundId id) override { g_relay->Post(kImages[id - 1]); }
    bool IsMinimised() override { return m_d.minimised != 0; }
    void HandOverTitle(const std::string& title) override { m_d.m_titleSlot.Publish(title); m_d.posted++; }

private:
    Dialog& m_d;
};

void OnFakeTimer(unsigned id)
{
    g_timer.OnTimer(id, [] {
        Tick t(*g_pSignalDlg);
        SignalTick(t, g_pSignalDlg->m_wPrevMsec);
    });
}

// A periodic timer on its own thread. After a kill it keeps delivering the
// dead timer's identifier a few more times, as a callback already on its way
// would, and now and then a foreign identifier.
class ThreadTimers final : public TimerService {
public:
    ThreadTimers() : m_thread([this] { Loop(); }) {}
    ~ThreadTimers()
    {
        m_quit = true;
        m_thread.join();
    }
    unsigned CreatePeriodic() override
    {
        const unsigned id = ++m_created % 13 == 0 ? 0 : m_created;   // every 13th creation fails
        m_armed = id;
        return id;
    }
    void Kill(unsigned id) override
    {
        if (id == 0) return;
        m_late = id;
        m_lateCount = 3;
        m_armed = 0;
    }

private:
    void Loop()
    {
        unsigned n = 0;
        while (!m_quit) {
            const unsigned armed = m_armed;
            if (armed) OnFakeTimer(armed);
            if (m_lateCount > 0) {
                OnFakeTimer(m_late);
                --m_lateCount;
            }
            if (++n % 7 == 0) OnFakeTimer(armed + 1000);
            std::this_thread::sleep_for(std::chrono::microseconds(20));
        }
    }

    std::atomic<bool> m_quit{false};
    std::atomic<unsigned> m_armed{0};
    std::atomic<unsigned> m_late{0};
    std::atomic<int> m_lateCount{0};
    unsigned m_created = 0;
    std::thread m_thread;
};

}  // namespace

int main()
{
    constexpr int kRuns = 400;
    ThreadTimers timers;
    std::mt19937 random(12345);
    long clockReads = 0, textsRead = 0, failedStarts = 0;
    int lastNotStop = 0;

    for (int run = 0; run < kRuns; ++run) {
        Dialog* dlg = new Dialog;
        dlg->m_bDut1Active = run % 2;

        // LoadSignalSounds: the sound worker first.
        g_output.Reopen();
        SoundRelay relay(g_output, g_wakeup);
        g_relay = &relay;
        std::thread worker([&relay] { relay.Run(); });

        // StartSignalTimer.
        const LocalTime now = ReadFakeClock();
        g_stNow.Publish(now);
        dlg->m_wPrevMsec = now.wMilliseconds;
        g_pSignalDlg = dlg;
        g_stopped = false;
        g_timer.Start(timers);
        failedStarts += g_nSignalTimerId.load() == 0;

        // The running dialog: minimise and restore, switch clicks, repaints.
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(random() % 3000);
        while (std::chrono::steady_clock::now() < until) {
            const LocalTime seen = g_stNow.Read();
            clockReads += seen.wYear == 2004;
            textsRead += !dlg->m_clockTextSlot.Read().empty() + !dlg->m_titleSlot.Read().empty();
            dlg->m_bSecond = static_cast<int>(random() % 4 != 0);
            dlg->m_b1kHz = static_cast<int>(random() % 2);
            dlg->minimised = static_cast<int>(random() % 2);
        }

        // OnCancel: StopSignalTimer, StopSignalSound, then the dialog goes.
        g_timer.Stop(timers);
        g_stopped = true;
        relay.Finish();
        worker.join();
        g_output.Close();
        lastNotStop += !g_output.LastWasStop();
        dlg->m_wPrevMsec = 0;    // races with any tick still running
        dlg->ticks = 0;
        delete dlg;
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 300));
    }

    // Late callbacks of the last run have their chance to misbehave here.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::printf("runs %d (timer creation failed in %ld), ticks %ld, readings seen %ld, texts seen %ld\n",
                kRuns, failedStarts, g_totalTicks.load(), clockReads, textsRead);
    std::printf("ticks after a stop returned: %ld; sound requests after the sound's stop: %ld; "
                "runs whose last sound call was not the stop: %d\n",
                g_ticksAfterStop.load(), g_output.Late(), lastNotStop);
    const bool ok = g_ticksAfterStop.load() == 0 && g_output.Late() == 0 && lastNotStop == 0 &&
                    g_totalTicks.load() > 0;
    std::puts(ok ? "PASS" : "FAIL");
    return ok ? 0 : 1;
}
