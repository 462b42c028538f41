#include "engine/stream_win32.h"

#include "engine/stream_render.h"

#include <windows.h>
#include <audioclient.h>
#include <avrt.h>
#include <mmdeviceapi.h>
#include <mmreg.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <memory>
#include <optional>
#include <vector>

namespace {

// Edge to the marker's first frame on the stream's play clock. It must cover
// the frames already written ahead of that clock when a request is taken
// (Wine's shared stream: a 30 ms buffer kept full, 10 ms a period; measured
// 30-31 ms from the edge with the request 1 ms after it) plus the tick's own
// lateness; then every marker, the first after silence included, lands on
// its frame and none is started late.
constexpr int kLatencyMs = 35;

template <class T>
void Release(T*& p)
{
    if (p) p->Release();
    p = nullptr;
}

int64_t SystemNow()
{
    FILETIME ft;
    ::GetSystemTimePreciseAsFileTime(&ft);
    return static_cast<int64_t>(static_cast<uint64_t>(ft.dwHighDateTime) << 32 | ft.dwLowDateTime);
}

// QueryPerformanceCounter in 100 ns units, the scale IAudioClock reports in.
int64_t QpcNow()
{
    LARGE_INTEGER c, f;
    ::QueryPerformanceCounter(&c);
    ::QueryPerformanceFrequency(&f);
    return static_cast<int64_t>(static_cast<double>(c.QuadPart) * kTicksPerSecond / f.QuadPart);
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

struct Stream {
    const void* const* images = nullptr;
    int imageCount = 0;

    HANDLE thread = nullptr;
    HANDLE audioEvent = nullptr;     // the stream's period
    HANDLE requestEvent = nullptr;   // the tick posted
    HANDLE stopEvent = nullptr;
    HANDLE openedEvent = nullptr;
    std::atomic<bool> opened{false};

    IMMDeviceEnumerator* enumerator = nullptr;
    IMMDevice* device = nullptr;
    IAudioClient* client = nullptr;
    IAudioRenderClient* render = nullptr;
    IAudioClock* clock = nullptr;
    UINT64 clockFrequency = 0;
    UINT32 bufferFrames = 0;
    int channels = 0;
    Sample sample = Sample::Float32;
    std::unique_ptr<StreamRenderer> renderer;
    std::vector<float> mono;
    int64_t written = 0;   // frames handed to the stream
    bool closed = false;

    std::atomic<int> rate{0}, periodFrames{0}, lateStarts{0}, clockSteps{0}, maxLead{0}, minSlack{INT_MAX}, mappedUs{0}, readingUs{0};
    int64_t openedAt = 0;

    bool Open();
    void Loop();
    void Write();
    void ReadClock();
    void CloseClient();
};

Stream* s_stream = nullptr;   // set while open; the tick posts to it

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
    // As short a buffer as the device allows (its minimum period; Wine makes
    // it three of its 10 ms periods, the event comes each period): frames
    // written ahead are latency every marker must wait out.
    ok = ok && SUCCEEDED(client->Initialize(AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_EVENTCALLBACK,
                                            minPeriod, 0, format, nullptr));
    if (ok) {
        sample = *kind;
        channels = format->nChannels;
        rate = static_cast<int>(format->nSamplesPerSec);
        periodFrames = static_cast<int>(defaultPeriod * format->nSamplesPerSec / kTicksPerSecond);
    }
    ::CoTaskMemFree(format);
    if (!ok) return false;

    if (FAILED(client->SetEventHandle(audioEvent)) || FAILED(client->GetBufferSize(&bufferFrames)) ||
        FAILED(client->GetService(__uuidof(IAudioRenderClient), reinterpret_cast<void**>(&render))) ||
        FAILED(client->GetService(__uuidof(IAudioClock), reinterpret_cast<void**>(&clock))) ||
        FAILED(clock->GetFrequency(&clockFrequency)) || clockFrequency == 0)
        return false;

    renderer = std::make_unique<StreamRenderer>(rate.load(), int64_t{kLatencyMs} * kTicksPerSecond / 1000);
    for (int i = 0; i < imageCount; ++i) renderer->AddImage(images[i]);
    mono.resize(bufferFrames);

    Write();   // silence to begin with, so the first period is no underrun
    return SUCCEEDED(client->Start());
}

void Stream::ReadClock()
{
    UINT64 position = 0, qpcAt = 0;
    if (FAILED(clock->GetPosition(&position, &qpcAt))) return;
    // Both clocks read together convert the position's QPC time to system time.
    const int64_t sys = SystemNow(), qpc = QpcNow();
    const int64_t at = sys - (qpc - static_cast<int64_t>(qpcAt));
    const auto frame = static_cast<int64_t>(static_cast<double>(position) * rate.load() / static_cast<double>(clockFrequency));
    renderer->Observe(at, frame);
    const double usPerFrame = 1e6 / rate.load();
    if (!openedAt) openedAt = at;
    readingUs = static_cast<int>((at - openedAt) / 10 - frame * usPerFrame);
    mappedUs = static_cast<int>((sys - openedAt) / 10 - renderer->FrameAt(sys) * usPerFrame);
    const int64_t lead = written - renderer->FrameAt(sys);
    if (lead > maxLead) maxLead = static_cast<int>(lead);
}

void Stream::Write()
{
    UINT32 padding = 0;
    if (FAILED(client->GetCurrentPadding(&padding))) return;
    const UINT32 count = bufferFrames - padding;
    if (count == 0) return;
    BYTE* data = nullptr;
    if (FAILED(render->GetBuffer(count, &data))) return;
    renderer->Fill(written, count, mono.data());
    for (UINT32 i = 0; i < count; ++i) {
        for (int c = 0; c < channels; ++c) {
            const float v = mono[i];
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

void Stream::Loop()
{
    const HANDLE waits[] = {stopEvent, requestEvent, audioEvent};
    for (;;) {
        const DWORD w = ::WaitForMultipleObjects(3, waits, FALSE, 200);
        if (w == WAIT_OBJECT_0) break;
        if (w == WAIT_OBJECT_0 + 1) {
            // Take the request now rather than at the next period: its frame
            // need only lie beyond what is already written.
            renderer->Fill(written, 0, nullptr);
            minSlack = static_cast<int>(std::min<int64_t>(renderer->MinSlack(), INT_MAX));
            lateStarts = renderer->LateStarts();
            continue;
        }
        ReadClock();
        Write();
        lateStarts = renderer->LateStarts();
        clockSteps = renderer->ClockSteps();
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

void CloseHandles(Stream& s)
{
    for (HANDLE* h : {&s.thread, &s.audioEvent, &s.requestEvent, &s.stopEvent, &s.openedEvent})
        if (*h) {
            ::CloseHandle(*h);
            *h = nullptr;
        }
}

}  // namespace

bool OpenMarkerStream(const void* const* images, int count)
{
    if (s_stream) return true;
    auto* s = new Stream;
    s->images = images;
    s->imageCount = count;
    s->audioEvent = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
    s->requestEvent = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
    s->stopEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    s->openedEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (s->audioEvent && s->requestEvent && s->stopEvent && s->openedEvent)
        s->thread = ::CreateThread(nullptr, 0, RenderThread, s, 0, nullptr);
    if (s->thread) ::WaitForSingleObject(s->openedEvent, INFINITE);
    if (!s->thread || !s->opened) {
        if (s->thread) ::WaitForSingleObject(s->thread, INFINITE);
        CloseHandles(*s);
        delete s;
        return false;
    }
    s_stream = s;
    return true;
}

void PostMarkerStream(const void* image)
{
    Stream* s = s_stream;
    if (!s || s->closed) return;
    s->renderer->Post(image, SystemNow());
    ::SetEvent(s->requestEvent);
}

MarkerStreamStats ReadMarkerStreamStats()
{
    const Stream* s = s_stream;
    if (!s) return {};
    const int rate = s->rate;
    return MarkerStreamStats{rate, s->channels, s->periodFrames, static_cast<int>(s->bufferFrames), kLatencyMs,
                             s->lateStarts, s->clockSteps, s->maxLead, s->minSlack, s->mappedUs, s->readingUs};
}

void CloseMarkerStream()
{
    Stream* s = s_stream;
    if (!s || s->closed) return;
    s->closed = true;
    ::SetEvent(s->stopEvent);
    ::WaitForSingleObject(s->thread, INFINITE);
    // The stream object stays: a request that came later finds no render
    // thread and is silence, as after any stop.
    CloseHandles(*s);
}
