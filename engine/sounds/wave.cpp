/*
 * Turns a sound's recipe into a WAVE image in memory. BuildWaveImage appends the header through
 * the Put helpers, lays down silence, then overwrites the tone stretches with ToneSample's values.
 * The header's sizes are written before any sample exists, so they must match what is appended
 * later.
 */
#include "engine/sounds/wave.h"

#include <cmath>
#include <numbers>

namespace {

// Shifting puts the low byte first, as RIFF requires, whatever the host's byte order.
void PutU32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void PutU16(std::vector<uint8_t>& out, uint16_t v)
{
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

// The array type admits only four-character literals; their terminating null is not written.
void PutTag(std::vector<uint8_t>& out, const char (&tag)[5])
{
    out.insert(out.end(), tag, tag + 4);
}

}  // namespace

uint8_t ToneSample(int hz, int k)
{
    // Reduce the phase to one period first so the argument stays small and
    // every platform's sin gives the same bytes.
    const long long cycle = static_cast<long long>(hz) * k % kWaveSampleRate;
    const double phase = 2.0 * std::numbers::pi * static_cast<double>(cycle) / kWaveSampleRate;
    const long v = std::lround(32767.0 * std::sin(phase));
    // Plain division would round negatives toward zero: v = -1 must give -1 (byte 127), and -32767
    // gives -128 (byte 0).
    const long high = v >= 0 ? v / 256 : -((-v + 255) / 256);  // floor(v / 256)
    return static_cast<uint8_t>(128 + high);
}

std::vector<uint8_t> BuildWaveImage(SoundId id)
{
    const SoundRecipe* r = RecipeOf(id);
    if (!r)
        return {};
    const uint32_t n = static_cast<uint32_t>(r->samples);
    const uint32_t pad = n % 2;

    std::vector<uint8_t> out;
    out.reserve(44 + n + pad);
    PutTag(out, "RIFF");
    // Counts everything after this field, pad included: 55 samples give 92, in a 100-byte image.
    PutU32(out, 36 + n + pad);
    PutTag(out, "WAVE");
    PutTag(out, "fmt ");
    PutU32(out, 16);
    PutU16(out, 1);  // PCM
    PutU16(out, 1);  // mono
    PutU32(out, kWaveSampleRate);
    PutU32(out, kWaveSampleRate);  // bytes per second: one byte per sample
    PutU16(out, 1);                // block alignment
    PutU16(out, 8);                // bits per sample
    PutTag(out, "data");
    // The pad is left out here, so readers don't play it.
    PutU32(out, n);

    const size_t data = out.size();
    out.resize(data + n, kSilence);
    // Each stretch restarts its phase at k = 0, byte 128, so it begins without a jump from
    // silence.
    for (int t = 0; t < r->toneCount; ++t) {
        const ToneStretch& s = r->tones[t];
        for (int i = s.first; i <= s.last; ++i)
            out[data + static_cast<size_t>(i)] = ToneSample(s.hz, i - s.first);
    }
    if (pad)
        out.push_back(0);
    return out;
}
