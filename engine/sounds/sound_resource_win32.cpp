// The WAVE resources of the executable (see sound_resource_win32.h).
#include "engine/sounds/sound_resource_win32.h"

#include <windows.h>

const void* LoadWaveResource(const char* name)
{
    HRSRC located = ::FindResourceA(nullptr, name, "WAVE");
    HGLOBAL loaded = ::LoadResource(nullptr, located);
    return ::LockResource(loaded);
}

void LoadWaveResources(const void* (&images)[kSoundCount])
{
    for (const SoundRecipe& sound : kSoundSet)
        images[sound.id - 1] = LoadWaveResource(SoundResourceName(sound.id));
}
