#pragma once
// The four switches and the DUT1 window, in one place: the check boxes write
// the switches on the user-interface thread, the tick and the output's
// render thread read them, each switch one whole word, so a click shows at
// the next boundary. The settings fill the DUT1 window before the clock
// starts; while it runs the window is only read.
#include "engine/clock/marker.h"
#include "engine/clock/shared_bool.h"

struct SignalSwitches {
    SharedBool minuteNotice{1};
    SharedBool oneKHz{1};
    SharedBool dut1{1};
    SharedBool second{1};
    int dut1Active = 0;
    int dut1First = 1;
    int dut1Last = 9;

    // As the marker choice takes them: each switch read whole, now.
    MarkerSettings Read() const
    {
        return MarkerSettings{.minuteNotice = minuteNotice,
                              .oneKHz = oneKHz,
                              .dut1 = dut1,
                              .second = second,
                              .dut1Active = dut1Active,
                              .dut1First = dut1First,
                              .dut1Last = dut1Last};
    }
};
