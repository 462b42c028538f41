// The signal clock on Win32 (see signal_clock_win32.h): the multimedia
// timer's callback and the platform's side of each tick.
#include "engine/clock/signal_clock_win32.h"

#include "engine/clock/signal_clock_trace_win32.h"

#include <atomic>

namespace {

// The clock the callback ticks; set before its timer can start.
std::atomic<Win32SignalClock*> s_ticking{nullptr};

uint64_t CountsPerMs()
{
    LARGE_INTEGER f;
    ::QueryPerformanceFrequency(&f);
    return f.QuadPart >= 1000 ? static_cast<uint64_t>(f.QuadPart) / 1000 : 1;
}

}  // namespace

void CALLBACK OnSignalTimer(UINT uTimerID, UINT, DWORD_PTR, DWORD_PTR, DWORD_PTR)
{
    if (Win32SignalClock* clock = s_ticking.load(std::memory_order_acquire))
        clock->OnTimer(uTimerID);
}

Win32SignalClock::Win32SignalClock() : m_countsPerMs(CountsPerMs())
{
    s_ticking.store(this, std::memory_order_release);
}

Win32SignalClock::~Win32SignalClock()
{
    Win32SignalClock* self = this;
    s_ticking.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel);
}

uint64_t Win32SignalClock::MonotonicMs()
{
    LARGE_INTEGER count;
    ::QueryPerformanceCounter(&count);
    return static_cast<uint64_t>(count.QuadPart) / m_countsPerMs;
}

bool Win32SignalClock::AnyTraceReader()
{
    return DebugOutputHasReader();
}
