#pragma once
// The five marker sounds: pure full-scale sine stretches in 8-bit unsigned
// mono PCM at 11025 samples per second, each a complete RIFF WAVE image.
#include "engine/marker.h"

#include <cstdint>
#include <vector>

constexpr int kWaveSampleRate = 11025;

// A time in milliseconds as a sample index, the fraction dropped.
constexpr int MsToSample(int ms) { return ms * kWaveSampleRate / 1000; }

// One tone stretch: frequency and the first and last sample (both included).
struct ToneStretch {
    int hz;
    int first;
    int last;
};

// What one sound is made of; samples outside the stretches are silence.
struct SoundRecipe {
    SoundId id;
    int samples;
    int toneCount;
    ToneStretch tones[2];
    const char* fileName;   // the generated file under res/sounds/
};

// The recipe of one of the five sounds; nullptr for anything else.
const SoundRecipe* RecipeOf(SoundId id);

constexpr uint8_t kSilence = 128;

// Sample k (counted from the stretch's first sample) of a tone of hz:
// 128 + floor(round(32767 * sin(2 pi hz k / 11025)) / 256).
uint8_t ToneSample(int hz, int k);

// The whole image: 44-byte header, the samples, a zero pad byte when the
// sample count is odd. Empty for an id without a recipe.
std::vector<uint8_t> BuildWaveImage(SoundId id);

