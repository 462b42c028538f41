// Runs the marker stream on the platform and prints what its render thread
// saw: the mix format, period and buffer, how far the written frames run
// ahead of the play clock (the floor for the constant latency), late starts
// and clock steps. Posts the plain tick 1 ms after every second edge, as the
// tick does. Usage: engine_stream_probe.exe [seconds]
#include "engine/stream_win32.h"
#include "engine/wave.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
    const std::vector<uint8_t> tick = BuildWaveImage(IDR_WAV_SEC);
    const void* images[] = {tick.data()};
    ::timeBeginPeriod(1);
    if (!OpenMarkerStream(images, 1)) {
        std::printf("stream: cannot be opened\n");
        return 1;
    }
    for (int i = 0; i < seconds; ++i) {
        for (;;) {
            FILETIME ft;
            ::GetSystemTimePreciseAsFileTime(&ft);
            const uint64_t t = (uint64_t(ft.dwHighDateTime) << 32 | ft.dwLowDateTime) % 10000000;
            if (t >= 10000 && t < 20000) break;
            ::Sleep(t < 9000000 ? 1 : 0);
        }
        PostMarkerStream(tick.data());
        const MarkerStreamStats s = ReadMarkerStreamStats();
        std::printf("%.3f mapped %.2f ms reading %.2f ms ", ::GetTickCount() / 1000.0, s.mappedUs / 1000.0, s.readingUs / 1000.0);
        std::printf("rate %d ch %d period %d buffer %d latency %d ms late %d steps %d maxlead %d (%.2f ms) minslack %.2f ms\n",
                    s.rate, s.channels, s.periodFrames, s.bufferFrames, s.latencyMs, s.lateStarts,
                    s.clockSteps, s.maxLeadFrames, s.rate ? 1000.0 * s.maxLeadFrames / s.rate : 0.0, s.rate ? 1000.0 * s.minSlackFrames / s.rate : 0.0);
        std::fflush(stdout);
        ::Sleep(500);
    }
    CloseMarkerStream();
    CloseMarkerStream();
    return 0;
}
