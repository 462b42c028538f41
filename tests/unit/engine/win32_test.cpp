// The engine's Win32 shell against the real platform (run under Wine): the
// WAVE resources as tkr.rc includes them, and the multimedia timer behind
// the tick gate.
#include "engine/sounds/sound_resource_win32.h"
#include "engine/clock/timer_win32.h"
#include "engine/sounds/wave.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>

namespace {

class EachResource : public ::testing::TestWithParam<SoundId> {};

TEST_P(EachResource, IsTheGeneratedImageUnderItsNameInJapanese)
{
    const char* name = SoundResourceName(GetParam());
    // The null module below is the running executable, so the test program itself must carry the
    // WAVE resources.
    const void* image = LoadWaveResource(name);
    ASSERT_NE(image, nullptr) << name;
    const HRSRC located = ::FindResourceA(nullptr, name, "WAVE");
    ASSERT_NE(located, nullptr) << name;
    // A resource lies in the loaded module and is not copied out, so looking it up twice gives the
    // same address and the pointers can be compared.
    EXPECT_EQ(::LockResource(::LoadResource(nullptr, located)), image) << name;
    const std::vector<uint8_t> expected = BuildWaveImage(GetParam());
    // The resource may be larger than the image, but not smaller, or the comparison below would
    // read past it.
    ASSERT_GE(::SizeofResource(nullptr, located), expected.size());
    EXPECT_EQ(std::memcmp(image, expected.data(), expected.size()), 0) << name;
    // FindResourceA accepts other languages as a fallback, so the language needs this exact
    // lookup. Here the type comes before the name, the reverse of FindResourceA.
    EXPECT_NE(::FindResourceExA(nullptr, "WAVE", name, MAKELANGID(LANG_JAPANESE, SUBLANG_JAPANESE_JAPAN)),
              nullptr);
}

INSTANTIATE_TEST_SUITE_P(Sounds, EachResource,
                         ::testing::Values(IDR_WAV_SEC, IDR_WAV_MIN, IDR_WAV_1KSEC, IDR_WAV_DUT1,
                                           IDR_WAV_1KDUT1),
                         [](const auto& info) { return std::string(SoundResourceName(info.param)); });

TEST(WaveResource, AMissingOneGivesANullImage)
{
    EXPECT_EQ(LoadWaveResource("IDR_WAV_NONE"), nullptr);
}

// The timer callback is a plain function that ignores its user argument, so what it shares with
// the tests is global. It runs on another thread, hence the atomics.
std::atomic<unsigned> g_id{0};
SignalTimer g_timer(g_id);
std::atomic<long> g_ticks{0};
std::atomic<bool> g_stopped{false};
std::atomic<long> g_ticksAfterStop{0};

void CALLBACK OnTestTimer(UINT id, UINT, DWORD_PTR, DWORD_PTR, DWORD_PTR)
{
    g_timer.OnTimer(id, [] {
        if (g_stopped)
            ++g_ticksAfterStop;
        ++g_ticks;
        ::Sleep(0);
    });
}

TEST(MultimediaTimer, TicksUntilStopAndNeverAfterIt)
{
    MultimediaTimers timers(OnTestTimer);
    for (int run = 0; run < 5; ++run) {
        g_ticks = 0;
        // Has to be cleared before Start, or the new run's first ticks would count as late ones.
        g_stopped = false;
        g_timer.Start(timers);
        ASSERT_NE(g_id.load(), 0u);
        while (g_ticks < 20)
            ::Sleep(1);
        g_timer.Stop(timers);
        // Set only once Stop has returned: a tick still running during Stop is allowed, one that
        // begins afterwards is counted. The sleep gives such a tick time to show up.
        g_stopped = true;
        ::Sleep(20);
    }
    EXPECT_EQ(g_ticksAfterStop.load(), 0);
}

TEST(MultimediaTimer, AFailedCreationRunsNoTickAndStopStillReturns)
{
    MultimediaTimers timers(OnTestTimer, 0);  // a period of 0 ms is refused
    g_ticks = 0;
    g_timer.Start(timers);
    // An id of 0 stands for no timer, and Stop must not wait for a tick that will never come.
    EXPECT_EQ(g_id.load(), 0u);
    ::Sleep(20);
    g_timer.Stop(timers);
    EXPECT_EQ(g_ticks.load(), 0);
}

}  // namespace
