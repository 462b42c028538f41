#pragma once
// The output as the signal uses it: opened with the five images before the
// clock starts, posted to by the tick, closed after the clock has stopped.
// The Win32 output (output_win32.h) is the program's; tests give their own.
#include "engine/sounds/sound_set.h"

class TickView;

class SignalOutput {
public:
    // images[id - 1] is sound id's; they and tick must outlive the output.
    virtual void Open(const void* const (&images)[kSoundCount], TickView& tick) = 0;
    // Timer thread: play this sound from its start in place of any other;
    // never waits.
    virtual void Post(SoundId id) = 0;
    // After the clock has stopped; a second call does nothing.
    virtual void Close() = 0;

protected:
    ~SignalOutput() = default;
};
