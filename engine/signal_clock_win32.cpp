// The signal clock on Win32 (see signal_clock_win32.h): the globals, the
// multimedia timer's callback and the platform's side of each tick.
#include "engine/signal_clock_win32.h"

#include "engine/local_time_win32.h"
#include "engine/signal_clock_trace_win32.h"
#include "engine/timer_win32.h"

SeqSlot<LocalTime> g_stNow;
std::atomic<unsigned> g_nSignalTimerId{0};
CString g_strTitle;

namespace {

// What a tick does on the platform. Window texts travel by a posted
// message: the tick never waits for the user-interface thread.
class Win32SignalClock final : public SignalClock {
public:
    Win32SignalClock() : SignalClock(g_nSignalTimerId, g_stNow) {}

    HWND window = nullptr;  // set before the timer starts

    // The first reading (user-interface thread) comes before the timer
    // exists; afterwards only ticks read, one at a time.
    LocalTime ReadClock() override { return ReadLocalTimeCached(m_localTime); }
    void Trace(const char* line) override { ::OutputDebugStringA(line); }
    bool IsMinimised() override { return ::IsIconic(window) != FALSE; }

private:
    uint64_t MonotonicMs() override
    {
        LARGE_INTEGER count;
        ::QueryPerformanceCounter(&count);
        return static_cast<uint64_t>(count.QuadPart) / m_countsPerMs;
    }
    bool AnyTraceReader() override { return DebugOutputHasReader(); }
    void NotifyTexts(unsigned which) override { ::PostMessageW(window, WM_SIGNAL_TEXTS, which, 0); }
    std::string_view KeepTitle(const std::string& title) override
    {
        g_strTitle = CString(title);
        return g_strTitle.str();
    }

    static uint64_t CountsPerMs()
    {
        LARGE_INTEGER f;
        ::QueryPerformanceFrequency(&f);
        return f.QuadPart >= 1000 ? static_cast<uint64_t>(f.QuadPart) / 1000 : 1;
    }

    LocalTimeCache m_localTime;
    const uint64_t m_countsPerMs = CountsPerMs();
};

MultimediaTimers s_timers(OnSignalTimer);
Win32SignalClock s_clock;

}  // namespace

void CALLBACK OnSignalTimer(UINT uTimerID, UINT, DWORD_PTR, DWORD_PTR, DWORD_PTR)
{
    s_clock.OnTimer(uTimerID);
}

void BeginSignalClock(HWND window, uint16_t& prevMsec)
{
    s_clock.window = window;
    s_clock.TakeFirstReading(prevMsec);
}

void StartSignalClockTimer(SignalOwner& owner)
{
    s_clock.StartTimer(s_timers, owner);
}

void StopSignalClock()
{
    s_clock.Stop(s_timers);
}

std::string SignalClockText()
{
    return s_clock.ClockText();
}

std::string SignalTitle()
{
    return s_clock.Title();
}

LocalTime ReadSignalNow()
{
    return g_stNow.Read();
}
