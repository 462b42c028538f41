/*
 * Checks the two steps between a generated WAVE image and the sound stream: ParseWaveImage finds
 * the samples through the header, and ResampleWave turns them into float frames at the output
 * rate. The images come from BuildWaveImage, and the refusal tests patch single header fields or
 * build short RIFF stubs by hand. A WaveView points into the image it was parsed from, so each
 * test keeps that image alive while it uses the view. GuardedBytes puts an unreadable page behind
 * an image, so that a read past its end stops the run.
 */
#include "engine/sounds/wave_resample.h"
#include "engine/sounds/wave.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <algorithm>

#include <cmath>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

const SoundId kAll[] = {IDR_WAV_SEC, IDR_WAV_MIN, IDR_WAV_1KSEC, IDR_WAV_DUT1, IDR_WAV_1KDUT1};

// Overwrites four bytes in place, low byte first as RIFF stores its numbers. The vector must
// already reach at + 4, since nothing is grown or checked here.
void Put32(Bytes& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// ---- the header ------------------------------------------------------------

TEST(ParseWaveImage, FindsEachSoundsSamplesThroughItsHeader)
{
    for (SoundId id : kAll) {
        const Bytes image = BuildWaveImage(id);
        const auto wave = ParseWaveImage(image.data());
        ASSERT_TRUE(wave) << id;
        // 44 is the 12-byte RIFF header, the 24-byte fmt chunk and the 8-byte data chunk header.
        // The pointer must lie inside the image itself, which also shows that the samples are not
        // copied.
        EXPECT_EQ(wave->samples, image.data() + 44);
        EXPECT_EQ(wave->count, static_cast<uint32_t>(RecipeOf(id)->samples));
        EXPECT_EQ(wave->rate, 11025u);
    }
}

TEST(ParseWaveImage, WalksPastOtherChunks)
{
    Bytes image = BuildWaveImage(IDR_WAV_DUT1);
    const Bytes list = {'L', 'I', 'S', 'T', 3, 0, 0, 0, 'a', 'b', 'c', 0};  // odd size: padded
    // Offset 36 lies between the fmt chunk and the data chunk. The inserted chunk declares 3 bytes
    // but takes 8 + 3 + 1 = 12, so a walk that ignores the pad byte lands one byte short of the
    // data chunk.
    image.insert(image.begin() + 36, list.begin(), list.end());
    // The RIFF size has to grow with the insertion, from 532 to 544, or the data chunk would run
    // past the declared end and be refused for that reason instead.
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
        // Width of the patched field. A 2-byte field must not be written as 4, or its neighbour
        // would change too and the refusal could have another cause.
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
        // A fresh image for each case leaves exactly one field wrong at a time.
        Bytes image = BuildWaveImage(IDR_WAV_SEC);
        for (int i = 0; i < c.bytes; ++i)
            image[c.at + i] = static_cast<uint8_t>(c.value >> (8 * i));
        EXPECT_FALSE(ParseWaveImage(image.data())) << c.what;
    }
    EXPECT_FALSE(ParseWaveImage(nullptr));
}

