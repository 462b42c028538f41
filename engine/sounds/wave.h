#pragma once
// The five marker sounds: pure full-scale sine stretches in 8-bit unsigned
// mono PCM at 11025 samples per second, each a complete RIFF WAVE image.
#include "engine/sounds/sound_set.h"

#include <cstdint>
#include <vector>

constexpr uint8_t kSilence = 128;

// Sample k (counted from the stretch's first sample) of a tone of hz:
// 128 + floor(round(32767 * sin(2 pi hz k / 11025)) / 256).
uint8_t ToneSample(int hz, int k);

// The whole image: 44-byte header, the samples, a zero pad byte when the
// sample count is odd. Empty for an id without a recipe.
std::vector<uint8_t> BuildWaveImage(SoundId id);
