#pragma once
// Which built-in sound marks a new second. Pure decision, no state.
#include "engine/sounds/sound_set.h"

// The switches and the DUT1 window as the tick read them at this boundary.
// Any non-zero switch value counts as on.
struct MarkerSettings {
    int minuteNotice = 1;
    int oneKHz = 1;
    int dut1 = 1;
    int second = 1;
    int dut1Active = 0;
    int dut1First = 1;  // inclusive, signed: a window may start below 0
    int dut1Last = 9;   // inclusive
};

// second: 0..59 of the reading; minute: 0..59 of the reading.
SoundId SelectSecondMarker(int second, int minute, const MarkerSettings& s);