// Bytes at the very end of a readable page, with an unreadable page after
// them: a read past their end faults instead of passing unseen.
class GuardedBytes {
public:
    explicit GuardedBytes(const Bytes& bytes)
    {
#ifdef _WIN32
        SYSTEM_INFO info;
        ::GetSystemInfo(&info);
        m_page = info.dwPageSize;
#else
        m_page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
#endif
        // Rounds the bytes up to whole pages and adds one page for the guard. With 4096-byte
        // pages, 100 bytes give 4096 + 4096 = 8192.
        m_size = (bytes.size() + m_page - 1) / m_page * m_page + m_page;
#ifdef _WIN32
        m_base =
            static_cast<uint8_t*>(::VirtualAlloc(nullptr, m_size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
        DWORD old = 0;
        const bool guarded =
            m_base && ::VirtualProtect(m_base + m_size - m_page, m_page, PAGE_NOACCESS, &old);
#else
        void* p = ::mmap(nullptr, m_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        m_base = p == MAP_FAILED ? nullptr : static_cast<uint8_t*>(p);
        const bool guarded = m_base && ::mprotect(m_base + m_size - m_page, m_page, PROT_NONE) == 0;
#endif
        EXPECT_TRUE(guarded);
        // Counts back from the guard page so that the last byte touches it: for 100 bytes in 8192,
        // the data starts at 8192 - 4096 - 100 = 3996. The slack is therefore in front, where an
        // overrun cannot hide in it.
        m_data = m_base + m_size - m_page - bytes.size();
        std::copy(bytes.begin(), bytes.end(), m_data);
    }
    ~GuardedBytes()
    {
#ifdef _WIN32
        ::VirtualFree(m_base, 0, MEM_RELEASE);
#else
        ::munmap(m_base, m_size);
#endif
    }
    // The object owns its mapping, so a copy would release the same pages twice.
    GuardedBytes(const GuardedBytes&) = delete;
    GuardedBytes& operator=(const GuardedBytes&) = delete;
    const uint8_t* data() const
    {
        return m_data;
    }

private:
    size_t m_page = 0, m_size = 0;
    uint8_t* m_base = nullptr;
    // Points into the mapping at m_base and is not released on its own.
    uint8_t* m_data = nullptr;
};

// Builds an image whose declared size is independent of the bytes that really follow, so a test
// can pair any size with any content.
Bytes Riff(uint32_t size, const std::string& rest)
{
    Bytes b(8 + rest.size());
    b[0] = 'R', b[1] = 'I', b[2] = 'F', b[3] = 'F';
    Put32(b, 4, size);
    for (size_t i = 0; i < rest.size(); ++i)
        b[8 + i] = static_cast<uint8_t>(rest[i]);
    return b;
}

// The header alone says how long the image is: nothing past the bytes it
// declares is read, however short the image.
TEST(ParseWaveImage, ReadsNothingPastTheDeclaredImage)
{
    struct Case {
        const char* what;
        Bytes image;
    };
    // Each image ends exactly where its header says. With size 0 there are 8 bytes in all, so even
    // looking for the form type at offset 8 would fault. In the last case the fmt chunk claims 16
    // bytes that are not there; its text needs the explicit length 12 because it contains zero
    // bytes.
    const Case cases[] = {
        {"RIFF size 0", Riff(0, "")},
        {"RIFF size 3", Riff(3, "")},
        {"the form type alone", Riff(4, "WAVE")},
        {"a chunk header alone", Riff(12, std::string("WAVEfmt \x10\0\0\0", 12))},
    };
    for (const Case& c : cases) {
        GuardedBytes image(c.image);
        EXPECT_FALSE(ParseWaveImage(image.data())) << c.what;
    }
    // Whole images must still be accepted when they end at the guard page, so the accepting path
    // is held to the same limit.
    for (SoundId id : kAll) {
        GuardedBytes image(BuildWaveImage(id));
        EXPECT_TRUE(ParseWaveImage(image.data())) << id;
    }
}

TEST(ParseWaveImage, TakesOnlySampleRatesASoundDeviceCanHave)
{
    const struct {
        uint32_t rate;
        bool taken;
    } cases[] = {{0, false}, {1, true}, {1000000, true}, {1000001, false}, {0xFFFFFFFF, false}};
    for (const auto& c : cases) {
        Bytes image = BuildWaveImage(IDR_WAV_SEC);
        // Only the sample rate changes. The bytes-per-second field keeps 11025, so an accepted
        // rate also shows that the two need not agree.
        Put32(image, 24, c.rate);
        const auto wave = ParseWaveImage(image.data());
        EXPECT_EQ(wave.has_value(), c.taken) << c.rate;
        if (wave) {
            EXPECT_EQ(wave->rate, c.rate);
        }
    }
}

// ---- the images in the stream's format ---------------------------------------

// A rate outside the range gives no frames rather than a kernel table of
// many gigabytes (2^32 - 1 to 48000 asked for 146 GB) or a division by zero.
TEST(ResampleWave, GivesNothingForARateOutsideTheRange)
{
    const Bytes image = BuildWaveImage(IDR_WAV_SEC);
    const struct {
        uint32_t rate;
        int outRate;
        size_t frames;
    } cases[] = {
        {0xFFFFFFFF, 48000, 0}, {1000001, 48000, 0}, {0, 48000, 0},       {11025, 0, 0},
        {11025, -1, 0},         {11025, 1000001, 0}, {1000000, 48000, 3},  // ceil(55 * 48000 / 1000000)
    };
    for (const auto& c : cases) {
        // The view is made by hand because the parser would refuse several of these rates, and
        // ResampleWave has to keep the range by itself.
        const WaveView wave{image.data() + 44, 55, c.rate};
        EXPECT_EQ(ResampleWave(wave, c.outRate).size(), c.frames) << c.rate << " to " << c.outRate;
    }
}

TEST(ResampleWave, At44100EveryFourthFrameIsTheImagesSampleAndSilenceIsZero)
{
    for (SoundId id : kAll) {
        const Bytes image = BuildWaveImage(id);
        const WaveView wave = *ParseWaveImage(image.data());
        const std::vector<float> out = ResampleWave(wave, 44100);
        ASSERT_EQ(out.size(), 4u * wave.count) << id;
        // 44100 is 4 * 11025, so frame 4n falls exactly on sample n and the filter must return it
        // unchanged. Byte 128 maps to 0, byte 0 to -1 and byte 255 to 127/128.
        for (uint32_t n = 0; n < wave.count; ++n)
            ASSERT_NEAR(out[4 * n], (wave.samples[n] - 128) / 128.0, 1e-6) << id << " sample " << n;
    }
    // The notice's 45 ms of silence, away from the tone's edge by more than
    // the filter's reach: exact zero, no offset.
    const Bytes min = BuildWaveImage(IDR_WAV_MIN);
    const std::vector<float> out = ResampleWave(*ParseWaveImage(min.data()), 44100);
    // The tone starts at sample 496. Stopping 40 samples earlier leaves 160 output frames between
    // the last one checked and the tone.
    for (int j = 0; j < 4 * (496 - 40); ++j)
        ASSERT_EQ(out[j], 0.0f) << j;
}

TEST(ResampleWave, At48000FollowsTheToneBetweenTheSamples)
{
    const Bytes image = BuildWaveImage(IDR_WAV_1KSEC);
    const WaveView wave = *ParseWaveImage(image.data());
    const std::vector<float> out = ResampleWave(wave, 48000);
    // The frame count is rounded up; adding 11024 before the division does that in integers. Here
    // the quotient is exactly 46080.
    ASSERT_EQ(out.size(), (10584u * 48000 + 11024) / 11025);
    // Inside the 1000 Hz stretch (away from its edges) each frame lies on
    // the full-scale sine within the 8-bit coding's error (one step plus the
    // half step of rounding down).
    double worst = 0;
    for (size_t j = 600 * 48000 / 11025; j < 10400u * 48000 / 11025; ++j) {
        // Time runs from sample 496, where the tone starts with phase zero, not from the start of
        // the image.
        const double t = static_cast<double>(j) / 48000 - 496.0 / 11025;
        const double ideal = 32767.0 / 256 / 128 * std::sin(2 * std::numbers::pi * 1000 * t);
        worst = std::max(worst, std::abs(out[j] - ideal));
    }
    EXPECT_LT(worst, 1.5 / 128);
    // A loop that compared nothing would leave worst at 0 and pass the upper bound, so some error
    // has to be seen.
    EXPECT_GT(worst, 0.0);
}

}  // namespace
