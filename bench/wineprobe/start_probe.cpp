// start_probe: where frame 0 of a polled shared-mode stream plays, against
// what the program can see: Start's call, Start's return and the position's
// first steps. Opens the default render endpoint as TKR does (mix format,
// 200 ms buffer, no event, the buffer filled with silence before Start),
// takes frame 0 to play at Start's call and writes a given tick at every
// second edge from there; after --seconds it stops, resets and starts the
// same stream again (a restart, as after a lost clock), --starts times in
// all. With --monitor it also captures the endpoint named "Monitor of ..."
// and notes where each tick arrives there.
//
//   start_probe --tick FILE --rate R [--seconds S] [--starts N] [--monitor]
//
// FILE: the tick as raw float32 mono samples at R frames per second (the mix
// rate; the probe refuses another). One line per fact on stdout, times in
// 100 ns units of QueryPerformanceCounter unless named otherwise:
//   F rate channels period_frames buffer_frames position_frequency float
//   C qpc system_100ns          a clock pair (the system time as FILETIME)
//   S k before after            Start's call for start k
//   P k before after pos devqpc a position reading: the first ones and each
//                               one whose position differs from the last
//   K k edge frame              tick for the UTC second `edge` at stream frame
//   M k devpos qpcpos frames flags  a captured packet of the monitor
//   T k frame                   a tick's first loud sample in the monitor
//   R before after              the monitor's Start call
//   E message                   a failure
#include <windows.h>
#include <initguid.h>
#include <audioclient.h>
#include <functiondiscoverykeys_devpkey.h>
#include <mmdeviceapi.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <vector>

namespace {

int64_t Qpc()
{
    static const double scale = [] {
        LARGE_INTEGER f;
        ::QueryPerformanceFrequency(&f);
        return 1e7 / static_cast<double>(f.QuadPart);
    }();
    LARGE_INTEGER c;
    ::QueryPerformanceCounter(&c);
    return static_cast<int64_t>(static_cast<double>(c.QuadPart) * scale);
}

int64_t SystemNow()
{
    FILETIME ft;
    ::GetSystemTimePreciseAsFileTime(&ft);
    return static_cast<int64_t>((static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
}

constexpr int64_t kEpoch = 116444736000000000LL;  // 1970 as FILETIME

// The system time and the counter read together (the tightest of three).
struct Pair {
    int64_t qpc, sys;
};
Pair ReadPair()
{
    Pair best{};
    int64_t width = INT64_MAX;
    for (int i = 0; i < 3; ++i) {
        const int64_t a = Qpc();
        const int64_t s = SystemNow();
        const int64_t b = Qpc();
        if (b - a < width) {
            width = b - a;
            best = {a + (b - a) / 2, s};
        }
    }
    std::printf("C %lld %lld\n", static_cast<long long>(best.qpc), static_cast<long long>(best.sys));
    return best;
}

template <typename T>
void Release(T*& p)
{
    if (p)
        p->Release();
    p = nullptr;
}

bool Fail(const char* what, HRESULT hr)
{
    std::printf("E %s 0x%08lx\n", what, static_cast<unsigned long>(hr));
    std::fflush(stdout);
    return false;
}

struct Monitor {
    IAudioClient* client = nullptr;
    IAudioCaptureClient* capture = nullptr;
    int channels = 0;
    bool isFloat = false;
    int64_t quietFrames = 0;  // frames below the threshold since the last loud one
    int rate = 0;

    bool Open(IMMDeviceEnumerator* en)
    {
        IMMDeviceCollection* all = nullptr;
        if (FAILED(en->EnumAudioEndpoints(eCapture, DEVICE_STATE_ACTIVE, &all)))
            return Fail("EnumAudioEndpoints", E_FAIL);
        UINT n = 0;
        all->GetCount(&n);
        IMMDevice* found = nullptr;
        for (UINT i = 0; i < n; ++i) {
            IMMDevice* d = nullptr;
            IPropertyStore* props = nullptr;
            PROPVARIANT name;
            PropVariantInit(&name);
            if (SUCCEEDED(all->Item(i, &d)) && SUCCEEDED(d->OpenPropertyStore(STGM_READ, &props)) &&
                SUCCEEDED(props->GetValue(PKEY_Device_FriendlyName, &name)) && name.vt == VT_LPWSTR) {
                std::printf("D capture endpoint %u: %ls\n", i, name.pwszVal);
                if (!found && std::wcsncmp(name.pwszVal, L"Monitor of", 10) == 0) {
                    found = d;
                    d = nullptr;
                }
            }
            PropVariantClear(&name);
            Release(props);
            Release(d);
        }
        Release(all);
        if (!found)
            return Fail("no capture endpoint named Monitor of", E_FAIL);
        HRESULT hr =
            found->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, reinterpret_cast<void**>(&client));
        Release(found);
        if (FAILED(hr))
            return Fail("monitor Activate", hr);
        WAVEFORMATEX* f = nullptr;
        if (FAILED(hr = client->GetMixFormat(&f)))
            return Fail("monitor GetMixFormat", hr);
        channels = f->nChannels;
        rate = static_cast<int>(f->nSamplesPerSec);
        isFloat = f->wBitsPerSample == 32;
        hr = client->Initialize(AUDCLNT_SHAREMODE_SHARED, 0, 2000000, 0, f, nullptr);
        ::CoTaskMemFree(f);
        if (FAILED(hr))
            return Fail("monitor Initialize", hr);
        if (FAILED(hr =
                       client->GetService(__uuidof(IAudioCaptureClient), reinterpret_cast<void**>(&capture))))
            return Fail("monitor GetService", hr);
        // Its Start's call too: whether the capture's frame 0 keeps to it as
        // the render stream's does.
        ReadPair();
        const int64_t before = Qpc();
        hr = client->Start();
        const int64_t after = Qpc();
        if (FAILED(hr))
            return Fail("monitor Start", hr);
        std::printf("R %lld %lld\n", static_cast<long long>(before), static_cast<long long>(after));
        return true;
    }

    void Drain(int k)
    {
        for (;;) {
            BYTE* data = nullptr;
            UINT32 frames = 0;
            DWORD flags = 0;
            UINT64 devpos = 0, qpcpos = 0;
            if (capture->GetBuffer(&data, &frames, &flags, &devpos, &qpcpos) != S_OK)
                return;
            std::printf("M %d %llu %llu %u %lu\n", k, devpos, qpcpos, frames, flags);
            for (UINT32 i = 0; i < frames; ++i) {
                const float v = isFloat ? reinterpret_cast<const float*>(data)[i * channels]
                                        : reinterpret_cast<const int16_t*>(data)[i * channels] / 32768.0f;
                if (std::fabs(v) > 0.05f) {
                    if (quietFrames > rate / 20)  // after 50 ms of quiet: a tick begins
                        std::printf("T %d %llu\n", k, devpos + i);
                    quietFrames = 0;
                } else {
                    ++quietFrames;
                }
            }
            capture->ReleaseBuffer(frames);
        }
    }

    void Close()
    {
        if (client)
            client->Stop();
        Release(capture);
        Release(client);
    }
};

}  // namespace

int main(int argc, char** argv)
{
    const char* tickPath = nullptr;
    int rate = 0, starts = 3;
    double seconds = 20.0;
    bool monitor = false;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--tick") && i + 1 < argc)
            tickPath = argv[++i];
        else if (!std::strcmp(argv[i], "--rate") && i + 1 < argc)
            rate = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--seconds") && i + 1 < argc)
            seconds = std::atof(argv[++i]);
        else if (!std::strcmp(argv[i], "--starts") && i + 1 < argc)
            starts = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--monitor"))
            monitor = true;
    }
    std::vector<float> tick;
    if (FILE* f = tickPath ? std::fopen(tickPath, "rb") : nullptr) {
        float v;
        while (std::fread(&v, sizeof v, 1, f) == 1)
            tick.push_back(v);
        std::fclose(f);
    }
    if (tick.empty() || rate <= 0)
        return Fail("usage: --tick FILE --rate R", E_INVALIDARG), 2;
    ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    ::SetThreadPriority(::GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);

