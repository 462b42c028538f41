// Shutdown race test, built with -fsanitize=thread: the program's own time
// signal (its switches, the output opened before the clock and closed after
// it, the clock's start, stop, tick and hand-over of the texts) and sound
// relay run with a real thread standing in for the multimedia timer, which
// keeps calling back, also late and with foreign identifiers, while the main
// thread (the user-interface thread) starts and stops the signal many times
// in the program's order, reads what the tick publishes and flips the
// switches. Only the platform's calls are fakes: the clock reading, the
// trace, the window notice and the player. A dialog (the m_wPrevMsec the
// ticks write) is created for each run and destroyed right after the stop,
// as the program does, so a tick after Stop would touch freed memory. Fails
// on any race report (TSan exit code), on a tick seen after Stop returned,
// or on a sound request made after the sound's stop.
#include "engine/clock/signal_clock.h"
#include "engine/clock/signal_timer.h"
#include "engine/output/signal_output.h"
#include "engine/output/sound_relay.h"
#include "engine/time_signal.h"
#include "localtime/local_time.h"
#include "tests/unit/engine/thread_wakeup.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <optional>
#include <random>
#include <thread>
#include <vector>

namespace {

const char kImages[5][4] = {"sec", "min", "1ks", "dt1", "1kd"};

std::atomic<bool> g_stopped{true};
std::atomic<long> g_ticksAfterStop{0};
std::atomic<long> g_clockReads{0};     // the ticks' and the starts' readings
std::atomic<bool> g_minimised{false};  // the window's state, as the platform would answer
std::atomic<long> g_traces{0};         // ticks that were no boundary
std::atomic<long> g_notices{0};        // texts handed over at boundaries

// The platform's clock as the tick sees it: 9.7 ms a reading, so a
// boundary comes about every hundredth tick and the marker's way to the
// relay is taken often.
std::atomic<uint32_t> g_clockTenths{0};

LocalTime ReadFakeClock()
{
    const uint32_t ms = g_clockTenths.fetch_add(97, std::memory_order_relaxed) / 10;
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
        if (m_closed)
            ++m_late;
        m_last = image;
        ++m_calls;
    }
    // After the worker has ended: any later call is a start after the stop.
    void Close()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_closed = true;
    }
    void Reopen()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_closed = false;
        m_last = nullptr;
        m_calls = 0;
    }
    bool LastWasStop()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls > 0 && m_last == nullptr;
    }
    long Late()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_late;
    }

private:
    std::mutex m_mutex;
    bool m_closed = false;
    const void* m_last = nullptr;
    long m_calls = 0;
    long m_late = 0;
};

FakeOutput g_player;
ThreadWakeup g_wakeup;

// The output as the program's: the sound worker starts at the open, the
// tick posts to its relay, the close makes the stop the last call and waits
// for the worker.
class RelayOutput final : public SignalOutput {
public:
    void Open(const void* const (&images)[kSoundCount], TickView&) override
    {
        m_images = images;
        g_player.Reopen();
        m_relay.emplace(g_player, g_wakeup);
        m_worker = std::thread([this] { m_relay->Run(); });
    }
    void Post(SoundId id) override { m_relay->Post(m_images[id - 1]); }
    void Close() override
    {
        m_relay->Finish();
        m_worker.join();
        g_player.Close();
    }

private:
    const void* const* m_images = nullptr;
    std::optional<SoundRelay> m_relay;
    std::thread m_worker;
};

// The platform's side of the program's signal clock.
class FakePlatformClock final : public SignalClock {
public:
    LocalTime ReadClock() override
    {
        if (g_stopped.load())
            g_ticksAfterStop.fetch_add(1);
        g_clockReads.fetch_add(1, std::memory_order_relaxed);
        return ReadFakeClock();
    }
    void Trace(const char*) override { g_traces.fetch_add(1, std::memory_order_relaxed); }
    bool IsMinimised() override { return g_minimised.load(std::memory_order_relaxed); }

private:
    void NotifyTexts(unsigned) override { g_notices.fetch_add(1, std::memory_order_relaxed); }
    uint64_t MonotonicMs() override { return 0; }
    bool AnyTraceReader() override { return true; }
};

// As the program's, these live for the whole process; the dialog of each run
// only uses them.
FakePlatformClock g_clock;
RelayOutput g_output;

void OnFakeTimer(unsigned id)
{
    g_clock.OnTimer(id);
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
        const unsigned id = ++m_created % 13 == 0 ? 0 : m_created;  // every 13th creation fails
        m_armed = id;
        return id;
    }
    void Kill(unsigned id) override
    {
        if (id == 0)
            return;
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
            if (armed)
                OnFakeTimer(armed);
            if (m_lateCount > 0) {
                OnFakeTimer(m_late);
                --m_lateCount;
            }
            if (++n % 7 == 0)
                OnFakeTimer(armed + 1000);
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

// The dialog of a run: its m_wPrevMsec, written by the ticks.
struct Dialog {
    uint16_t m_wPrevMsec = 0;  // plain: only ticks and, outside them, the main thread
};

int main()
{
    constexpr int kRuns = 400;
    ThreadTimers timers;
    TimeSignal signal(g_clock, timers, g_output);
    for (int i = 0; i < kSoundCount; ++i)
        signal.images[i] = kImages[i];
    std::mt19937 random(12345);
    long clockReads = 0, textsRead = 0, failedStarts = 0;
    int lastNotStop = 0;

    for (int run = 0; run < kRuns; ++run) {
        Dialog* dlg = new Dialog;
        signal.switches.dut1Active = run % 2;  // LoadSettings

        // LoadSignalSounds: the output, with its sound worker, first.
        signal.OpenOutput();

        // StartSignalTimer.
        g_stopped = false;
        signal.TakeFirstReading(dlg->m_wPrevMsec);
        signal.StartTimer();
        failedStarts += !signal.Running();

        // The running dialog: minimise and restore, switch clicks, repaints.
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(random() % 3000);
        while (std::chrono::steady_clock::now() < until) {
            const LocalTime seen = signal.Now();
            clockReads += seen.wYear == 2004;
            textsRead += !signal.ClockText().empty() + !signal.Title().empty();
            signal.switches.second = static_cast<int>(random() % 4 != 0);
            signal.switches.oneKHz = static_cast<int>(random() % 2);
            g_minimised = random() % 2 != 0;
        }

        // OnCancel: StopSignalTimer, StopSignalSound, then the dialog goes.
        signal.StopClock();
        g_stopped = true;
        signal.CloseOutput();
        lastNotStop += !g_player.LastWasStop();
        dlg->m_wPrevMsec = 0;  // races with any tick still running
        delete dlg;
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 300));
    }
    // Late callbacks of the last run have their chance to misbehave here.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::printf(
        "runs %d (timer creation failed in %ld), clock readings %ld, ticks without a boundary %ld, "
        "texts handed over %ld, readings seen %ld, texts seen %ld\n",
        kRuns, failedStarts, g_clockReads.load(), g_traces.load(), g_notices.load(), clockReads, textsRead);
    std::printf(
        "ticks after a stop returned: %ld; sound requests after the sound's stop: %ld; "
        "runs whose last sound call was not the stop: %d\n",
        g_ticksAfterStop.load(), g_player.Late(), lastNotStop);
    const bool ok = g_ticksAfterStop.load() == 0 && g_player.Late() == 0 && lastNotStop == 0 &&
                    g_traces.load() > 0 && g_notices.load() > 0 && textsRead > 0;
    std::puts(ok ? "PASS" : "FAIL");
    return ok ? 0 : 1;
}
