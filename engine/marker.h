#pragma once
// Which built-in sound marks a new second. Pure decision, no state.

// The five sounds, named by their resource names; SOUND_NONE means silence.
enum SoundId {
    SOUND_NONE = 0,
    IDR_WAV_SEC,
    IDR_WAV_MIN,
    IDR_WAV_1KSEC,
    IDR_WAV_DUT1,
    IDR_WAV_1KDUT1,
};

constexpr int kSoundCount = 5;

// The resource name string of a sound ("IDR_WAV_SEC", ...); nullptr for
// SOUND_NONE or a value outside the five.
const char* SoundResourceName(SoundId id);

// The switches and the DUT1 window as the tick read them at this boundary.
// Any non-zero switch value counts as on.
struct MarkerSettings {
    int minuteNotice = 1;
    int oneKHz = 1;
    int dut1 = 1;
    int second = 1;
    int dut1Active = 0;
    int dut1First = 1;   // inclusive, signed: a window may start below 0
    int dut1Last = 9;    // inclusive
};

// second: 0..59 of the reading; minute: 0..59 of the reading.
SoundId SelectSecondMarker(int second, int minute, const MarkerSettings& s);
