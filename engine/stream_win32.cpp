// The marker stream on Win32 (see stream_win32.h): the render thread, its
// stream's life and the figures.
#include "engine/stream_win32.h"

#include "engine/audio_port.h"
#include "engine/marker_output.h"
#include "engine/output_supervisor.h"
#include "engine/wasapi_port_win32.h"

#include <windows.h>
#include <avrt.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <memory>
#include <vector>

namespace {

// QueryPerformanceCounter in 100 ns units, the scale IAudioClock reports in.
int64_t CounterNow()
{
    static const int64_t frequency = [] {
        LARGE_INTEGER f;
        ::QueryPerformanceFrequency(&f);
        return static_cast<int64_t>(f.QuadPart);
    }();
    LARGE_INTEGER c;
    ::QueryPerformanceCounter(&c);
    return static_cast<int64_t>(static_cast<double>(c.QuadPart) * kTicksPerSecond /
                                static_cast<double>(frequency));
}

// The system clock to 100 ns where the system has it (Windows 8 on);
// Windows 7 gives it to its tick (1 to 16 ms), and markers follow that.
// Looked up at run time, so the program starts on Windows 7 at all.
void ReadSystemTime(FILETIME* ft)
{
    using Read = void(WINAPI*)(FILETIME*);
    static const Read precise = reinterpret_cast<Read>(reinterpret_cast<void*>(
        ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "GetSystemTimePreciseAsFileTime")));
    if (precise)
        precise(ft);
    else
        ::GetSystemTimeAsFileTime(ft);
}

// The local clock and the counter, read as close together as the thread
// lets us: a bracket of counter readings around the clock's, tried again
// (three times at most) when the thread was held up inside it. Read afresh
// at every use, so a step of the clock moves the next edge at once.
ClockPair ReadClockPair()
{
    constexpr int64_t kTight = 200;  // 20 us
    FILETIME best{};
    int64_t bestAt = 0, bestWidth = INT64_MAX;
    for (int i = 0; i < 3 && bestWidth > kTight; ++i) {
        const int64_t before = CounterNow();
        FILETIME ft;
        ReadSystemTime(&ft);
        const int64_t after = CounterNow();
        if (after - before < bestWidth) {
            bestWidth = after - before;
            bestAt = before + (after - before) / 2;
            best = ft;
        }
    }
    FILETIME local;
    if (!::FileTimeToLocalFileTime(&best, &local))
        local = best;
    return ClockPair{
        static_cast<int64_t>(static_cast<uint64_t>(local.dwHighDateTime) << 32 | local.dwLowDateTime),
        bestAt};
}

// The buffer in device periods, and its bounds. Twenty periods (200 ms at
// the usual 10 ms): with 100 ms the least queued fell to 60 ms on a loaded
// machine here; the lead a marker needs grows with it.
constexpr int kBufferPeriods = 20;
constexpr int kBufferMinMs = 100;
constexpr int kBufferMaxMs = 500;
// Right after Start the position is read every millisecond, so its first
// steps (and with them the play clock's level) are seen to the millisecond.
constexpr int kDenseMs = 300;
// A pass held up this long inside a device call (a hung device) has let the
// buffer run dry: markers go elsewhere until the thread comes back.
constexpr int64_t kStaleTicks = 400 * kTicksPerSecond / 1000;
// How long start-up and close wait for the render thread.
constexpr DWORD kWaitMs = 1000;

std::atomic<int> s_fallbackMarkers{0};

struct Stream {
    std::vector<const void*> images;  // copied: each new stream of another rate needs them
    TickView* tick = nullptr;
    AudioDevices* devices = nullptr;  // the caller's, or ownDevices
    std::unique_ptr<AudioDevices> ownDevices;

    HANDLE thread = nullptr;
    HANDLE triedEvent = nullptr;  // set once the first open was tried
    std::atomic<bool> quit{false};
    std::atomic<bool> reopen{false};
    std::atomic<bool> live{false};
    std::atomic<int64_t> heartbeat{0};  // counter time of the latest pass's end

    OutputSupervisor supervisor;
    std::unique_ptr<AudioPort> port;
    PortFormat format;
    // Every output made so far: the tick may be posting to an earlier one
    // while a new stream of another rate replaces it, so none is freed
    // before the thread ends.
    std::vector<std::unique_ptr<MarkerOutput>> outputs;
    std::atomic<MarkerOutput*> output{nullptr};
    std::vector<float> mono;
    int64_t written = 0;  // frames handed to the stream
    int wakeMinMs = 1, wakeMaxMs = 1;
    uint32_t aheadFrames = 0;  // how far past this pass's frames a marker is decided
    int64_t startedAt = 0;
    uint32_t jitter = 12345;
    int resyncsBefore = 0;  // counted by the clocks of earlier starts

