#include "engine/sounds/wave_resample.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <numeric>

namespace {

uint32_t U32(const uint8_t* p)
{
    return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24;
}
uint16_t U16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}
bool Is(const uint8_t* p, const char* tag)
{
    return std::memcmp(p, tag, 4) == 0;
}

// Images larger than this are not ours; the bound keeps the chunk walk sane.
constexpr uint32_t kMaxImage = 1u << 24;

// Zeroth-order modified Bessel function, for the Kaiser window.
double BesselI0(double x)
{
    double sum = 1, term = 1;
    for (int k = 1; k < 50; ++k) {
        term *= (x / (2 * k)) * (x / (2 * k));
        sum += term;
        if (term < 1e-12 * sum)
            break;
    }
    return sum;
}

constexpr int kTaps = 32;      // input samples either side of the point
constexpr double kBeta = 8.0;  // Kaiser: about 80 dB stop band

}  // namespace

std::optional<WaveView> ParseWaveImage(const void* image)
{
    if (!image)
        return std::nullopt;
    const auto* p = static_cast<const uint8_t*>(image);
    if (!Is(p, "RIFF"))
        return std::nullopt;
    // The image is only as long as its RIFF size says: the form type is read
    // only once the size has shown that it is there.
    const uint32_t riff = U32(p + 4);
    if (riff < 4 || riff > kMaxImage)
        return std::nullopt;
    if (!Is(p + 8, "WAVE"))
        return std::nullopt;
    const uint32_t end = 8 + riff;
    bool pcm8mono = false;
    uint32_t rate = 0;
    for (uint32_t at = 12; at + 8 <= end;) {
        const uint32_t size = U32(p + at + 4);
        if (size > end - at - 8)
            return std::nullopt;  // a chunk past the image's end
        const uint8_t* body = p + at + 8;
        if (Is(p + at, "fmt ") && size >= 16) {
            pcm8mono = U16(body) == 1 && U16(body + 2) == 1 && U16(body + 14) == 8;
            rate = U32(body + 4);
        } else if (Is(p + at, "data")) {
            if (!pcm8mono || !IsWaveRate(rate))
                return std::nullopt;  // a format must come first
            return WaveView{body, size, rate};
        }
        at += 8 + size + (size & 1);
    }
    return std::nullopt;
}

std::vector<float> ResampleWave(const WaveView& wave, int outRate)
{
    // The kernel's reach grows with rate / outRate and its phases with
    // outRate: a rate no sound device has would ask for a table of many
    // gigabytes (and 0 would divide by zero).
    if (!IsWaveRate(wave.rate) || outRate < 1 || !IsWaveRate(static_cast<uint32_t>(outRate)))
        return {};
    const uint64_t rate = wave.rate, out = static_cast<uint64_t>(outRate);
    const double cutoff = std::min(1.0, static_cast<double>(out) / rate);  // of the input's Nyquist
    const int reach = static_cast<int>(std::ceil(kTaps / cutoff));
    const size_t taps = 2 * static_cast<size_t>(reach);

    // The frames' fractional positions repeat every out / gcd frames: one
    // kernel per position, so each frame is a short dot product.
    const uint64_t phases = out / std::gcd(rate, out);
    std::vector<double> kernel(phases * taps);
    const double i0Beta = BesselI0(kBeta);
    for (uint64_t ph = 0; ph < phases; ++ph) {
        const double frac = static_cast<double>(ph * rate % out) / out;
        for (size_t t = 0; t < taps; ++t) {
            const double d = static_cast<double>(static_cast<int>(t) - reach + 1) - frac;  // in input samples
            const double r = d / reach;
            double h = 0;
            if (r > -1 && r < 1) {
                const double x = std::numbers::pi * cutoff * d;
                h = cutoff * (d == 0 ? 1.0 : std::sin(x) / x) * BesselI0(kBeta * std::sqrt(1 - r * r)) /
                    i0Beta;
            }
            kernel[ph * taps + t] = h;
        }
    }

    const auto frames = static_cast<size_t>((wave.count * out + rate - 1) / rate);
    std::vector<float> result(frames);
    for (size_t j = 0; j < frames; ++j) {
        // Exact rational position, so frames on an input sample stay exact.
        const uint64_t num = j * rate;
        const int64_t base = static_cast<int64_t>(num / out);
        const double* h = &kernel[(j % phases) * taps];
        double sum = 0;
        for (size_t t = 0; t < taps; ++t) {
            const int64_t n = base + static_cast<int64_t>(t) - reach + 1;
            if (n < 0 || n >= wave.count)
                continue;
            const int s = wave.samples[n] - 128;
            if (s != 0)
                sum += s / 128.0 * h[t];  // silence adds nothing: exact zero stays
        }
        result[j] = static_cast<float>(sum);
    }
    return result;
}
