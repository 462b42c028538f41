// audio_reopen_probe: keeps a shared-mode render stream open on the default
// device and fed with silence; when a call on it fails it releases
// everything and opens anew (a new device enumerator each time) every
// 500 ms. One JSON line per event on stdout, stamped with the system clock:
//
//   audio_reopen_probe [--seconds S]
//
// Tells whether a program that reopens its stream could be heard again
// under this Wine after the server restarted, or came up late.
#include <windows.h>
#include <initguid.h>
#include <audioclient.h>
#include <mmdeviceapi.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

double EpochSeconds()
{
    FILETIME ft;
    ::GetSystemTimePreciseAsFileTime(&ft);
    const ULONGLONG t = (static_cast<ULONGLONG>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    return static_cast<double>(t) / 1e7 - 11644473600.0;
}

void Say(const char* event, const char* step, HRESULT hr, long long a = -1, long long b = -1)
{
    std::printf(
        "{\"t\": %.3f, \"event\": \"%s\", \"step\": \"%s\", \"hr\": \"0x%08lx\", \"a\": %lld, \"b\": %lld}\n",
        EpochSeconds(), event, step, static_cast<unsigned long>(hr), a, b);
    std::fflush(stdout);
}

template <typename T>
void Release(T*& p)
{
    if (p)
        p->Release();
    p = nullptr;
}

struct Stream {
    IMMDeviceEnumerator* enumerator = nullptr;
    IMMDevice* device = nullptr;
    IAudioClient* client = nullptr;
    IAudioRenderClient* render = nullptr;
    IAudioClock* clock = nullptr;
    UINT32 frames = 0;

    void Close()
    {
        if (client)
            client->Stop();
        Release(clock);
        Release(render);
        Release(client);
        Release(device);
        Release(enumerator);
    }

    // S_OK, or the first failure and the call that gave it.
    HRESULT Open(const char** step)
    {
        HRESULT hr;
        *step = "CoCreateInstance";
        if (FAILED(hr = ::CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                                           __uuidof(IMMDeviceEnumerator),
                                           reinterpret_cast<void**>(&enumerator))))
            return hr;
        *step = "GetDefaultAudioEndpoint";
        if (FAILED(hr = enumerator->GetDefaultAudioEndpoint(eRender, eConsole, &device)))
            return hr;
        *step = "Activate";
        if (FAILED(hr = device->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr,
                                         reinterpret_cast<void**>(&client))))
            return hr;
        *step = "GetMixFormat";
        WAVEFORMATEX* format = nullptr;
        if (FAILED(hr = client->GetMixFormat(&format)))
            return hr;
        *step = "Initialize";
        hr = client->Initialize(AUDCLNT_SHAREMODE_SHARED, 0, 2000000, 0, format, nullptr);  // 200 ms
        ::CoTaskMemFree(format);
        if (FAILED(hr))
            return hr;
        *step = "GetBufferSize";
        if (FAILED(hr = client->GetBufferSize(&frames)))
            return hr;
        *step = "GetService";
        if (FAILED(hr =
                       client->GetService(__uuidof(IAudioRenderClient), reinterpret_cast<void**>(&render))) ||
            FAILED(hr = client->GetService(__uuidof(IAudioClock), reinterpret_cast<void**>(&clock))))
            return hr;
        *step = "Start";
        return client->Start();
    }

    // Tops the buffer up with silence; the first failing call, if any.
    HRESULT Feed(const char** step, UINT32* padding)
    {
        HRESULT hr;
        *step = "GetCurrentPadding";
        if (FAILED(hr = client->GetCurrentPadding(padding)))
            return hr;
        const UINT32 n = frames - *padding;
        if (n == 0)
            return S_OK;
        BYTE* data = nullptr;
        *step = "GetBuffer";
        if (FAILED(hr = render->GetBuffer(n, &data)))
            return hr;
        *step = "ReleaseBuffer";
        return render->ReleaseBuffer(n, AUDCLNT_BUFFERFLAGS_SILENT);
    }
};

}  // namespace

int main(int argc, char** argv)
{
    double seconds = 20.0;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--seconds") == 0)
            seconds = std::atof(argv[i + 1]);
    ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    const double end = EpochSeconds() + seconds;
    Stream s;
    bool open = false;
    double nextOpen = 0.0, nextStatus = 0.0;
    while (EpochSeconds() < end) {
        const double now = EpochSeconds();
        const char* step = "";
        if (!open && now >= nextOpen) {
            HRESULT hr = s.Open(&step);
            open = SUCCEEDED(hr);
            Say(open ? "opened" : "open failed", step, hr, s.frames);
            if (!open)
                s.Close();
            nextOpen = now + 0.5;
        }
        if (open) {
            UINT32 padding = 0;
            HRESULT hr = s.Feed(&step, &padding);
            if (FAILED(hr)) {
                Say("failed", step, hr);
                s.Close();
                open = false;
                nextOpen = now + 0.5;
            } else if (now >= nextStatus) {
                UINT64 position = 0, qpc = 0;
                hr = s.clock->GetPosition(&position, &qpc);
                Say("running", "GetPosition", hr, static_cast<long long>(position), padding);
                nextStatus = now + 1.0;
            }
        }
        ::Sleep(50);
    }
    s.Close();
    Say("end", "", S_OK);
    ::CoUninitialize();
    return 0;
}
