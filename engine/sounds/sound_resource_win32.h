#pragma once
// The five WAVE images as the executable holds them: located, loaded and
// locked once, never released or written, so they live until the process
// ends. A sound that cannot be obtained gives a null image: its seconds are
// silent.
#include "engine/sounds/sound_set.h"

// FindResourceA (own executable, type "WAVE"), LoadResource, LockResource,
// in that order, each result passed on as it comes.
const void* LoadWaveResource(const char* name);

// images[id - 1] is sound id's.
void LoadWaveResources(const void* (&images)[kSoundCount]);
