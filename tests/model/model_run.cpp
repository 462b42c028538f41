// One run of the render loop against a simulated world, measured: when each
// edge's marker played, as the simulated device's own truth says.
#include "model_run.h"

#include "engine/sounds/wave.h"

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>

namespace model {

bool g_printErrors = false;
bool g_traceClock = false;

namespace {

const std::vector<uint8_t>& Image(SoundId id)
{
    static std::vector<uint8_t> images[kSoundCount + 1];
    if (images[id].empty())
        images[id] = BuildWaveImage(id);
    return images[id];
}

}  // namespace

Result Run(const Scenario& sc, bool shortRun)
{
    World w;
    w.device = sc.device;
    const int64_t duration = sc.duration == kHour && shortRun ? 600 * kSecond : sc.duration;
    const void* images[kSoundCount];
    for (int id = 1; id <= kSoundCount; ++id)
        images[id - 1] = Image(static_cast<SoundId>(id)).data();
    RenderLoop loop(images, kSoundCount, w, w, w, RulesFor(sc.platform));
    w.loop = &loop;
    const int64_t start = w.now;
    if (sc.events)
        sc.events(w, start);
    const std::atomic<bool> quit{false};
    int64_t nextTrace = start;
    while (w.now < start + duration) {
        loop.Turn(quit);
        if (g_traceClock && w.now >= nextTrace && loop.Output() && !w.streams.empty() &&
            w.streams.back().startedAt) {
            nextTrace += kSecond / 20;
            const DeviceClock& c = loop.Output()->Clock();
            const StreamRecord& r = w.streams.back();
            // The mapped frame against the frame truly playing now.
            std::printf("  %.2f s: frame error %+.3f ms, drift %" PRId64 " ppb, resyncs %d\n",
                        double(w.now - start) / kSecond,
                        (double(c.FrameAt(w.now)) - r.PlayedAt(w.now)) / r.spec.rate * 1000, c.DriftPpb(),
                        c.Resyncs());
            if (r.spec.kind == PositionKind::WineStepped)
                std::printf("     line - envelope %+.3f ms, shift %+.3f ms\n",
                            (c.ZeroAt(w.now) - c.StartShift() - double(r.startedAt + r.spec.winePhase)) / kMs,
                            double(c.StartShift()) / kMs);
        }
    }
    loop.End();

    Result res;
    // Every stream onset that played, and every fallback marker.
    std::vector<Onset> heard = w.fallback;
    for (const StreamRecord& r : w.streams)
        for (int64_t f : r.onsetFrames) {
            const int64_t at = r.PlaysAt(f);
            if (at != INT64_MAX)
                heard.push_back({at, true});
        }
    std::sort(heard.begin(), heard.end(), [](const Onset& a, const Onset& b) { return a.at < b.at; });
    auto awake = [&](int64_t t) {
        for (auto [from, to] : w.asleep)
            if (t >= from - kSecond && t < to + kSecond)
                return false;
        // A hold of our process: its own second and the 3 s after it are
        // left out (the stream is started anew there).
        for (const StreamRecord::Hold& h : w.holds)
            if (t >= h.at - kSecond && t < h.at + h.span + 3 * kSecond)
                return false;
        return true;
    };
    std::vector<double> errors;
    const int64_t firstLocal = start + w.offset + kSecond;
    for (int64_t local = firstLocal - firstLocal % kSecond + kSecond;
         local - w.offset < start + duration - kSecond; local += kSecond) {
        const int64_t edge = local - w.offset;
        if (!awake(edge))
            continue;
        auto it = std::lower_bound(heard.begin(), heard.end(), edge - 100 * kMs,
                                   [](const Onset& o, int64_t t) { return o.at < t; });
        bool any = false, stream = false;
        int64_t streamAt = 0;
        for (; it != heard.end() && it->at < edge + 900 * kMs; ++it) {
            any = true;
            if (it->stream && !stream) {
                stream = true;
                streamAt = it->at;
            }
        }
        if (!any)
            ++res.silent;
        if (edge >= start + sc.bound.from) {
            if (stream) {
                errors.push_back(double(streamAt - edge) / kMs);
                if (g_printErrors)
                    std::printf("    %" PRId64 " s: %+.3f ms\n", (edge - start) / kSecond, errors.back());
                if (std::abs(errors.back()) > res.maxMs) {
                    res.maxMs = std::abs(errors.back());
                    res.worstAt = (edge - start) / kSecond;
                }
            } else if (sc.bound.ms >= 0) {
                ++res.missing;
            }
        }
    }
    if (!errors.empty()) {
        std::vector<double> sorted = errors;
        std::sort(sorted.begin(), sorted.end());
        res.medianMs = sorted[sorted.size() / 2];
    }
    const MarkerStreamStats st = loop.Stats(w.now);
    res.reopens = st.reopens;
    res.memoryKb = loop.OutputBytes() / 1024;

    char buf[160];
    if (sc.bound.ms >= 0 && (res.maxMs > sc.bound.ms || errors.empty())) {
        std::snprintf(buf, sizeof buf, "max error %.3f ms (at %" PRId64 " s) over its bound %.3f ms",
                      res.maxMs, res.worstAt, sc.bound.ms);
        res.failures.push_back(buf);
    }
    if (res.missing > 0) {
        std::snprintf(buf, sizeof buf, "%d edges without a stream marker", res.missing);
        res.failures.push_back(buf);
    }
    if (res.silent > sc.bound.silentS) {
        std::snprintf(buf, sizeof buf, "%d s silent, bound %.1f s", res.silent, sc.bound.silentS);
        res.failures.push_back(buf);
    }
    if (sc.check)
        sc.check(w, loop, start, res);
    return res;
}

}  // namespace model
