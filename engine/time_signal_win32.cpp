// The time signal on Win32 (see time_signal_win32.h).
#include "engine/time_signal_win32.h"

#include "engine/sounds/sound_resource_win32.h"

void Win32TimeSignal::LoadSoundsAndOpenOutput()
{
    LoadWaveResources(images);
    // The output is ready, every image in its format, before the first tick
    // can ask for it.
    OpenOutput();
}

Win32TimeSignal& TheTimeSignal()
{
    static Win32TimeSignal signal;
    return signal;
}
