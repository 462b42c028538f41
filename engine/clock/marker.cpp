#include "engine/clock/marker.h"

SoundId SelectSecondMarker(int second, int minute, const MarkerSettings& s)
{
    const bool oneKForm = s.oneKHz != 0 && minute % 10 <= 4;
    const SoundId plain = oneKForm ? IDR_WAV_1KSEC : IDR_WAV_SEC;

    // The minute notice is decided before the window: a window reaching
    // second 59 never lengthens its tick.
    if (second == 59) {
        if (s.minuteNotice)
            return IDR_WAV_MIN;
        return s.second ? plain : SOUND_NONE;
    }
    if (!s.second)
        return SOUND_NONE;

    const bool inWindow = s.dut1First <= second && second <= s.dut1Last;
    if (inWindow && s.dut1 && s.dut1Active)
        return oneKForm ? IDR_WAV_1KDUT1 : IDR_WAV_DUT1;
    return plain;
}
