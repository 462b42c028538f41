#pragma once
// The platform's multimedia timer behind the engine's TimerService seam: one
// periodic timeSetEvent timer, the system timer raised to 1 ms while it
// runs. A creation that fails gives 0 and is not tried again. That no tick
// runs after a stop is the tick gate's guarantee (signal_timer.h), not this
// class's; it knows nothing of what a tick does.
#include "engine/clock/signal_timer.h"

#include <windows.h>
#include <mmsystem.h>

class MultimediaTimers final : public TimerService {
public:
    explicit MultimediaTimers(LPTIMECALLBACK callback, UINT periodMs = 1)
        : m_callback(callback), m_periodMs(periodMs)
    {}

    // timeSetEvent(period, 0, callback, 0, TIME_PERIODIC | TIME_KILL_SYNCHRONOUS),
    // with the system timer at 1 ms for the run: Windows needs that for a
    // 1 ms period, Wine always runs at it.
    unsigned CreatePeriodic() override;
    void Kill(unsigned id) override;

private:
    LPTIMECALLBACK m_callback;
    UINT m_periodMs;
    bool m_periodRaised = false;
};
