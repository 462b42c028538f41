#include "engine/wave_resample.h"
#include "engine/wave.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

const SoundId kAll[] = {IDR_WAV_SEC, IDR_WAV_MIN, IDR_WAV_1KSEC, IDR_WAV_DUT1, IDR_WAV_1KDUT1};

void Put32(Bytes& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// ---- the header ------------------------------------------------------------

TEST(ParseWaveImage, FindsEachSoundsSamplesThroughItsHeader)
{
    for (SoundId id : kAll) {
        const Bytes image = BuildWaveImage(id);
        const auto wave = ParseWaveImage(image.data());
        ASSERT_TRUE(wave) << id;
        EXPECT_EQ(wave->samples, image.data() + 44);
        EXPECT_EQ(wave->count, static_cast<uint32_t>(RecipeOf(id)->samples));
        EXPECT_EQ(wave->rate, 11025u);
    }
}

TEST(ParseWaveImage, WalksPastOtherChunks)
{
    Bytes image = BuildWaveImage(IDR_WAV_DUT1);
    const Bytes list = {'L', 'I', 'S', 'T', 3, 0, 0, 0, 'a', 'b', 'c', 0};   // odd size: padded
    image.insert(image.begin() + 36, list.begin(), list.end());
    Put32(image, 4, static_cast<uint32_t>(image.size() - 8));
    const auto wave = ParseWaveImage(image.data());
    ASSERT_TRUE(wave);
    EXPECT_EQ(wave->count, 496u);
    EXPECT_EQ(wave->samples, image.data() + 44 + list.size());
}

TEST(ParseWaveImage, RefusesWhatItCannotPlay)
{
    struct Case {
        const char* what;
        size_t at;
        uint32_t value;
        int bytes;
    };
    const Case cases[] = {
        {"not RIFF", 0, 0x46464952 + 1, 4},
        {"not WAVE", 8, 0x45564157 + 1, 4},
        {"not PCM", 20, 3, 2},
        {"stereo", 22, 2, 2},
        {"16-bit", 34, 16, 2},
        {"data longer than the image", 40, 1000, 4},
        {"RIFF size beyond any image of ours", 4, 0x7fffffff, 4},
    };
    for (const Case& c : cases) {
        Bytes image = BuildWaveImage(IDR_WAV_SEC);
        for (int i = 0; i < c.bytes; ++i) image[c.at + i] = static_cast<uint8_t>(c.value >> (8 * i));
        EXPECT_FALSE(ParseWaveImage(image.data())) << c.what;
    }
    EXPECT_FALSE(ParseWaveImage(nullptr));
}

// ---- the images in the stream's format ---------------------------------------

TEST(ResampleWave, At44100EveryFourthFrameIsTheImagesSampleAndSilenceIsZero)
{
    for (SoundId id : kAll) {
        const Bytes image = BuildWaveImage(id);
        const WaveView wave = *ParseWaveImage(image.data());
        const std::vector<float> out = ResampleWave(wave, 44100);
        ASSERT_EQ(out.size(), 4u * wave.count) << id;
        for (uint32_t n = 0; n < wave.count; ++n)
            ASSERT_NEAR(out[4 * n], (wave.samples[n] - 128) / 128.0, 1e-6) << id << " sample " << n;
    }
    // The notice's 45 ms of silence, away from the tone's edge by more than
    // the filter's reach: exact zero, no offset.
    const Bytes min = BuildWaveImage(IDR_WAV_MIN);
    const std::vector<float> out = ResampleWave(*ParseWaveImage(min.data()), 44100);
    for (int j = 0; j < 4 * (496 - 40); ++j) ASSERT_EQ(out[j], 0.0f) << j;
}

TEST(ResampleWave, At48000FollowsTheToneBetweenTheSamples)
{
    const Bytes image = BuildWaveImage(IDR_WAV_1KSEC);
    const WaveView wave = *ParseWaveImage(image.data());
    const std::vector<float> out = ResampleWave(wave, 48000);
    ASSERT_EQ(out.size(), (10584u * 48000 + 11024) / 11025);
    // Inside the 1000 Hz stretch (away from its edges) each frame lies on
    // the full-scale sine within the 8-bit coding's error (one step plus the
    // half step of rounding down).
    double worst = 0;
    for (size_t j = 600 * 48000 / 11025; j < 10400u * 48000 / 11025; ++j) {
        const double t = static_cast<double>(j) / 48000 - 496.0 / 11025;
        const double ideal = 32767.0 / 256 / 128 * std::sin(2 * std::numbers::pi * 1000 * t);
        worst = std::max(worst, std::abs(out[j] - ideal));
    }
    EXPECT_LT(worst, 1.5 / 128);
    EXPECT_GT(worst, 0.0);
}

}  // namespace
