#pragma once
// What the play clock may believe of a device, by platform. Detected once
// (stream_win32.cpp); the render loop and the device clock take them as
// plain data, so the device model runs either platform's rules.
#include "engine/output/output_policy.h"

#include <cstdint>

enum class AudioPlatform { Windows, Wine };

struct PlayRules {
    // Wine 8 (dlls/winepulse.drv/pulse.c): the position moves one period per
    // pass of Wine's own timer thread, inside our process, and its counter
    // time is the call's. So the readings' lower envelope is the clock, the
    // count starts at that thread's first pass while the sound server plays
    // from Start's request (frame 0 is taken to play in the middle of the
    // Start call), and a move of the count the drift cannot explain is
    // counted and the stream started anew (device_clock.h).
    // Windows: the audio engine (another process) samples position and
    // counter together, so each reading is the clock itself; a lasting move
    // of it is believed once a few readings agree, a lone outlier dropped.
    bool stepsAtCallTime = false;
    // After a failed call on the stream, how long before a new open (100 ns;
    // output_policy::kWineAfterLoss).
    int64_t afterLoss = 0;
    // A pass of the render thread this much later than its sleep asked for
    // (100 ns; 0: never). Under Wine the sound server's writer is a thread
    // of our own process, held as long as we were: the server ran dry, the
    // audio played on later by what it missed, and the position does not
    // say so (pulse.c: pulse_underflow_callback, pulse_timer_loop). The
    // play clock is then unknown, and the stream is started anew at the
    // next quiet moment. On Windows the audio engine is another process.
    int64_t hiccup = 0;
    // How long a stream rests between its Reset and its next Start (100 ns;
    // output_policy::kWineResetSettle says why Wine needs one).
    int64_t resetSettle = 0;
};

constexpr PlayRules RulesFor(AudioPlatform p)
{
    using namespace output_policy;
    return p == AudioPlatform::Wine ? PlayRules{true, kWineAfterLoss, kWineHiccup, kWineResetSettle}
                                    : PlayRules{false, 0, 0, 0};
}