    IMMDeviceEnumerator* en = nullptr;
    IMMDevice* dev = nullptr;
    IAudioClient* client = nullptr;
    IAudioRenderClient* render = nullptr;
    IAudioClock* clock = nullptr;
    HRESULT hr;
    if (FAILED(hr = ::CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                                       __uuidof(IMMDeviceEnumerator), reinterpret_cast<void**>(&en))) ||
        FAILED(hr = en->GetDefaultAudioEndpoint(eRender, eConsole, &dev)) ||
        FAILED(hr = dev->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr,
                                  reinterpret_cast<void**>(&client))))
        return Fail("open", hr), 1;
    WAVEFORMATEX* fmt = nullptr;
    REFERENCE_TIME period = 0, minPeriod = 0;
    if (FAILED(hr = client->GetMixFormat(&fmt)) || FAILED(hr = client->GetDevicePeriod(&period, &minPeriod)))
        return Fail("format", hr), 1;
    const int channels = fmt->nChannels;
    const bool isFloat = fmt->wBitsPerSample == 32;
    if (static_cast<int>(fmt->nSamplesPerSec) != rate)
        return Fail("the mix rate is not --rate", static_cast<HRESULT>(fmt->nSamplesPerSec)), 1;
    hr = client->Initialize(AUDCLNT_SHAREMODE_SHARED, 0, 20 * period, 0, fmt, nullptr);
    ::CoTaskMemFree(fmt);
    UINT32 buffer = 0;
    UINT64 freq = 0;
    if (FAILED(hr) || FAILED(hr = client->GetBufferSize(&buffer)) ||
        FAILED(hr = client->GetService(__uuidof(IAudioRenderClient), reinterpret_cast<void**>(&render))) ||
        FAILED(hr = client->GetService(__uuidof(IAudioClock), reinterpret_cast<void**>(&clock))) ||
        FAILED(hr = clock->GetFrequency(&freq)))
        return Fail("initialize", hr), 1;
    std::printf("F %d %d %lld %u %llu %d\n", rate, channels, static_cast<long long>(period * rate / 10000000),
                buffer, freq, isFloat ? 1 : 0);
    Monitor mon;
    if (monitor && !mon.Open(en))
        mon.Close(), monitor = false;

    std::vector<BYTE> frameBuf;
    for (int k = 0; k < starts; ++k) {
        // Begin between two edges (as a restart at a quiet moment would).
        while ((SystemNow() / 10000) % 1000 < 400 || (SystemNow() / 10000) % 1000 > 600) {
            // The monitor read on meanwhile: Wine drops what is not read within its buffer.
            if (monitor)
                mon.Drain(k);
            ::Sleep(5);
        }
        if (k) {
            client->Stop();
            client->Reset();
            if (const char* settle = std::getenv("START_PROBE_SETTLE_MS"))
                ::Sleep(static_cast<DWORD>(std::atoi(settle)));
        }
        BYTE* data = nullptr;
        if (FAILED(hr = render->GetBuffer(buffer, &data)) ||
            FAILED(hr = render->ReleaseBuffer(buffer, AUDCLNT_BUFFERFLAGS_SILENT)))
            return Fail("prefill", hr), 1;
        uint64_t written = buffer;
        const Pair pair = ReadPair();
        const int64_t before = Qpc();
        hr = client->Start();
        const int64_t after = Qpc();
        if (FAILED(hr))
            return Fail("Start", hr), 1;
        std::printf("S %d %lld %lld\n", k, static_cast<long long>(before), static_cast<long long>(after));
        // Frame 0 at Start's call, in system time (100 ns since 1970).
        const double zeroSys =
            static_cast<double>(pair.sys - kEpoch) + static_cast<double>(before - pair.qpc);
        auto frameOf = [&](int64_t edge) { return std::llround((edge * 1e7 - zeroSys) * rate / 1e7); };
        int64_t nextEdge = static_cast<int64_t>(std::ceil(zeroSys / 1e7 + 0.3));
        UINT64 lastPos = UINT64_MAX, prevPos = 0, prevQpc = 0;
        int64_t prevB = 0, prevA = 0;
        int dense = 0;
        const int64_t endAt = after + static_cast<int64_t>(seconds * 1e7);
        while (Qpc() < endAt) {
            const int64_t b = Qpc();
            UINT64 pos = 0, devqpc = 0;
            clock->GetPosition(&pos, &devqpc);
            const int64_t a = Qpc();
            // Every reading of the first 50, then each change (with the one before it).
            if (dense < 50 || pos != lastPos) {
                if (dense >= 50 && lastPos != UINT64_MAX)
                    std::printf("P %d %lld %lld %llu %llu\n", k, static_cast<long long>(prevB),
                                static_cast<long long>(prevA), prevPos, prevQpc);
                std::printf("P %d %lld %lld %llu %llu\n", k, static_cast<long long>(b),
                            static_cast<long long>(a), pos, devqpc);
                ++dense;
            }
            prevPos = pos, prevQpc = devqpc, prevB = b, prevA = a;
            lastPos = pos;
            UINT32 padding = 0;
            if (FAILED(hr = client->GetCurrentPadding(&padding)))
                return Fail("GetCurrentPadding", hr), 1;
            const UINT32 n = buffer - padding;
            if (n) {
                if (FAILED(hr = render->GetBuffer(n, &data)))
                    return Fail("GetBuffer", hr), 1;
                const size_t bytes = static_cast<size_t>(n) * channels * (isFloat ? 4 : 2);
                std::memset(data, 0, bytes);
                // Ticks overlapping [written, written + n).
                for (int64_t e = nextEdge - 1;; ++e) {
                    const int64_t f0 = frameOf(e);
                    if (f0 >= static_cast<int64_t>(written + n))
                        break;
                    if (f0 + static_cast<int64_t>(tick.size()) <= static_cast<int64_t>(written))
                        continue;
                    if (e >= nextEdge) {
                        std::printf("K %d %lld %lld\n", k, static_cast<long long>(e),
                                    static_cast<long long>(f0));
                        nextEdge = e + 1;
                    }
                    for (int64_t f = std::max<int64_t>(f0, written);
                         f < std::min<int64_t>(f0 + tick.size(), written + n); ++f) {
                        const float v = tick[f - f0];
                        for (int c = 0; c < channels; ++c) {
                            const size_t at = static_cast<size_t>(f - written) * channels + c;
                            if (isFloat)
                                reinterpret_cast<float*>(data)[at] = v;
                            else
                                reinterpret_cast<int16_t*>(data)[at] = static_cast<int16_t>(v * 32767.0f);
                        }
                    }
                }
                if (FAILED(hr = render->ReleaseBuffer(n, 0)))
                    return Fail("ReleaseBuffer", hr), 1;
                written += n;
            }
            if (monitor)
                mon.Drain(k);
            // Dense readings around the start, then a pass every 2 ms.
            if (a - before > 4000000)
                ::Sleep(2);
        }
        ReadPair();
        std::fflush(stdout);
    }
    client->Stop();
    mon.Close();
    Release(clock);
    Release(render);
    Release(client);
    Release(dev);
    Release(en);
    ::CoUninitialize();
    return 0;
}
