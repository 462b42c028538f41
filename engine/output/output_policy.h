#pragma once
// The output's policy figures, named once: when a lost stream or a failed
// open is tried again, and how long start-up and shut-down wait for the
// output's threads. The stream's buffer (RenderLoop::kBufferPeriods,
// kBufferMinMs, kBufferMaxMs, render_loop.h) and each platform's wait after a
// failed call and its late-pass bound (RulesFor, play_rules.h) are the render
// loop's.
#include <cstdint>

namespace output_policy {

inline constexpr int64_t kMs = 10'000;  // the counter's unit is 100 ns

// An open that fails is tried again after a back-off that doubles from
// kFirstRetry up to kMaxRetry, so a sound server that comes back is heard
// within about a second, and a machine without one is asked ten times a
// second at most at first, once a second after that. A stream that played
// but could place nothing is tried again after kFirstRetry; one dropped
// because the default output changed or the machine resumed, at once.
inline constexpr int64_t kFirstRetry = 100 * kMs;
inline constexpr int64_t kMaxRetry = 1000 * kMs;

// Start-up waits this long at most for the stream's first open, and the close
// as long for the render thread and for the player's worker each: a device or
// a player held inside the platform costs that much, and the process's exit
// ends it.
inline constexpr unsigned kThreadWaitMs = 1000;

}  // namespace output_policy
