#include "engine/stream_win32.h"

#include "engine/marker_output.h"

#include <windows.h>
#include <audioclient.h>
#include <avrt.h>
#include <mmdeviceapi.h>
#include <mmreg.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

namespace {

template <class T>
void Release(T*& p)
{
    if (p) p->Release();
    p = nullptr;
}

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
    return static_cast<int64_t>(static_cast<double>(c.QuadPart) * kTicksPerSecond / static_cast<double>(frequency));
}

// The local clock and the counter, read as close together as the thread
// lets us: a bracket of counter readings around the clock's, tried again
// (three times at most) when the thread was held up inside it. Read afresh
// at every use, so a step of the clock moves the next edge at once.
ClockPair ReadClockPair()
{
    constexpr int64_t kTight = 200;   // 20 us
    FILETIME best{};
    int64_t bestAt = 0, bestWidth = INT64_MAX;
    for (int i = 0; i < 3 && bestWidth > kTight; ++i) {
        const int64_t before = CounterNow();
        FILETIME ft;
        ::GetSystemTimePreciseAsFileTime(&ft);
        const int64_t after = CounterNow();
        if (after - before < bestWidth) {
            bestWidth = after - before;
            bestAt = before + (after - before) / 2;
            best = ft;
        }
    }
    FILETIME local;
    if (!::FileTimeToLocalFileTime(&best, &local)) local = best;
    return ClockPair{static_cast<int64_t>(static_cast<uint64_t>(local.dwHighDateTime) << 32 | local.dwLowDateTime), bestAt};
}

enum class Sample { Float32, Int16 };

std::optional<Sample> SampleOf(const WAVEFORMATEX& f)
{
    WORD tag = f.wFormatTag;
    if (tag == WAVE_FORMAT_EXTENSIBLE && f.cbSize >= 22)
        tag = static_cast<WORD>(reinterpret_cast<const WAVEFORMATEXTENSIBLE&>(f).SubFormat.Data1);
    if (tag == WAVE_FORMAT_IEEE_FLOAT && f.wBitsPerSample == 32) return Sample::Float32;
    if (tag == WAVE_FORMAT_PCM && f.wBitsPerSample == 16) return Sample::Int16;
    return std::nullopt;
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

struct Stream {
    const void* const* images = nullptr;
    int imageCount = 0;
    TickView* tick = nullptr;

    HANDLE thread = nullptr;
    HANDLE openedEvent = nullptr;
    std::atomic<bool> opened{false};
    std::atomic<bool> quit{false};

    IMMDeviceEnumerator* enumerator = nullptr;
    IMMDevice* device = nullptr;
    IAudioClient* client = nullptr;
    IAudioRenderClient* render = nullptr;
    IAudioClock* clock = nullptr;
    UINT64 clockFrequency = 0;
    UINT32 bufferFrames = 0;
    int channels = 0;
    Sample sample = Sample::Float32;
    std::unique_ptr<MarkerOutput> output;
    std::vector<float> mono;
    int64_t written = 0;        // frames handed to the stream
    int wakeMinMs = 1, wakeMaxMs = 1;
    uint32_t aheadFrames = 0;   // how far past this pass's frames a marker is decided
    int64_t startedAt = 0;
    uint32_t jitter = 12345;
    int resyncsBefore = 0;      // counted by the clocks of earlier starts

    // For ReadMarkerStreamStats: written by the render thread only.
    std::atomic<int> rate{0}, periodFrames{0}, leadMs{0}, passes{0}, placed{0}, confirmed{0}, corrected{0},
        late{0}, resyncs{0}, restarts{0}, startCallUs{0}, resyncMaxUs{0}, startBoundUs{0}, driftPpb{0}, minQueued{INT_MAX}, emptyPasses{0};

    bool Open();
    bool StartClient();
    void Restart();
    void Loop();
    void Pass();
    int NextWakeMs();
    void CloseClient();
};

std::atomic<Stream*> s_stream{nullptr};   // set while open; the tick posts to it

bool Stream::Open()
{
    if (FAILED(::CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                                  __uuidof(IMMDeviceEnumerator), reinterpret_cast<void**>(&enumerator))))
        return false;
    if (FAILED(enumerator->GetDefaultAudioEndpoint(eRender, eConsole, &device))) return false;
    if (FAILED(device->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, reinterpret_cast<void**>(&client))))
        return false;

    WAVEFORMATEX* format = nullptr;
    if (FAILED(client->GetMixFormat(&format))) return false;
    const std::optional<Sample> kind = SampleOf(*format);
    REFERENCE_TIME defaultPeriod = 0, minPeriod = 0;
    bool ok = kind && format->nChannels > 0 && SUCCEEDED(client->GetDevicePeriod(&defaultPeriod, &minPeriod));
    const REFERENCE_TIME ms = kTicksPerSecond / 1000;
    const REFERENCE_TIME want = std::clamp<REFERENCE_TIME>(kBufferPeriods * defaultPeriod, kBufferMinMs * ms, kBufferMaxMs * ms);
    // Flags 0: a polled stream, no event handle.
    ok = ok && SUCCEEDED(client->Initialize(AUDCLNT_SHAREMODE_SHARED, 0, want, 0, format, nullptr));
    if (ok) {
        sample = *kind;
        channels = format->nChannels;
        rate = static_cast<int>(format->nSamplesPerSec);
        periodFrames = static_cast<int>(defaultPeriod * format->nSamplesPerSec / kTicksPerSecond);
    }
    ::CoTaskMemFree(format);
    if (!ok) return false;

    if (FAILED(client->GetBufferSize(&bufferFrames)) || bufferFrames == 0 ||
        FAILED(client->GetService(__uuidof(IAudioRenderClient), reinterpret_cast<void**>(&render))) ||
        FAILED(client->GetService(__uuidof(IAudioClock), reinterpret_cast<void**>(&clock))) ||
        FAILED(clock->GetFrequency(&clockFrequency)) || clockFrequency == 0)
        return false;

    // Wake every four to six periods, at varied intervals, and over three
    // times a buffer: the position's steps are then read at every phase, so
    // its lower envelope is tight, and the buffer stays full. A wake costs
    // this thread some 80 us under Wine (the sleep itself), so no more often.
    const int bufferMs = static_cast<int>(int64_t{bufferFrames} * 1000 / rate);
    const int periodMs = std::max(1, static_cast<int>(defaultPeriod / ms));
    wakeMinMs = std::max(1, std::min(periodMs * 4, bufferMs / 5));
    wakeMaxMs = std::max(wakeMinMs, std::min(periodMs * 6, bufferMs * 3 / 10));
    aheadFrames = static_cast<uint32_t>(int64_t{wakeMaxMs + 10} * rate / 1000);
    leadMs = bufferMs + wakeMaxMs + 10;

    output = std::make_unique<MarkerOutput>(rate.load());
    for (int i = 0; i < imageCount; ++i) output->AddSound(static_cast<SoundId>(i + 1), images[i]);
    mono.resize(bufferFrames);

    return StartClient();
}

