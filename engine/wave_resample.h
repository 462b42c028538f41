#pragma once
// The marker images turned into a stream's format: located through their
// header, resampled once at start-up to the device's rate.
#include <cstdint>
#include <optional>
#include <vector>

// The samples of an 8-bit unsigned mono PCM WAVE image, located through its
// header (the length is the data chunk's, nothing else).
struct WaveView {
    const uint8_t* samples = nullptr;
    uint32_t count = 0;
    uint32_t rate = 0;
};

// nullopt for anything that is not such an image (null included).
std::optional<WaveView> ParseWaveImage(const void* image);

// The image at outRate, centred on zero (128 is exactly 0.0, full scale
// +-1): band-limited (Kaiser-windowed sinc) interpolation, so frames that
// fall on an input sample reproduce it exactly. ceil(count * outRate / rate)
// frames.
std::vector<float> ResampleWave(const WaveView& wave, int outRate);
