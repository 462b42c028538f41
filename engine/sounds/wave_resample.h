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

// The sample rates taken, of an image and of a device: 1 Hz to 1 MHz.
constexpr uint32_t kMaxWaveRate = 1000000;
constexpr bool IsWaveRate(uint32_t rate)
{
    return rate >= 1 && rate <= kMaxWaveRate;
}

// nullopt for anything that is not such an image (null included), or whose
// rate lies outside IsWaveRate.
std::optional<WaveView> ParseWaveImage(const void* image);

// The image at outRate, centred on zero (128 is exactly 0.0, full scale
// +-1): band-limited (Kaiser-windowed sinc) interpolation, so frames that
// fall on an input sample reproduce it exactly. ceil(count * outRate / rate)
// frames; none when either rate lies outside IsWaveRate.
std::vector<float> ResampleWave(const WaveView& wave, int outRate);
