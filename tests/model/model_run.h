#pragma once
// One run of the render loop against a simulated world (sim_device.h), and
// what it is held to: each edge's marker against its bound, the edges heard
// at all, and a scenario's own check.
#include "sim_device.h"

#include <functional>
#include <string>
#include <vector>

namespace model {

extern bool g_printErrors;  // --errors: every edge's error
extern bool g_traceClock;   // --clock: the mapping's error 20 times a second

struct Result {
    double medianMs = 0, maxMs = 0;
    int64_t worstAt = 0;  // seconds after the start
    int missing = 0;      // edges in the error window without a stream onset near them
    int silent = 0;       // edges without any marker heard near them
    int reopens = 0;
    size_t memoryKb = 0;
    std::vector<std::string> failures;
};

// What every stream marker from `from` after the start on is held to: its
// first frame within `ms` of its edge, and at most `silentS` edges without
// any marker heard.
struct Bound {
    double ms = 1.0;
    int64_t from = kSecond;
    double silentS = 0;
    Bound Silent(double s) const
    {
        Bound b = *this;
        b.silentS = s;
        return b;
    }
};

inline Bound Within(double ms, int64_t from = kSecond)
{
    return Bound{ms, from, 0};
}
// No error bound: only the edges heard are counted.
inline Bound Unbounded()
{
    return Bound{-1, kSecond, 0};
}

using Setup = std::function<void(World&, int64_t start)>;
using Check = std::function<void(const World&, const RenderLoop&, int64_t start, Result&)>;

// A duration of kHour is an hour, or ten minutes with --short.
constexpr int64_t kHour = 3600 * kSecond;

struct Scenario {
    std::string name;
    AudioPlatform platform = AudioPlatform::Windows;
    DeviceSpec device;
    int64_t duration = 60 * kSecond;
    Setup events;
    Bound bound;
    Check check;
};

Result Run(const Scenario& sc, bool shortRun);

// The scenarios' table (scenarios.cpp).
std::vector<Scenario> Scenarios();

}  // namespace model
