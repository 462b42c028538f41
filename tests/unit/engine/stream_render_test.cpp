#include "engine/stream_render.h"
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

// ---- the stream clock -------------------------------------------------------

constexpr int kRate = 48000;
constexpr int64_t kMs = kTicksPerSecond / 1000;

// Readings every 10 ms whose frame lags the true one by 0 to 10 ms (a
// position that moves a period at a time), of a sink that runs ppm fast.
void Feed(StreamClock& clock, int64_t from, int count, double ppm, double offsetFrames)
{
    for (int i = 0; i < count; ++i) {
        const int64_t t = from + i * 10 * kMs;
        const double trueFrame = offsetFrames + t * (kRate * (1 + ppm * 1e-6)) / kTicksPerSecond;
        const double lag = (i * 37 % 10) * kRate / 1000.0;
        clock.Observe(t, static_cast<int64_t>(trueFrame - lag));
    }
}

double TrueFrame(int64_t t, double ppm, double offsetFrames)
{
    return offsetFrames + t * (kRate * (1 + ppm * 1e-6)) / kTicksPerSecond;
}

TEST(StreamClock, FollowsADriftingSinkWithoutSteps)
{
    StreamClock clock(kRate);
    Feed(clock, 0, 6000, 300, 0);   // a minute
    const int64_t now = 6000 * 10 * kMs;
    // The readings' mean lag is 4.5 ms; what remains is that constant plus
    // the median's lag behind the drift (half a second at 300 ppm).
    const double errorMs = (TrueFrame(now, 300, 0) - clock.FrameAt(now)) * 1000.0 / kRate;
    EXPECT_NEAR(errorMs, 5.0, 1.0);
    EXPECT_EQ(clock.Steps(), 0);
}

TEST(StreamClock, ReanchorsAfterAStepWithinASecondAndCountsIt)
{
    StreamClock clock(kRate);
    Feed(clock, 0, 1000, 0, 0);
    const double before = clock.FrameAt(10000 * kMs) - TrueFrame(10000 * kMs, 0, 0);
    // A dropout below us: everything from here on plays 12 ms later.
    const double shift = -12.0 * kRate / 1000;
    Feed(clock, 10000 * kMs, 100, 0, shift);
    const int64_t t = 11000 * kMs;
    EXPECT_NEAR(clock.FrameAt(t) - TrueFrame(t, 0, shift), before, 1.0 * kRate / 1000);
    EXPECT_EQ(clock.Steps(), 1);
}

// ---- the mixing ---------------------------------------------------------------

std::vector<float> Sound(int n, float base)
{
    std::vector<float> s(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) s[static_cast<size_t>(i)] = base + static_cast<float>(i);
    return s;
}

// Renders [from, to) in blocks of block frames.
std::vector<float> RenderFrames(MarkerMixer& m, int64_t from, int64_t to, uint32_t block = 64)
{
    std::vector<float> out(static_cast<size_t>(to - from));
    for (int64_t f = from; f < to; f += block) {
        const auto n = static_cast<uint32_t>(std::min<int64_t>(block, to - f));
        m.Render(f, n, out.data() + (f - from));
    }
    return out;
}

// What the frames [0, n) should hold: sounds placed at their first frames,
// each cut by the next.
std::vector<float> Expect(int n, std::initializer_list<std::pair<int, const std::vector<float>*>> plays)
{
    std::vector<float> out(static_cast<size_t>(n), 0.0f);
    for (auto it = plays.begin(); it != plays.end(); ++it) {
        const int end = std::next(it) == plays.end() ? n : std::next(it)->first;
        for (int i = 0; i < static_cast<int>(it->second->size()) && it->first + i < end; ++i)
            out[static_cast<size_t>(it->first + i)] = (*it->second)[static_cast<size_t>(i)];
    }
    return out;
}

const std::vector<float> kA = Sound(300, 1000), kB = Sound(200, 5000);

TEST(MarkerMixer, StartsOnItsFrameAndEndsInExactSilence)
{
    MarkerMixer m;
    m.Start(&kA, 100);
    EXPECT_EQ(RenderFrames(m, 0, 1000, 37), Expect(1000, {{100, &kA}}));
    EXPECT_EQ(m.LateStarts(), 0);
    EXPECT_EQ(m.MinSlack(), 100);
}

TEST(MarkerMixer, ANewStartCutsThePlayingSoundAndPlaysFromItsFirstFrame)
{
    MarkerMixer m;
    m.Start(&kA, 10);
    std::vector<float> out = RenderFrames(m, 0, 128);
    m.Start(&kB, 150);   // kA still plays until frame 310
    const std::vector<float> rest = RenderFrames(m, 128, 1000);
    out.insert(out.end(), rest.begin(), rest.end());
    EXPECT_EQ(out, Expect(1000, {{10, &kA}, {150, &kB}}));
}

TEST(MarkerMixer, ANewerStartReplacesOneNotYetBegun)
{
    MarkerMixer m;
    m.Start(&kA, 500);
    m.Start(&kB, 600);
    EXPECT_EQ(RenderFrames(m, 0, 1000), Expect(1000, {{600, &kB}}));
}

