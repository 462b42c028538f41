// The device model's scenarios, one row each: a platform's rules, a
// simulated device, how long, what happens to it, the bound every marker is
// held to, and any check of its own. The events and checks the rows share
// are the small functions above the table.
#include "model_run.h"

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace model {
namespace {

constexpr AudioPlatform kWindows = AudioPlatform::Windows;
constexpr AudioPlatform kWine = AudioPlatform::Wine;

// --- events ---

// Wine: from `after` the start on, the stream's count says `seconds` more
// than has played; the audio does not move.
Setup CountAheadAt(double after, double seconds)
{
    return [after, seconds](World& w, int64_t start) {
        w.At(start + std::llround(after), [&w, seconds] {
            StreamRecord& r = w.streams.back();
            r.jumpAt = w.now;
            r.jumpFrames = seconds * r.spec.rate;
        });
    };
}

// The first reading from `after` on is `seconds` off; the audio does not move.
Setup BadReadingAt(int64_t after, double seconds)
{
    return [after, seconds](World& w, int64_t start) {
        w.At(start + after, [&w, seconds] {
            StreamRecord& r = w.streams.back();
            r.badReadingAt = w.now;
            r.badReadingFrames = seconds * r.spec.rate;
        });
    };
}

// The audio jumps `seconds` ahead (frames dropped), the position with it:
// no page documents such a skip, but readings that only increase allow it
// (frames the engine dropped, a USB device's re-sync). Its own second and
// the 3 s after are left out, and the marker it dropped may go unheard.
Setup SkipAt(int64_t after, double seconds)
{
    return [after, seconds](World& w, int64_t start) {
        w.Exclude(start + after - kSecond, start + after + 3 * kSecond, true);
        w.At(start + after, [&w, seconds] {
            StreamRecord& r = w.streams.back();
            r.skipAt = w.now;
            r.skipFrames = seconds * r.spec.rate;
        });
    };
}

// Ten notices for the endpoint already open, then one for a new one.
Setup NoticeStorm()
{
    return [](World& w, int64_t start) {
        for (int i = 0; i < 10; ++i)
            w.At(start + 20 * kSecond + i * 100 * kMs, [&w] { w.notices.push_back(w.device.endpoint); });
        w.At(start + 25 * kSecond, [&w] {
            w.device.endpoint = L"headset";
            w.notices.push_back(w.device.endpoint);
        });
    };
}

// The default output flips between a 16 kHz hands-free endpoint and 48 kHz
// headphones every 2 s, a hundred times.
Setup RateFlips()
{
    return [](World& w, int64_t start) {
        for (int i = 1; i <= 100; ++i)
            w.At(start + i * 2 * kSecond, [&w, i] {
                w.device.endpoint = i % 2 ? L"hands-free" : L"headphones";
                w.device.rate = i % 2 ? 16000 : 48000;
                w.device.periodFrames = w.device.rate / 100;
                w.notices.push_back(w.device.endpoint);
            });
        // Both rates have had their output by then.
        w.At(start + 5 * kSecond, [&w] { w.memoryEarly = w.loop->OutputBytes(); });
    };
}

// The stream's device is lost at 30 s; the default output is another one.
Setup LostAt30()
{
    return [](World& w, int64_t start) {
        w.At(start + 30 * kSecond, [&w] {
            w.streams.back().invalidAt = w.now;
            w.device.endpoint = L"speakers again";
        });
    };
}

// The machine sleeps an hour at 30 s; the device's position restarts from
// 0 on resume, and the power notice reaches the window 200 ms later.
Setup SleepAt30()
{
    return [](World& w, int64_t start) {
        w.At(start + 30 * kSecond, [&w] {
            w.SleepMachine(3600 * kSecond);
            StreamRecord& r = w.streams.back();
            r.restartBase = r.written;
            r.restartAt = w.now;
            w.At(w.now + 200 * kMs, [&w] { w.loop->Reopen(); });
        });
    };
}

// The bench's process-stall phase: 10 to 100 ms, three times each, at
// chosen places in the second, 7 s apart. In 1 kHz seconds no moment is
// quiet: the restart cuts a tone's tail, close to the next edge, and that
// edge's marker must still be there.
Setup BenchHolds(SoundId marker)
{
    return [marker](World& w, int64_t start) {
        w.marker = marker;
        w.onsetGap = marker == IDR_WAV_SEC ? 100 * kMs : 30 * kMs;
        const int spans[] = {10, 20, 30, 40, 60, 100};
        const double at[] = {0.97, 0.40, 0.97,  0.70, 0.20, 0.97, 0.55, 0.95, 0.60,
                             0.10, 0.30, 0.985, 0.50, 0.05, 0.80, 0.25, 0.90, 0.45};
        for (int i = 0; i < 18; ++i) {
            // Into the second of the local clock, as the bench does.
            const int64_t second = start + (8 + 7 * i) * kSecond;
            const int64_t local = second + w.offset;
            const int64_t t = second - local % kSecond + int64_t(at[i] * kSecond);
            const int64_t span = spans[i / 3] * kMs;
            w.At(t, [&w, span] { w.HoldProcess(span); });
        }
    };
}

// The tick held 200 ms for 2 s from 20.3 s on, its late ticks skipped.
Setup TickStall()
{
    return [](World& w, int64_t start) {
        w.stallFrom = start + 20 * kSecond + 300 * kMs;
        w.stallTo = w.stallFrom + 2 * kSecond;
        w.stallBy = 200 * kMs;
    };
}

// The render thread alone held `span` at `after` (the stream's buffer may run
// dry); its own second and the 3 s after are left out.
Setup RenderThreadHeldAt(int64_t after, int64_t span)
{
    return [after, span](World& w, int64_t start) {
        w.Exclude(start + after - kSecond, start + after + span + 3 * kSecond, true);
        w.At(start + after, [&w, span] { w.HoldRenderThread(span); });
    };
}

// --- checks ---

Check Resynced()
{
    return [](const World&, const RenderLoop& loop, int64_t, Result& res) {
        if (loop.Stats(0).resyncs < 1)
            res.failures.push_back("the count's jump was not counted as a re-sync");
    };
}

Check Restarted(const char* what)
{
    return [what](const World&, const RenderLoop& loop, int64_t, Result& res) {
        if (loop.Stats(0).restarts < 1)
            res.failures.push_back(what);
    };
}

Check StormReopenedOnce()
{
    return [](const World& w, const RenderLoop&, int64_t start, Result& res) {
        int before = 0;
        for (const StreamRecord& r : w.streams)
            before += !r.restarted && r.openedAt < start + 25 * kSecond;
        if (before != 1)
            res.failures.push_back("the repeated notices reopened the stream");
        if (res.reopens != 1)
            res.failures.push_back("the new endpoint was not opened once");
    };
}

Check FollowedEveryRate()
{
    return [](const World& w, const RenderLoop& loop, int64_t, Result& res) {
        if (res.reopens != 100)
            res.failures.push_back("not every change of rate was followed");
        if (loop.OutputBytes() != w.memoryEarly)
            res.failures.push_back("memory grew after the first two rates");
    };
}

// Seen lost at the next pass (a wake at most), then reopened: under Wine
// only after its wait after a loss.
Check ReopenedOnceAfterLoss(AudioPlatform p)
{
    return [p](const World& w, const RenderLoop&, int64_t start, Result& res) {
        std::vector<const StreamRecord*> opened;
        for (const StreamRecord& r : w.streams)
            if (!r.restarted)
                opened.push_back(&r);
        if (opened.size() != 2) {
            res.failures.push_back("not reopened once");
            return;
        }
        const double after = double(opened[1]->openedAt - (start + 30 * kSecond)) / kMs;
        const bool ok = p == kWindows ? after <= 65 : after >= 300 && after <= 365;
        if (!ok)
            res.failures.push_back("reopened " + std::to_string(after) + " ms after the loss");
    };
}

}  // namespace

std::vector<Scenario> Scenarios()
{
    const int64_t s = kSecond;
    const int64_t ms = kMs;
    const int64_t us = kMs / 1000;
    // clang-format off
    return {
    // name                 platform  device                                  duration
    //      events                                          bound                          check
    // Devices as the pages describe them.
    {"windows-smooth",      kWindows, Smooth(),                               kHour,
         {},                                                Within(0.1),                   {}},
    {"windows-noisy",       kWindows, Smooth().Noisy(50 * us, 300),           600 * s,
         {},                                                Within(0.1),                   {}},
    {"windows-stepped-1",   kWindows, Stepped(1 * ms),                        600 * s,
         {},                                                Within(1.0),                   {}},
    {"windows-stepped-10",  kWindows, Stepped(10 * ms),                       600 * s,
         {},                                                Within(1.0),                   {}},
    {"windows-stepped-20",  kWindows, Stepped(20 * ms),                       600 * s,
         {},                                                Within(1.0),                   {}},
    {"stepped-noisy",       kWindows, Stepped(10 * ms).Noisy(50 * us, 300),   600 * s,
         {},                                                Within(1.0),                   {}},
    {"wine-stepped",        kWine,    Wine(),                                 600 * s,
         {},                                                Within(1.0),                   {}},
    {"usb-drift+300",       kWindows, Smooth().Ppm(300).Rate(44100, 441),     kHour,
         {},                                                Within(0.5),                   {}},
    {"usb-drift-300",       kWindows, Smooth().Ppm(-300).Rate(44100, 441),    kHour,
         {},                                                Within(0.5),                   {}},
    {"resync-early+100",    kWine,    Wine().Ppm(100),                        kHour,
         CountAheadAt(3 * s, 0.005),                        Within(0.5),                   Resynced()},
    // Wine's writer steered onto a new estimate of the server's time, long
    // after the start: its count moves by less than a re-sync, the sound not
    // at all. A clock that took the move out would keep every later marker
    // 1.2 ms off.
    {"wine-steered",        kWine,    Wine().Ppm(100),                        600 * s,
         CountAheadAt(120.3 * s, 0.0012),                   Within(0.5),
                                                                   Restarted("the count moved, no restart")},
    {"bad-reading",         kWindows, Smooth(),                               60 * s,
         BadReadingAt(30 * s, -0.005),                      Within(0.1, 32 * s),           {}},
    {"real-skip",           kWindows, Smooth(),                               60 * s,
         SkipAt(30 * s, 0.005),                             Within(1.0),                   {}},
    // Counter times no device could give.
    {"qpc-zero",            kWindows, Smooth().Counter(CounterFault::Zero),     60 * s,
         {},                                                Within(0.1),                   {}},
    {"qpc-stuck",           kWindows, Smooth().Counter(CounterFault::Stuck),    60 * s,
         {},                                                Within(0.1),                   {}},
    {"qpc-wrapped",         kWindows, Smooth().Counter(CounterFault::Wrapped),  60 * s,
         {},                                                Within(0.1),                   {}},
    // A stream that cannot be used: every marker from the platform player.
    {"position-absurd",     kWindows, Smooth().Absurd(),                      60 * s,
         {},                                                PlayerWithin(65),              {}},
    {"bluetooth-start",     kWindows, Smooth().SilentStart(150 * ms),         60 * s,
         {},                                                Within(1.0),                   {}},
    // The render thread held longer than the buffer (300 ms, 200 ms queued).
    {"starved-holds",       kWindows, Smooth().WhenDry(DryPosition::Holds),   60 * s,
         RenderThreadHeldAt(30 * s, 300 * ms),              Within(1.0),                   {}},
    {"starved-runs-on",     kWindows, Smooth().WhenDry(DryPosition::RunsOn),  60 * s,
         RenderThreadHeldAt(30 * s, 300 * ms),              Within(1.0),                   {}},
    {"starved-wine",        kWine,    Wine(),                                 60 * s,
         RenderThreadHeldAt(30 * s, 300 * ms),              Within(1.0),                   {}},
    {"notify-storm",        kWindows, Smooth(),                               40 * s,
         NoticeStorm(),                                     Within(1.0, 26 * s),    StormReopenedOnce()},
    {"rate-flip",           kWindows, Smooth(),                               205 * s,
         RateFlips(),                                       Within(0.1),            FollowedEveryRate()},
    {"lost-device",         kWindows, Smooth(),                               60 * s,
         LostAt30(),                                        Within(1.0, 33 * s).Silent(1.3),
                                                                   ReopenedOnceAfterLoss(kWindows)},
    {"lost-device-wine",    kWine,    Wine(),                                 60 * s,
         LostAt30(),                                        Within(1.0, 33 * s).Silent(1.3),
                                                                   ReopenedOnceAfterLoss(kWine)},
    // Edges during and around the sleep are not counted.
    {"resume",              kWindows, Smooth(),                               3660 * s,
         SleepAt30(),                                       Within(1.0, 0),                {}},
    {"wine-held",           kWine,    Wine(),                                 140 * s,
         BenchHolds(IDR_WAV_SEC),                           Within(1.0),
                                                                   Restarted("no hold restarted the stream")},
    {"wine-held-1k",        kWine,    Wine(),                                 140 * s,
         BenchHolds(IDR_WAV_1KSEC),                         Within(1.0),
                                                                   Restarted("no hold restarted the stream")},
    {"tick-stalled",        kWindows, Smooth(),                               60 * s,
         TickStall(),                                       Within(0.1),                   {}},
    };
    // clang-format on
}

}  // namespace model
