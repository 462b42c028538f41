/*
 * Checks the generated WAVE images against expectations kept apart from the generator: a table of
 * sizes and tone stretches, a long double version of the tone rule, and literal sample values. The
 * parameterised tests run once for each row of the table, while the others compare sounds with
 * each other or with the files on disk. The tone rule is checked with a tolerance of one step, and
 * the literal values then pin chosen samples exactly.
 */
#include "engine/sounds/wave.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Both ends are inclusive, and the tone's phase is zero at first. Samples outside every stretch of
// a sound are silence.
struct Stretch {
    int hz, first, last;
};

// What each sound holds, written out here independently of the generator.
struct Expected {
    SoundId id;
    // riffSize is 36 header bytes plus the samples plus the pad, and length is 8 more. For 55
    // samples: 36 + 55 + 1 = 92, then 100.
    uint32_t samples, riffSize, length;
    bool pad;
    std::vector<Stretch> tones;
};

const Expected kSounds[] = {
    {IDR_WAV_SEC, 55, 92, 100, true, {{1600, 0, 54}}},
    {IDR_WAV_MIN, 7717, 7754, 7762, true, {{600, 496, 7716}}},
    {IDR_WAV_1KSEC, 10584, 10620, 10628, false, {{1600, 0, 54}, {1000, 496, 10583}}},
    {IDR_WAV_DUT1, 496, 532, 540, false, {{1600, 0, 495}}},
    {IDR_WAV_1KDUT1, 10584, 10620, 10628, false, {{1600, 0, 495}, {1000, 496, 10583}}},
};

uint32_t U32(const Bytes& b, size_t at)
{
    // The top byte is widened to unsigned first, because shifting a value of 128 or more by 24
    // would reach the sign bit of an int.
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24;
}
uint32_t U16(const Bytes& b, size_t at)
{
    return b[at] | b[at + 1] << 8;
}
std::string Tag(const Bytes& b, size_t at)
{
    return std::string(b.begin() + at, b.begin() + at + 4);
}

// Takes the length from the data chunk's own size field, so the pad byte of an odd-sized sound is
// left out.
Bytes Samples(SoundId id)
{
    const Bytes image = BuildWaveImage(id);
    return Bytes(image.begin() + 44, image.begin() + 44 + U32(image, 40));
}

// The tone rule in long double, straight from its definition.
long double Exact(int hz, int k)
{
    // The wave is rounded to 16 bits first and then cut to 8. For 1600 Hz at k = 1 the sine is
    // about 0.7906, v is 25907, and floor(101.2) gives 128 + 101 = 229.
    const long double v =
        std::round(32767.0L * std::sin(2.0L * std::numbers::pi_v<long double> * hz * k / 11025.0L));
    // Floor, not truncation: the extremes 32767 and -32767 become 127 and -128, which gives the
    // full byte range 255 to 0.
    return 128.0L + std::floor(v / 256.0L);
}

class EachSound : public ::testing::TestWithParam<Expected> {};

TEST_P(EachSound, HasTheHeaderLengthAndPadOfItsTable)
{
    const Expected& e = GetParam();
    const Bytes b = BuildWaveImage(e.id);
    ASSERT_EQ(b.size(), e.length);
    EXPECT_EQ(Tag(b, 0), "RIFF");
    EXPECT_EQ(U32(b, 4), e.riffSize);
    EXPECT_EQ(U32(b, 4) + 8, b.size());
    EXPECT_EQ(Tag(b, 8), "WAVE");
    EXPECT_EQ(Tag(b, 12), "fmt ");
    EXPECT_EQ(U32(b, 16), 16u);
    EXPECT_EQ(U16(b, 20), 1u);
    EXPECT_EQ(U16(b, 22), 1u);
    EXPECT_EQ(U32(b, 24), 11025u);
    EXPECT_EQ(U32(b, 28), 11025u);
    EXPECT_EQ(U16(b, 32), 1u);
    EXPECT_EQ(U16(b, 34), 8u);
    EXPECT_EQ(Tag(b, 36), "data");
    // The data size excludes the pad, while the RIFF size above includes it.
    EXPECT_EQ(U32(b, 40), e.samples);
    if (e.pad) {
        // The pad is a zero byte, not the silence value 128.
        EXPECT_EQ(b.back(), 0);
    }
}

TEST_P(EachSound, FollowsTheToneRuleWithinOneStepAndIsSilentElsewhere)
{
    const Expected& e = GetParam();
    const Bytes s = Samples(e.id);
    ASSERT_EQ(s.size(), e.samples);
    std::vector<bool> toned(s.size(), false);
    for (const Stretch& t : e.tones)
        for (int i = t.first; i <= t.last; ++i) {
            toned[i] = true;
            EXPECT_LE(std::fabs(s[i] - Exact(t.hz, i - t.first)), 1.0L) << "sample " << i;
        }
    for (size_t i = 0; i < s.size(); ++i) {
        if (!toned[i]) {
            // 127 is accepted as well, since flooring a value just below zero lands one step under
            // 128.
            EXPECT_TRUE(s[i] == 128 || s[i] == 127) << "sample " << i;
        }
    }
    bool low = false, high = false;
    for (uint8_t v : s) {
        low |= v == 0;
        high |= v == 255;
    }
    // The tone has to reach both ends of the byte range, which a quieter one within the tolerance
    // might not.
    EXPECT_TRUE(low && high);
}