    // For ReadMarkerStreamStats: written by the render thread only.
    std::atomic<int> rate{0}, channels{0}, periodFrames{0}, bufferFrames{0}, leadMs{0}, passes{0}, placed{0},
        confirmed{0}, corrected{0}, late{0}, resyncs{0}, restarts{0}, startCallUs{0}, resyncMaxUs{0},
        startBoundUs{0}, driftPpb{0}, minQueued{INT_MAX}, emptyPasses{0}, reopens{0}, losses{0},
        failedOpens{0};

    void Run();
    void TryOpen(int64_t now);
    void UseFormat();
    bool StartClient();
    bool Restart();
    bool Pass();
    void Drop(int64_t now, bool failed);
    int NextWakeMs();
    void Publish();
};

std::atomic<Stream*> s_stream{nullptr};  // set while the output runs; the tick posts to it

// A stream on the default output, or a back-off when there is none.
void Stream::TryOpen(int64_t now)
{
    devices->DefaultChanged();  // whatever changed before now, this open follows
    PortFormat f;
    std::unique_ptr<AudioPort> p = devices->Open(kBufferPeriods, kBufferMinMs, kBufferMaxMs, f);
    if (!p || f.rate <= 0 || f.channels <= 0 || f.bufferFrames == 0 || f.frequency == 0) {
        supervisor.OpenFailed(now);
        failedOpens = supervisor.FailedOpens();
        return;
    }
    port = std::move(p);
    format = f;
    UseFormat();
    if (!StartClient()) {
        port.reset();
        supervisor.OpenFailed(now);
        failedOpens = supervisor.FailedOpens();
        return;
    }
    supervisor.Opened();
    reopens = supervisor.Reopens();
    heartbeat = CounterNow();
    live.store(true, std::memory_order_release);
}

// The new stream's figures; an output at its rate, its clock afresh.
void Stream::UseFormat()
{
    MarkerOutput* current = output.load();
    resyncsBefore += current ? current->Clock().Resyncs() : 0;
    if (current && current->Rate() == format.rate) {
        current->Restart();
    } else {
        auto o = std::make_unique<MarkerOutput>(format.rate);
        for (size_t i = 0; i < images.size(); ++i)
            o->AddSound(static_cast<SoundId>(i + 1), images[i]);
        output.store(o.get(), std::memory_order_release);
        outputs.push_back(std::move(o));
    }
    rate = format.rate;
    channels = format.channels;
    periodFrames = format.periodFrames;
    bufferFrames = static_cast<int>(format.bufferFrames);
    mono.assign(format.bufferFrames, 0.0f);
    written = 0;

    // Wake every four to six periods, at varied intervals, and over three
    // times a buffer: the position's steps are then read at every phase, so
    // its lower envelope is tight, and the buffer stays full. A wake costs
    // this thread some 80 us under Wine (the sleep itself), so no more often.
    const int bufferMs = static_cast<int>(int64_t{format.bufferFrames} * 1000 / format.rate);
    const int periodMs = std::max(1, format.periodFrames * 1000 / format.rate);
    wakeMinMs = std::max(1, std::min(periodMs * 4, bufferMs / 5));
    wakeMaxMs = std::max(wakeMinMs, std::min(periodMs * 6, bufferMs * 3 / 10));
    aheadFrames = static_cast<uint32_t>(int64_t{wakeMaxMs + 10} * format.rate / 1000);
    leadMs = bufferMs + wakeMaxMs + 10;
}

bool Stream::StartClient()
{
    startedAt = 0;
    if (!Pass())
        return false;  // silence to begin with: the whole buffer
    const int64_t beforeStart = CounterNow();
    if (!port->Start())
        return false;
    startedAt = CounterNow();
    output.load()->Clock().StartBound(beforeStart, startedAt);
    startCallUs = static_cast<int>((startedAt - beforeStart) / 10);
    return true;
}

