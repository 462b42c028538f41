#pragma once
// What the play clock may believe of a device, by platform. Detected once
// (stream_win32.cpp); the render loop and the device clock take them as
// plain data, so the device model runs either platform's rules.
#include <cstdint>

enum class AudioPlatform { Windows, Wine };

struct PlayRules {
    // Wine 8 (dlls/winepulse.drv/pulse.c): the position moves one period per
    // pass of Wine's own timer thread, inside our process, and its counter
    // time is the call's. So the readings' lower envelope is the clock, the
    // count starts at that thread's first pass while the sound server plays
    // from Start's request (frame 0 is taken to play when Start returned),
    // and Wine now and then re-synchronises the count by a few ms without
    // the audio moving: such a jump is taken out, counted.
    // Windows: the audio engine (another process) samples position and
    // counter together, so each reading is the clock itself; a lasting move
    // of it is believed once a few readings agree, a lone outlier dropped.
    bool stepsAtCallTime = false;
    // After a failed call on the stream, how long before a new open (100 ns).
    // Wine 8 with PulseAudio: a stream opened within the first tens of
    // milliseconds of a restarted sound server played 5 to 11 ms behind its
    // own position for as long as it ran, one opened 300 ms later was on the
    // edge (bench/README.md). On Windows the wait would only add silence.
    int64_t afterLoss = 0;
    // A pass of the render thread this much later than its sleep asked for
    // (100 ns; 0: never). Under Wine the sound server's writer is a thread
    // of our own process, held as long as we were: the server ran dry, Wine
    // reset its write offset and the audio moved where the position does
    // not say (pulse.c: pulse_underflow_callback, pulse_timer_loop). The
    // play clock is then unknown, and the stream is started anew at the
    // next quiet moment. On Windows the audio engine is another process.
    int64_t hiccup = 0;
    // How long a stream rests between its Reset and its next Start (100 ns).
    // Wine 8: a Start right after a Reset sometimes pushes nothing to the
    // sound server (its request after the flush has not come back), and the
    // sound then begins at Wine's next writer pass, up to a period late,
    // while the position says nothing of it. Seen in 3 of 20 restarts with
    // no rest (3.5 to 7.3 ms late), in none of 26 after 10 or 30 ms.
    int64_t resetSettle = 0;
};

constexpr PlayRules RulesFor(AudioPlatform p)
{
    return p == AudioPlatform::Wine ? PlayRules{true, 300 * 10'000, 20 * 10'000, 10 * 10'000}
                                    : PlayRules{false, 0, 0, 0};
}