TEST(MarkerMixer, ALateStartBeginsAtOnceAndIsCounted)
{
    MarkerMixer m;
    std::vector<float> out = RenderFrames(m, 0, 256);
    m.Start(&kA, 200);
    const std::vector<float> rest = RenderFrames(m, 256, 1000);
    out.insert(out.end(), rest.begin(), rest.end());
    EXPECT_EQ(out, Expect(1000, {{256, &kA}}));
    EXPECT_EQ(m.LateStarts(), 1);
    EXPECT_EQ(m.MinSlack(), -56);
}

TEST(MarkerMixer, AStopEndsThePlayingAndThePendingSoundAtOnce)
{
    MarkerMixer m;
    m.Start(&kA, 0);
    std::vector<float> out = RenderFrames(m, 0, 128);
    m.Start(&kB, 400);
    m.Stop();
    const std::vector<float> rest = RenderFrames(m, 128, 1000);
    out.insert(out.end(), rest.begin(), rest.end());
    std::vector<float> expected = Expect(1000, {{0, &kA}});
    std::fill(expected.begin() + 128, expected.end(), 0.0f);
    EXPECT_EQ(out, expected);
}

// ---- the whole: requests placed on the stream ---------------------------------

// A stream whose play clock reads frame 0 at system time t0 (the readings
// are exact here), second edges at t0 + k s.
struct Placed {
    static constexpr int64_t t0 = 13'000'000'000'000'000;   // a whole second
    Bytes sec = BuildWaveImage(IDR_WAV_SEC), min = BuildWaveImage(IDR_WAV_MIN);
    StreamRenderer r{44100, 35 * kMs};
    int64_t next = 0;
    std::vector<float> heard;

    Placed()
    {
        r.AddImage(sec.data());
        r.AddImage(min.data());
    }
    void Play(int64_t toFrame)
    {
        for (; next < toFrame; next += 441) {
            r.Observe(t0 + next * kTicksPerSecond / 44100, next);
            std::vector<float> block(441);
            r.Fill(next, 441, block.data());
            heard.insert(heard.end(), block.begin(), block.end());
        }
    }
    int FirstSound(int64_t from) const
    {
        for (size_t i = static_cast<size_t>(from); i < heard.size(); ++i)
            if (std::abs(heard[i]) > 1e-3f) return static_cast<int>(i);
        return -1;
    }
};

TEST(StreamRenderer, PlacesEachMarkerAtItsEdgePlusTheLatencyWhateverTheRequestsDelay)
{
    Placed p;
    // Requests 0.4, 1.7 and 9.9 ms after the edges of seconds 1, 2 and 3.
    const int64_t delays[] = {4000, 17000, 99000};
    for (int s = 1; s <= 3; ++s) {
        p.Play(s * 44100 + 100);   // the render thread has gone past the edge
        p.r.Post(p.sec.data(), Placed::t0 + s * kTicksPerSecond + delays[s - 1]);
    }
    p.Play(5 * 44100);
    // 35 ms is 1543.5 frames, rounded to 1544. The tick's first sample (128)
    // is silence; the frame after it lies a quarter of the way to 229.
    for (int s = 1; s <= 3; ++s) EXPECT_EQ(p.FirstSound(s * 44100), s * 44100 + 1544 + 1) << s;
    EXPECT_EQ(p.r.LateStarts(), 0);
}

TEST(StreamRenderer, ANullUnknownOrUnplayableImageIsAStop)
{
    Bytes broken = BuildWaveImage(IDR_WAV_DUT1);
    broken[22] = 2;   // stereo: cannot be played
    Placed p;
    p.r.AddImage(broken.data());
    const Bytes stranger = BuildWaveImage(IDR_WAV_DUT1);
    for (const void* image : {static_cast<const void*>(nullptr), static_cast<const void*>(broken.data()),
                              static_cast<const void*>(stranger.data())}) {
        p.r.Post(p.min.data(), Placed::t0 + p.next * kTicksPerSecond / 44100);
        p.Play(p.next + 44100 / 2);   // the notice's tone plays now
        const size_t at = p.heard.size();
        ASSERT_NE(p.FirstSound(static_cast<int64_t>(at) - 441), -1);
        p.r.Post(image, Placed::t0 + p.next * kTicksPerSecond / 44100);
        p.Play(p.next + 2 * 44100);
        EXPECT_EQ(p.FirstSound(static_cast<int64_t>(at)), -1) << "silence from the stop on";
        p.next = (p.next / 44100 + 1) * 44100;   // on to an edge
        p.heard.resize(static_cast<size_t>(p.next), 0.0f);
    }
}

TEST(StreamRenderer, WithoutAClockReadingAStartPlaysAtOnceAndCountsLate)
{
    Bytes sec = BuildWaveImage(IDR_WAV_SEC);
    StreamRenderer r(44100, 35 * kMs);
    r.AddImage(sec.data());
    r.Post(sec.data(), 5 * kTicksPerSecond);
    std::vector<float> out(441);
    r.Fill(1000, 441, out.data());
    EXPECT_NEAR(out[0], 0.0f, 1e-6);   // the tick's first sample, 128
    EXPECT_GT(out[4], 0.7f);       // its second, 229
    EXPECT_EQ(r.LateStarts(), 1);
}

}  // namespace