// The position moved far off the clock (under Wine a step of the system
// clock does this: Wine's sleeps follow that clock, its writer runs ahead or
// stalls and its count no longer says what plays). What was written is
// dropped and the stream starts from frame 0, anchored as at the start.
bool Stream::Restart()
{
    ++restarts;
    MarkerOutput& o = *output.load();
    resyncsBefore += o.Clock().Resyncs();
    port->StopAndReset();
    written = 0;
    o.Restart();
    return StartClient();
}

// Silence, and the stream given up. failed: a call on it failed (its device
// or sound server went away), so the next open waits a moment; else at once.
void Stream::Drop(int64_t now, bool failed)
{
    live.store(false, std::memory_order_release);
    port->StopAndReset();
    port.reset();
    supervisor.Lost(now, failed);
    losses = supervisor.Losses();
}

int Stream::NextWakeMs()
{
    jitter = jitter * 1103515245u + 12345u;
    return wakeMinMs + static_cast<int>((jitter >> 16) % static_cast<uint32_t>(wakeMaxMs - wakeMinMs + 1));
}

// One pass: the position read, the buffer topped up. False: the stream is gone.
bool Stream::Pass()
{
    ++passes;
    MarkerOutput& o = *output.load();
    uint64_t position = 0, positionAt = 0;
    if (startedAt) {
        if (!port->Position(position, positionAt))
            return false;
        DeviceClock& dc = o.Clock();
        const int before = dc.Reanchors();
        dc.Observe(static_cast<int64_t>(positionAt),
                   static_cast<double>(position) / static_cast<double>(format.frequency));
        if (dc.Reanchors() != before)
            return Restart();
    }

    uint32_t padding = 0;
    if (!port->Padding(padding))
        return false;
    if (startedAt && CounterNow() - startedAt > kTicksPerSecond) {
        if (static_cast<int>(padding) < minQueued)
            minQueued = static_cast<int>(padding);
        if (padding == 0)
            ++emptyPasses;
    }
    const uint32_t count = padding < format.bufferFrames ? format.bufferFrames - padding : 0;
    o.Fill(written, count, mono.data(), ReadClockPair(), *tick, aheadFrames);
    if (!port->Write(mono.data(), count))
        return false;
    written += count;
    Publish();
    heartbeat.store(CounterNow(), std::memory_order_release);
    return true;
}

void Stream::Publish()
{
    MarkerCounts n;  // over every output so far: a stream of another rate got a new one
    for (const auto& each : outputs) {
        const MarkerCounts c = each->Counts();
        n.placed += c.placed;
        n.confirmed += c.confirmed;
        n.corrected += c.corrected;
        n.late += c.late;
    }
    placed = n.placed;
    confirmed = n.confirmed;
    corrected = n.corrected;
    late = n.late;
    const DeviceClock& dc = output.load()->Clock();
    resyncs = resyncsBefore + dc.Resyncs();
    resyncMaxUs = std::max(resyncMaxUs.load(), static_cast<int>(dc.LargestResync() / 10));
    startBoundUs = static_cast<int>(dc.StartShift() / 10);
    driftPpb = static_cast<int>(dc.DriftPpb());
}

void Stream::Run()
{
    // The steady loop only sleeps, reads the device and writes to it: no
    // waits on events, nothing that needs the wineserver under Wine.
    bool tried = false;
    while (!quit.load(std::memory_order_acquire)) {
        int64_t now = CounterNow();
        if (port && (reopen.exchange(false) || devices->DefaultChanged()))
            Drop(now, false);
        if (!port) {
            reopen = false;
            if (supervisor.OpenDue(now))
                TryOpen(now);
            if (!tried) {
                tried = true;
                ::SetEvent(triedEvent);
            }
            if (!port) {
                // Asleep until the next try, but never long: a close is answered at once.
                const int64_t ms = supervisor.UntilDue(CounterNow()) / (kTicksPerSecond / 1000);
                ::Sleep(static_cast<DWORD>(std::clamp<int64_t>(ms, 1, 50)));
                continue;
            }
        }
        const bool dense =
            CounterNow() - startedAt < int64_t{kDenseMs} * kTicksPerSecond / 1000;  // after each Start
        ::Sleep(dense ? 1 : static_cast<DWORD>(NextWakeMs()));
        if (quit.load(std::memory_order_acquire))
            break;
        if (!Pass())
            Drop(CounterNow(), true);
    }
    live.store(false, std::memory_order_release);
    // Reset drops what the buffer still holds: silence at once.
    if (port)
        port->StopAndReset();
    port.reset();
}

