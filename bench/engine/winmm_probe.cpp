// Measures what the engine's design rests on, on the platform at hand (run
// it under tools/testenv.sh for Wine): the multimedia timer's tick spacing,
// what timeKillEvent does with a callback that is running, and how long
// sndPlaySoundA holds its caller, from a plain thread and from inside the
// timer callback. Prints a report; asserts nothing.
#include "engine/sounds/wave.h"

#include <windows.h>
#include <mmsystem.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <vector>

namespace {

LARGE_INTEGER g_freq;
double NowMs()
{
    LARGE_INTEGER c;
    ::QueryPerformanceCounter(&c);
    return static_cast<double>(c.QuadPart) * 1000.0 / static_cast<double>(g_freq.QuadPart);
}

enum Mode : DWORD_PTR { kStamp = 1, kHold = 2, kPlay = 3 };

std::vector<double> g_stamps;
std::vector<double> g_playMs;
std::atomic<int> g_hold{0};  // 1: next callback holds 50 ms; 2: it is inside; 3: done
std::atomic<bool> g_killed{false};
std::atomic<int> g_afterKill{0};
std::atomic<const void*> g_playNext{nullptr};

void CALLBACK Callback(UINT, UINT, DWORD_PTR mode, DWORD_PTR, DWORD_PTR)
{
    const double t = NowMs();
    switch (mode) {
    case kStamp:
    case kPlay:
        if (g_stamps.size() < g_stamps.capacity())
            g_stamps.push_back(t);
        if (const void* image = g_playNext.exchange(nullptr)) {
            ::sndPlaySoundA(static_cast<LPCSTR>(image), SND_ASYNC | SND_NODEFAULT | SND_MEMORY);
            g_playMs.push_back(NowMs() - t);
        }
        break;
    case kHold:
        if (g_killed)
            ++g_afterKill;
        if (g_hold == 1) {
            g_hold = 2;
            ::Sleep(50);
            g_hold = 3;
        }
        break;
    }
}

void Spacing(const char* what)
{
    std::vector<double> d;
    for (size_t i = 1; i < g_stamps.size(); ++i)
        d.push_back(g_stamps[i] - g_stamps[i - 1]);
    if (d.empty())
        return;
    std::sort(d.begin(), d.end());
    const double span = g_stamps.back() - g_stamps.front();
    std::printf("%s: %.1f ticks/s; spacing min %.3f, median %.3f, 99%% %.3f, max %.3f ms\n", what,
                static_cast<double>(d.size()) * 1000.0 / span, d.front(), d[d.size() / 2],
                d[d.size() * 99 / 100], d.back());
}

void Ticks(DWORD_PTR mode, int seconds, const std::vector<const void*>& plays, int playEveryMs)
{
    g_stamps.clear();
    g_stamps.reserve(static_cast<size_t>(seconds) * 1100);
    g_playMs.clear();
    const UINT id = ::timeSetEvent(1, 0, Callback, mode, TIME_PERIODIC);
    for (int ms = 0; ms < seconds * 1000; ms += playEveryMs) {
        if (!plays.empty())
            g_playNext = plays[(ms / playEveryMs) % plays.size()];
        ::Sleep(static_cast<DWORD>(playEveryMs));
    }
    ::timeKillEvent(id);
    ::Sleep(20);
}

void PrintMs(const char* what, const std::vector<double>& ms)
{
    std::printf("%s:", what);
    for (double v : ms)
        std::printf(" %.1f", v);
    std::printf(" ms\n");
}

}  // namespace

int main()
{
    ::QueryPerformanceFrequency(&g_freq);
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    std::vector<uint8_t> image[kSoundCount + 1];
    for (int i = 1; i <= kSoundCount; ++i)
        image[i] = BuildWaveImage(static_cast<SoundId>(i));
    const void* sec = image[IDR_WAV_SEC].data();
    const void* kilo = image[IDR_WAV_1KSEC].data();

    Ticks(kStamp, 3, {}, 1000);
    Spacing("timer, 1 ms period, empty callback");

    for (UINT flags : {UINT(TIME_PERIODIC), UINT(TIME_PERIODIC | TIME_KILL_SYNCHRONOUS)}) {
        g_hold = 0;
        g_killed = false;
        g_afterKill = 0;
        const UINT id = ::timeSetEvent(1, 0, Callback, kHold, flags);
        ::Sleep(20);
        g_hold = 1;
        while (g_hold != 2)
            ::Sleep(0);
        const double a = NowMs();
        const MMRESULT r = ::timeKillEvent(id);
        const double took = NowMs() - a;
        const bool stillInside = g_hold == 2;
        g_killed = true;
        ::Sleep(100);
        std::printf(
            "timeKillEvent%s during a 50 ms callback: result %u after %.1f ms, callback %s; "
            "callbacks after it: %d\n",
            flags & TIME_KILL_SYNCHRONOUS ? " (TIME_KILL_SYNCHRONOUS)" : "", r, took,
            stillInside ? "still running" : "finished", g_afterKill.load());
    }
    std::printf("timeKillEvent(0) = %u; timeSetEvent with period 0 = %u\n", ::timeKillEvent(0),
                ::timeSetEvent(0, 0, Callback, kStamp, TIME_PERIODIC));

    struct Case {
        const char* what;
        const void* image;
        int gapMs;
        int n;
    };
    const Case cases[] = {
        {"sndPlaySoundA, 1 kHz sound once a second", kilo, 1000, 4},
        {"sndPlaySoundA, 1 kHz sound every 300 ms (replacing)", kilo, 300, 5},
        {"sndPlaySoundA, tick every 20 ms", sec, 20, 8},
    };
    for (const Case& c : cases) {
        std::vector<double> ms;
        for (int i = 0; i < c.n; ++i) {
            const double a = NowMs();
            ::sndPlaySoundA(static_cast<LPCSTR>(c.image), SND_ASYNC | SND_NODEFAULT | SND_MEMORY);
            ms.push_back(NowMs() - a);
            ::Sleep(static_cast<DWORD>(c.gapMs));
        }
        PrintMs(c.what, ms);
    }
    double a = NowMs();
    ::sndPlaySoundA(nullptr, SND_ASYNC | SND_NODEFAULT | SND_MEMORY);
    std::printf("stop request, nothing playing: %.1f ms\n", NowMs() - a);
    ::sndPlaySoundA(static_cast<LPCSTR>(kilo), SND_ASYNC | SND_NODEFAULT | SND_MEMORY);
    ::Sleep(100);
    a = NowMs();
    ::sndPlaySoundA(nullptr, SND_ASYNC | SND_NODEFAULT | SND_MEMORY);
    std::printf("stop request while the 1 kHz sound plays: %.1f ms\n", NowMs() - a);

    Ticks(kPlay, 6, {kilo, sec}, 1000);
    PrintMs("sndPlaySoundA inside the timer callback, once a second", g_playMs);
    Spacing("timer with that call in its callback");
    return 0;
}
