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

const void* const* Images()
{
    static std::vector<uint8_t> images[kSoundCount];
    static const void* pointers[kSoundCount];
    if (!pointers[0])
        for (int id = 1; id <= kSoundCount; ++id) {
            images[id - 1] = BuildWaveImage(static_cast<SoundId>(id));
            pointers[id - 1] = images[id - 1].data();
        }
    return pointers;
}

void Drive(World& w, RenderLoop& loop, int64_t start, int64_t until)
{
    const std::atomic<bool> quit{false};
    int64_t nextTrace = start;
    while (w.now < until) {
        loop.Turn(quit);
        if (g_traceClock && w.now >= nextTrace && loop.Output() && !w.streams.empty() &&
            w.streams.back().startedAt) {
            nextTrace += kSecond / 20;
            const DeviceClock& c = loop.Output()->Clock();
            const StreamRecord& r = w.streams.back();
            // The mapped frame against the frame truly playing now.
            std::printf("  %.2f s: frame error %+.3f ms, drift %" PRId64 " ppb, resyncs %d\n",
                        double(w.now - start) / kSecond,
                        (double(c.FrameAt(w.now)) - r.PlayedAt(w.now)) / r.device.rate * 1000, c.DriftPpb(),
                        c.Resyncs());
            if (r.device.kind == PositionKind::WineStepped)
                std::printf(
                    "     line - envelope %+.3f ms, shift %+.3f ms\n",
                    (c.ZeroAt(w.now) - c.StartShift() - double(r.startedAt + r.device.winePhase)) / kMs,
                    double(c.StartShift()) / kMs);
        }
    }
}

bool Inside(const std::vector<Span>& spans, int64_t t)
{
    for (const Span& s : spans)
        if (t >= s.from && t < s.to)
            return true;
    return false;
}

std::vector<EdgeHeard> Edges(const World& w, int64_t from, int64_t to)
{
    // Every stream onset that played, and every platform player's marker.
    std::vector<Onset> heard = w.fallback;
    for (const StreamRecord& r : w.streams)
        for (int64_t f : r.onsetFrames) {
            const int64_t at = r.PlaysAt(f);
            if (at != INT64_MAX)
                heard.push_back({at, true});
        }
    std::sort(heard.begin(), heard.end(), [](const Onset& a, const Onset& b) { return a.at < b.at; });
    std::vector<EdgeHeard> out;
    const int64_t firstLocal = from + w.offset;
    for (int64_t local = firstLocal - firstLocal % kSecond + kSecond; local - w.offset < to;
         local += kSecond) {
        EdgeHeard e;
        e.edge = local - w.offset;
        auto it = std::lower_bound(heard.begin(), heard.end(), e.edge - 100 * kMs,
                                   [](const Onset& o, int64_t t) { return o.at < t; });
        for (; it != heard.end() && it->at < e.edge + 900 * kMs; ++it) {
            if (!e.heard)
                e.anyErrorMs = double(it->at - e.edge) / kMs;
            e.heard = true;
            if (it->stream && !e.stream) {
                e.stream = true;
                e.errorMs = double(it->at - e.edge) / kMs;
            }
        }
        out.push_back(e);
    }
    return out;
}

Result Run(const Scenario& sc, bool shortRun)
{
    World w;
    w.device = sc.device;
    const int64_t duration = sc.duration == kHour && shortRun ? 600 * kSecond : sc.duration;
    RenderLoop loop(Images(), kSoundCount, w, w, w, RulesFor(sc.platform));
    w.loop = &loop;
    const int64_t start = w.now;
    if (sc.events)
        sc.events(w, start);
    Drive(w, loop, start, start + duration);
    loop.End();

    Result res;
    std::vector<double> errors;
    for (const EdgeHeard& e : Edges(w, start + kSecond, start + duration - kSecond)) {
        if (!e.heard && !Inside(w.mayBeSilent, e.edge))
            ++res.silent;
        if (e.edge < start + sc.bound.from || Inside(w.unchecked, e.edge) || sc.bound.ms < 0)
            continue;
        const bool counted = sc.bound.anySource ? e.heard : e.stream;
        if (!counted) {
            ++res.missing;
            continue;
        }
        errors.push_back(sc.bound.anySource ? e.anyErrorMs : e.errorMs);
        if (g_printErrors)
            std::printf("    %" PRId64 " s: %+.3f ms\n", (e.edge - start) / kSecond, errors.back());
        if (std::abs(errors.back()) > res.maxMs) {
            res.maxMs = std::abs(errors.back());
            res.worstAt = (e.edge - start) / kSecond;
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
    if (sc.bound.ms >= 0 && errors.empty()) {
        res.failures.push_back("no edge held to the bound had its marker");
    } else if (sc.bound.ms >= 0 && res.maxMs > sc.bound.ms) {
        std::snprintf(buf, sizeof buf, "max error %.3f ms (at %" PRId64 " s) over its bound %.3f ms",
                      res.maxMs, res.worstAt, sc.bound.ms);
        res.failures.push_back(buf);
    }
    if (res.missing > 0) {
        std::snprintf(buf, sizeof buf, "%d edges without a %s marker", res.missing,
                      sc.bound.anySource ? "heard" : "stream");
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