bool Stream::StartClient()
{
    startedAt = 0;
    Pass();   // silence to begin with: the whole buffer
    const int64_t beforeStart = CounterNow();
    if (FAILED(client->Start())) return false;
    startedAt = CounterNow();
    output->Clock().StartBound(beforeStart, startedAt);
    startCallUs = static_cast<int>((startedAt - beforeStart) / 10);
    return true;
}

// The position moved far off the clock (under Wine a step of the system
// clock does this: Wine's sleeps follow that clock, its writer runs ahead or
// stalls and its count no longer says what plays). What was written is
// dropped and the stream starts from frame 0, anchored as at the start.
void Stream::Restart()
{
    ++restarts;
    resyncsBefore += output->Clock().Resyncs();
    client->Stop();
    client->Reset();
    written = 0;
    output->Restart();
    StartClient();
}

int Stream::NextWakeMs()
{
    jitter = jitter * 1103515245u + 12345u;
    return wakeMinMs + static_cast<int>((jitter >> 16) % static_cast<uint32_t>(wakeMaxMs - wakeMinMs + 1));
}

void Stream::Pass()
{
    ++passes;
    UINT64 position = 0, positionAt = 0;
    if (startedAt && SUCCEEDED(clock->GetPosition(&position, &positionAt))) {
        DeviceClock& dc = output->Clock();
        const int before = dc.Reanchors();
        dc.Observe(static_cast<int64_t>(positionAt), static_cast<double>(position) / static_cast<double>(clockFrequency));
        if (dc.Reanchors() != before) {
            Restart();
            return;
        }
    }

    UINT32 padding = 0;
    if (FAILED(client->GetCurrentPadding(&padding))) return;
    if (startedAt && CounterNow() - startedAt > kTicksPerSecond) {
        if (static_cast<int>(padding) < minQueued) minQueued = static_cast<int>(padding);
        if (padding == 0) ++emptyPasses;
    }
    const UINT32 count = bufferFrames - padding;
    BYTE* data = nullptr;
    if (count > 0 && FAILED(render->GetBuffer(count, &data))) return;
    output->Fill(written, data ? count : 0, mono.data(), ReadClockPair(), *tick, aheadFrames);
    if (data) {
        for (UINT32 i = 0; i < count; ++i) {
            const float v = mono[i];
            for (int c = 0; c < channels; ++c) {
                if (sample == Sample::Float32)
                    reinterpret_cast<float*>(data)[i * channels + c] = v;
                else
                    reinterpret_cast<int16_t*>(data)[i * channels + c] =
                        static_cast<int16_t>(v >= 1.0f ? 32767 : v <= -1.0f ? -32768 : v * 32768.0f);
            }
        }
        render->ReleaseBuffer(count, 0);
        written += count;
    }

    const MarkerCounts n = output->Counts();
    placed = n.placed;
    confirmed = n.confirmed;
    corrected = n.corrected;
    late = n.late;
    const DeviceClock& dc = output->Clock();
    resyncs = resyncsBefore + dc.Resyncs();
    resyncMaxUs = static_cast<int>(dc.LargestResync() / 10);
    startBoundUs = static_cast<int>(dc.StartShift() / 10);
    driftPpb = static_cast<int>(dc.DriftPpb());
}

