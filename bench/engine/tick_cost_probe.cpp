// Where a tick's time goes on the platform at hand (run it under
// tools/testenv.sh for Wine): first each call the tick may make, timed in a
// loop on one thread; then a 1 ms multimedia timer for some seconds per
// callback body, with the process's CPU time per minute of it. Prints a
// report; asserts nothing.
//   tick_cost_probe.exe [seconds per timer run, default 10]
#include <windows.h>
#include <mmsystem.h>

#include <cstdio>
#include <cstdlib>

namespace {

LARGE_INTEGER g_freq;
double NowUs()
{
    LARGE_INTEGER c;
    ::QueryPerformanceCounter(&c);
    return static_cast<double>(c.QuadPart) * 1e6 / static_cast<double>(g_freq.QuadPart);
}

double ProcessCpuS()
{
    FILETIME created, exited, kernel, user;
    ::GetProcessTimes(::GetCurrentProcess(), &created, &exited, &kernel, &user);
    const auto s = [](const FILETIME& f) {
        return static_cast<double>((static_cast<ULONGLONG>(f.dwHighDateTime) << 32) | f.dwLowDateTime) / 1e7;
    };
    return s(kernel) + s(user);
}

const char kLine[] = "wmsec = 123, m_wPrevMsec = 122. return.\n";

void ReadLocal()
{
    SYSTEMTIME st;
    ::GetLocalTime(&st);
}
void ReadFileTime()
{
    FILETIME ft;
    ::GetSystemTimeAsFileTime(&ft);
}
void ReadPrecise()
{
    FILETIME ft;
    ::GetSystemTimePreciseAsFileTime(&ft);
}
void ReadCounter()
{
    LARGE_INTEGER c;
    ::QueryPerformanceCounter(&c);
}
void ReadTicks()
{
    ::GetTickCount64();
}
void Trace()
{
    ::OutputDebugStringA(kLine);
}
void AskDebugger()
{
    ::IsDebuggerPresent();
}
void AskListener()
{
    HANDLE m = ::OpenFileMappingW(FILE_MAP_READ, FALSE, L"DBWIN_BUFFER");
    if (m)
        ::CloseHandle(m);
}

struct Call {
    const char* name;
    void (*fn)();
};

const Call kCalls[] = {
    {"GetLocalTime", ReadLocal},
    {"GetSystemTimeAsFileTime", ReadFileTime},
    {"GetSystemTimePreciseAsFileTime", ReadPrecise},
    {"QueryPerformanceCounter", ReadCounter},
    {"GetTickCount64", ReadTicks},
    {"IsDebuggerPresent", AskDebugger},
    {"OpenFileMappingW(DBWIN_BUFFER), none there", AskListener},
    {"OutputDebugStringA, nobody listening", Trace},
};

void (*volatile g_body)() = nullptr;
volatile LONG g_ticks = 0;

void CALLBACK OnTick(UINT, UINT, DWORD_PTR, DWORD_PTR, DWORD_PTR)
{
    ::InterlockedIncrement(&g_ticks);
    if (void (*body)() = g_body)
        body();
}

void LocalAndTrace()
{
    ReadLocal();
    Trace();
}

}  // namespace

int main(int argc, char** argv)
{
    ::QueryPerformanceFrequency(&g_freq);
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;

    std::printf("One call, timed in a loop on one thread (us per call)\n");
    for (const Call& c : kCalls) {
        const int n = 20000;
        const double t0 = NowUs();
        for (int i = 0; i < n; ++i)
            c.fn();
        std::printf("  %-48s %8.3f\n", c.name, (NowUs() - t0) / n);
    }

    struct Run {
        const char* name;
        void (*body)();
        bool timer;
    };
    const Run runs[] = {
        {"no timer (Sleep)", nullptr, false},
        {"1 ms timer, empty callback", nullptr, true},
        {"1 ms timer, GetLocalTime", ReadLocal, true},
        {"1 ms timer, GetSystemTimePreciseAsFileTime", ReadPrecise, true},
        {"1 ms timer, GetSystemTimeAsFileTime", ReadFileTime, true},
        {"1 ms timer, GetLocalTime + OutputDebugStringA", LocalAndTrace, true},
    };
    std::printf("\nA 1 ms multimedia timer for %d s (process CPU s per minute, ticks per second)\n", seconds);
    ::timeBeginPeriod(1);
    for (const Run& r : runs) {
        g_body = r.body;
        g_ticks = 0;
        const double cpu0 = ProcessCpuS();
        const double t0 = NowUs();
        UINT id = 0;
        if (r.timer)
            id = ::timeSetEvent(1, 0, OnTick, 0, TIME_PERIODIC | TIME_KILL_SYNCHRONOUS);
        ::Sleep(static_cast<DWORD>(seconds) * 1000);
        if (id)
            ::timeKillEvent(id);
        const double span = (NowUs() - t0) / 1e6;
        std::printf("  %-48s %8.3f %8.1f\n", r.name, (ProcessCpuS() - cpu0) * 60 / span, g_ticks / span);
    }
    ::timeEndPeriod(1);
    return 0;
}
