// The multimedia timer behind TimerService (see timer_win32.h).
#include "engine/clock/timer_win32.h"

unsigned MultimediaTimers::CreatePeriodic()
{
    if (!m_periodRaised)
        m_periodRaised = ::timeBeginPeriod(1) == TIMERR_NOERROR;
    // A synchronous kill waits for a callback that is running; the tick gate
    // holds the same guarantee on its own, also where the flag is not kept.
    return ::timeSetEvent(m_periodMs, 0, m_callback, 0, TIME_PERIODIC | TIME_KILL_SYNCHRONOUS);
}

void MultimediaTimers::Kill(unsigned id)
{
    ::timeKillEvent(id);
    if (m_periodRaised) {
        ::timeEndPeriod(1);
        m_periodRaised = false;
    }
}