DWORD WINAPI RenderThread(void* arg)
{
    auto& s = *static_cast<Stream*>(arg);
    const HRESULT com = ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    DWORD task = 0;
    HANDLE mmcss = ::AvSetMmThreadCharacteristicsW(L"Pro Audio", &task);
    if (!mmcss)
        ::SetThreadPriority(::GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);

    if (!s.devices && SUCCEEDED(com)) {
        s.ownDevices = MakeWasapiDevices();
        s.devices = s.ownDevices.get();
    }
    if (s.devices)
        s.Run();
    ::SetEvent(s.triedEvent);  // without COM nothing was tried

    s.port.reset();
    s.ownDevices.reset();
    if (mmcss)
        ::AvRevertMmThreadCharacteristics(mmcss);
    if (SUCCEEDED(com))
        ::CoUninitialize();
    return 0;
}

void Destroy(Stream* s)
{
    if (s->thread)
        ::CloseHandle(s->thread);
    if (s->triedEvent)
        ::CloseHandle(s->triedEvent);
    delete s;
}

}  // namespace

bool OpenMarkerStream(const void* const* images, int count, TickView& tick, AudioDevices* devices)
{
    if (s_stream.load())
        return MarkerStreamLive();
    auto* s = new Stream;
    s->images.assign(images, images + std::max(0, std::min(count, kSoundCount)));
    s->tick = &tick;
    s->devices = devices;
    s->triedEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (s->triedEvent)
        s->thread = ::CreateThread(nullptr, 0, RenderThread, s, 0, nullptr);
    if (!s->thread) {
        Destroy(s);
        return false;
    }
    s_stream.store(s, std::memory_order_release);
    ::WaitForSingleObject(s->triedEvent, kWaitMs);
    return MarkerStreamLive();
}

bool MarkerStreamLive()
{
    const Stream* s = s_stream.load(std::memory_order_acquire);
    return s && s->live.load(std::memory_order_acquire) &&
           CounterNow() - s->heartbeat.load(std::memory_order_acquire) < kStaleTicks;
}

void PostMarkerStream(SoundId id)
{
    Stream* s = s_stream.load(std::memory_order_acquire);
    if (!s)
        return;
    if (MarkerOutput* o = s->output.load(std::memory_order_acquire))
        o->Post(id, ReadClockPair());
}

void ReopenMarkerStream()
{
    if (Stream* s = s_stream.load(std::memory_order_acquire))
        s->reopen = true;
}

void CountFallbackMarker()
{
    ++s_fallbackMarkers;
}

MarkerStreamStats ReadMarkerStreamStats()
{
    MarkerStreamStats out{};
    out.size = sizeof out;
    out.fallbackMarkers = s_fallbackMarkers;
    const Stream* s = s_stream.load(std::memory_order_acquire);
    if (!s)
        return out;
    out.streaming = MarkerStreamLive() ? 1 : 0;
    out.rate = s->rate;
    out.channels = s->channels;
    out.periodFrames = s->periodFrames;
    out.bufferFrames = s->bufferFrames;
    out.leadMs = s->leadMs;
    out.passes = s->passes;
    out.placed = s->placed;
    out.confirmed = s->confirmed;
    out.corrected = s->corrected;
    out.lateStarts = s->late;
    out.resyncs = s->resyncs;
    out.resyncMaxUs = s->resyncMaxUs;
    out.startBoundUs = s->startBoundUs;
    out.driftPpb = s->driftPpb;
    out.minQueuedFrames = s->minQueued == INT_MAX ? -1 : s->minQueued.load();
    out.emptyPasses = s->emptyPasses;
    out.restarts = s->restarts;
    out.startCallUs = s->startCallUs;
    out.reopens = s->reopens;
    out.losses = s->losses;
    out.failedOpens = s->failedOpens;
    return out;
}

extern "C" __declspec(dllexport) void __stdcall TkrReadOutputStats(MarkerStreamStats* out)
{
    if (out)
        *out = ReadMarkerStreamStats();
}

void CloseMarkerStream()
{
    Stream* s = s_stream.exchange(nullptr, std::memory_order_acq_rel);
    if (!s)
        return;
    s->quit.store(true, std::memory_order_release);
    // A thread held inside a device call keeps the stream; the process's
    // exit ends both.
    if (::WaitForSingleObject(s->thread, kWaitMs) == WAIT_OBJECT_0)
        Destroy(s);
}