// The resource names become test names, so they must be unique and hold only characters that
// GoogleTest accepts in a name.
INSTANTIATE_TEST_SUITE_P(Sounds, EachSound, ::testing::ValuesIn(kSounds),
                         [](const auto& info) { return std::string(SoundResourceName(info.param.id)); });

TEST(WaveImages, TakeTheStatedBytesTogether)
{
    size_t total = 0;
    for (const Expected& e : kSounds)
        total += BuildWaveImage(e.id).size();
    EXPECT_EQ(total, 29658u);
}

// The range must lie inside s; nothing clips it.
Bytes Range(const Bytes& s, size_t first, size_t count)
{
    return Bytes(s.begin() + first, s.begin() + first + count);
}

TEST(WaveImages, CarryTheListedSampleValues)
{
    const Bytes tick{128, 229, 251, 178, 65, 1, 35, 140};
    const Bytes kilo{128, 197, 244, 254, 225, 164, 92, 32};
    const Bytes notice{128, 170, 208, 237, 253, 254, 241, 215};
    const Bytes sec = Samples(IDR_WAV_SEC), min = Samples(IDR_WAV_MIN), k1sec = Samples(IDR_WAV_1KSEC),
                dut1 = Samples(IDR_WAV_DUT1), k1dut1 = Samples(IDR_WAV_1KDUT1);

    for (const Bytes* s : {&sec, &k1sec, &dut1, &k1dut1})
        EXPECT_EQ(Range(*s, 0, 8), tick);
    EXPECT_EQ(Range(k1sec, 496, 8), kilo);
    EXPECT_EQ(Range(k1dut1, 496, 8), kilo);
    EXPECT_EQ(Range(min, 496, 8), notice);

    EXPECT_EQ(sec[54], 18);
    EXPECT_EQ(k1sec[54], 18);
    // 495 - 441 = 54, so the longer tick ends at the same point of its cycle as the short one.
    EXPECT_EQ(dut1[495], 18);
    EXPECT_EQ(k1dut1[495], 18);
    // The second tone starts at phase zero right after the first, so the value jumps from 18 to
    // 128 instead of carrying the old phase on.
    EXPECT_EQ(Range(k1dut1, 495, 4), (Bytes{18, 128, 197, 244}));
    EXPECT_EQ(min.back(), 70);
    EXPECT_EQ(k1sec.back(), 66);
    EXPECT_EQ(k1dut1.back(), 66);
}

TEST(WaveImages, RelateAsTheOneToneCutAtDifferentPlaces)
{
    const Bytes sec = Samples(IDR_WAV_SEC), min = Samples(IDR_WAV_MIN), k1sec = Samples(IDR_WAV_1KSEC),
                dut1 = Samples(IDR_WAV_DUT1), k1dut1 = Samples(IDR_WAV_1KDUT1);
    EXPECT_EQ(Range(dut1, 0, 55), sec);
    // 441 samples hold exactly 64 periods, because 1600 * 441 / 11025 = 64.
    EXPECT_EQ(Range(dut1, 441, 55), sec);  // 1600 Hz repeats every 441 samples
    EXPECT_EQ(Range(k1sec, 0, 55), sec);
    // The gap runs from 55 up to 496 and must be exactly 128 here, stricter than the tone rule
    // test.
    EXPECT_EQ(Range(k1sec, 55, 441), Bytes(441, 128));
    EXPECT_EQ(Range(min, 0, 496), Bytes(496, 128));
    EXPECT_EQ(Range(k1dut1, 0, 496), dut1);
    EXPECT_EQ(Range(k1sec, 496, 10088), Range(k1dut1, 496, 10088));
}

Bytes ReadFile(const std::string& path)
{
    Bytes b;
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        // An int keeps the byte 0xFF distinct from EOF.
        int c;
        while ((c = std::fgetc(f)) != EOF)
            b.push_back(static_cast<uint8_t>(c));
        std::fclose(f);
    }
    return b;
}

TEST(WaveImages, CommittedFilesAreTheGeneratorsOutput)
{
    for (const Expected& e : kSounds) {
        const std::string path = std::string(TKR_SOUNDS_DIR) + "/" + RecipeOf(e.id)->fileName;
        const Bytes file = ReadFile(path);
        // ReadFile returns nothing for a file it cannot open, so this tells a missing file from
        // one with different content.
        EXPECT_FALSE(file.empty()) << path;
        EXPECT_TRUE(file == BuildWaveImage(e.id)) << path << " differs: run the tkr_regenerate_sounds target";
    }
}

}  // namespace