void Stream::Loop()
{
    // The steady loop only sleeps, reads the device and writes to it: no
    // waits on events, nothing that needs the wineserver under Wine.
    while (!quit.load(std::memory_order_acquire)) {
        const bool dense = CounterNow() - startedAt < int64_t{kDenseMs} * kTicksPerSecond / 1000;   // after each Start
        ::Sleep(dense ? 1 : static_cast<DWORD>(NextWakeMs()));
        if (quit.load(std::memory_order_acquire)) break;
        Pass();
    }
    // Reset drops what the buffer still holds: silence at once.
    client->Stop();
    client->Reset();
}

void Stream::CloseClient()
{
    Release(clock);
    Release(render);
    Release(client);
    Release(device);
    Release(enumerator);
}

DWORD WINAPI RenderThread(void* arg)
{
    auto& s = *static_cast<Stream*>(arg);
    const HRESULT com = ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    DWORD task = 0;
    HANDLE mmcss = ::AvSetMmThreadCharacteristicsW(L"Pro Audio", &task);
    if (!mmcss) ::SetThreadPriority(::GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);

    s.opened = SUCCEEDED(com) && s.Open();
    ::SetEvent(s.openedEvent);
    if (s.opened) s.Loop();

    s.CloseClient();
    if (mmcss) ::AvRevertMmThreadCharacteristics(mmcss);
    if (SUCCEEDED(com)) ::CoUninitialize();
    return 0;
}

void Destroy(Stream* s)
{
    if (s->thread) ::CloseHandle(s->thread);
    if (s->openedEvent) ::CloseHandle(s->openedEvent);
    delete s;
}

}  // namespace

bool OpenMarkerStream(const void* const* images, int count, TickView& tick)
{
    if (s_stream.load()) return true;
    auto* s = new Stream;
    s->images = images;
    s->imageCount = std::min(count, kSoundCount);
    s->tick = &tick;
    s->openedEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (s->openedEvent) s->thread = ::CreateThread(nullptr, 0, RenderThread, s, 0, nullptr);
    if (s->thread) ::WaitForSingleObject(s->openedEvent, INFINITE);
    if (!s->thread || !s->opened) {
        if (s->thread) ::WaitForSingleObject(s->thread, INFINITE);
        Destroy(s);
        return false;
    }
    s_stream.store(s, std::memory_order_release);
    return true;
}

void PostMarkerStream(const void* image)
{
    Stream* s = s_stream.load(std::memory_order_acquire);
    if (s) s->output->Post(image, ReadClockPair());
}

MarkerStreamStats ReadMarkerStreamStats()
{
    MarkerStreamStats out{};
    out.size = sizeof out;
    const Stream* s = s_stream.load(std::memory_order_acquire);
    if (!s) return out;
    out.streaming = 1;
    out.rate = s->rate;
    out.channels = s->channels;
    out.periodFrames = s->periodFrames;
    out.bufferFrames = static_cast<int32_t>(s->bufferFrames);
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
    return out;
}

extern "C" __declspec(dllexport) void __stdcall TkrReadOutputStats(MarkerStreamStats* out)
{
    if (out) *out = ReadMarkerStreamStats();
}

void CloseMarkerStream()
{
    Stream* s = s_stream.exchange(nullptr, std::memory_order_acq_rel);
    if (!s) return;
    s->quit.store(true, std::memory_order_release);
    ::WaitForSingleObject(s->thread, INFINITE);
    Destroy(s);
}
