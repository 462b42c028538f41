// The audio device through WASAPI (see wasapi_port_win32.h).
#include "engine/output/wasapi_port_win32.h"

#include <windows.h>
#include <audioclient.h>
#include <audiopolicy.h>
#include <mmdeviceapi.h>
#include <mmreg.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace {

// Every COM pointer here goes through this or is released by hand. Nulling the caller's pointer
// makes a second call harmless, and cleanup can run on pointers that were never filled.
template <class T>
void Release(T*& p)
{
    if (p)
        p->Release();
    p = nullptr;
}

constexpr REFERENCE_TIME kTicksPerMs = 10'000;

enum class Sample { Float32, Int16 };

// Gives the sample layout Write must produce, or nothing when the mix format is neither 32-bit
// float nor 16-bit PCM; Init then refuses the device rather than write samples it would misread.
std::optional<Sample> SampleOf(const WAVEFORMATEX& f)
{
    WORD tag = f.wFormatTag;
    // An extensible format carries its real tag in the first field of the SubFormat GUID: 3 for
    // float, 1 for PCM. The 22 extra bytes are what the extensible struct adds to the plain one,
    // so a shorter format is never read past its end.
    if (tag == WAVE_FORMAT_EXTENSIBLE && f.cbSize >= 22)
        tag = static_cast<WORD>(reinterpret_cast<const WAVEFORMATEXTENSIBLE&>(f).SubFormat.Data1);
    if (tag == WAVE_FORMAT_IEEE_FLOAT && f.wBitsPerSample == 32)
        return Sample::Float32;
    if (tag == WAVE_FORMAT_PCM && f.wBitsPerSample == 16)
        return Sample::Int16;
    return std::nullopt;
}

class WasapiPort final : public AudioPort {
public:
    ~WasapiPort() override
    {
        Release(m_clock);
        Release(m_render);
        Release(m_client);
    }

    // Takes the client; false leaves the port unusable (the caller drops it).
    bool Init(IAudioClient* client, int bufferPeriods, int minBufferMs, int maxBufferMs, PortFormat& out)
    {
        // Ownership passes before anything can fail, so on each false return below the destructor
        // releases the client and whatever services were obtained.
        m_client = client;
        AskForRawProcessing();
        WAVEFORMATEX* format = nullptr;
        if (FAILED(m_client->GetMixFormat(&format)))
            return false;
        const std::optional<Sample> kind = SampleOf(*format);
        REFERENCE_TIME defaultPeriod = 0, minPeriod = 0;
        // Failures gather in ok instead of returning, so that the format is freed on one path
        // whatever went wrong.
        bool ok =
            kind && format->nChannels > 0 && SUCCEEDED(m_client->GetDevicePeriod(&defaultPeriod, &minPeriod));
        // With a 10 ms period (100,000 units), 4 periods ask for 400,000; a minimum of 100 ms
        // raises that to 1,000,000. The minimum must not exceed the maximum, or clamp is
        // undefined.
        const REFERENCE_TIME want = std::clamp<REFERENCE_TIME>(
            bufferPeriods * defaultPeriod, minBufferMs * kTicksPerMs, maxBufferMs * kTicksPerMs);
        // Flags 0: a polled stream, no event handle.
        ok = ok && SUCCEEDED(m_client->Initialize(AUDCLNT_SHAREMODE_SHARED, 0, want, 0, format, nullptr));
        if (ok) {
            m_sample = *kind;
            m_channels = format->nChannels;
            // A plain format has no speaker mask, so 0 is passed and MarkerChannels has only the
            // channel count to go by.
            const DWORD mask = format->wFormatTag == WAVE_FORMAT_EXTENSIBLE && format->cbSize >= 22
                                   ? reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(format)->dwChannelMask
                                   : 0;
            m_carries.assign(static_cast<size_t>(m_channels), 0);
            MarkerChannels(m_channels, mask, m_carries.data());
            // At 48,000 Hz a 10 ms period comes to 100,000 * 48,000 / 10,000,000 = 480 frames.
            // These fields are filled before the last calls that can fail, so after a false return
            // out may be partly written.
            out.rate = static_cast<int>(format->nSamplesPerSec);
            out.channels = m_channels;
            out.periodFrames =
                static_cast<int>(defaultPeriod * format->nSamplesPerSec / (1000 * kTicksPerMs));
        }
        ::CoTaskMemFree(format);
        if (!ok)
            return false;
        UINT32 frames = 0;
        UINT64 frequency = 0;
        // The size is read back because the engine may grant more than was asked. The services
        // exist only once Initialize has succeeded, and a clock frequency of 0 could not turn
        // positions into seconds.
        if (FAILED(m_client->GetBufferSize(&frames)) || frames == 0 ||
            FAILED(m_client->GetService(__uuidof(IAudioRenderClient), reinterpret_cast<void**>(&m_render))) ||
            FAILED(m_client->GetService(__uuidof(IAudioClock), reinterpret_cast<void**>(&m_clock))) ||
            FAILED(m_clock->GetFrequency(&frequency)) || frequency == 0)
            return false;
        out.bufferFrames = frames;
        out.frequency = frequency;
        // Comes last as it needs an initialized client; its failures are ignored, since the port
        // plays without them.
        ShapeSession();
        return true;
    }

    bool Start() override { return SUCCEEDED(m_client->Start()); }

    // The order matters: WASAPI refuses to reset a running stream. Reset drops the frames still
    // queued and takes the clock's position back to 0.
    void StopAndReset() override
    {
        m_client->Stop();
        m_client->Reset();
    }

    // counterAt is the performance counter in 100 ns units at the moment position was read, so it
    // compares directly with CounterNow. On failure none of the three outputs is touched.
    bool Position(uint64_t& position, uint64_t& counterAt, bool& accurate) override
    {
        UINT64 p = 0, at = 0;
        const HRESULT hr = m_clock->GetPosition(&p, &at);
        if (FAILED(hr))
            return false;
        position = p;
        counterAt = at;
        accurate = hr == S_OK;  // S_FALSE: the engine itself calls it inaccurate
        return true;
    }

    // Frames queued and not yet played; bufferFrames less this is the most that Write can take at
    // once.
    bool Padding(uint32_t& frames) override
    {
        UINT32 n = 0;
        if (FAILED(m_client->GetCurrentPadding(&n)))
            return false;
        frames = n;
        return true;
    }

    // Spreads one mono block over the device's interleaved channels. Asking for more frames than
    // are free makes GetBuffer fail, and then nothing is written.
    bool Write(const float* mono, uint32_t frames) override
    {
        if (frames == 0)
            return true;
        BYTE* data = nullptr;
        if (FAILED(m_render->GetBuffer(frames, &data)))
            return false;
        for (uint32_t i = 0; i < frames; ++i) {
            for (int c = 0; c < m_channels; ++c) {
                // Channels without the marker get explicit zeros, because the buffer handed out is
                // not promised to be silent.
                const float v = m_carries[static_cast<size_t>(c)] ? mono[i] : 0.0f;
                if (m_sample == Sample::Float32)
                    reinterpret_cast<float*>(data)[i * m_channels + c] = v;
                else
                    reinterpret_cast<int16_t*>(data)[i * m_channels + c] =
                        static_cast<int16_t>(v >= 1.0f    ? 32767
                                             : v <= -1.0f ? -32768
                                                          : v * 32768.0f);
            }
        }
        return SUCCEEDED(m_render->ReleaseBuffer(frames, 0));
    }

private:
    // Before Initialize. A device without raw processing refuses it; the
    // stream then goes through the device's processing as any other.
    void AskForRawProcessing()
    {
        IAudioClient2* client2 = nullptr;
        if (FAILED(m_client->QueryInterface(__uuidof(IAudioClient2), reinterpret_cast<void**>(&client2))))
            return;
        AudioClientProperties props{};
        props.cbSize = sizeof props;
        props.eCategory = AudioCategory_Other;
        props.Options = AUDCLNT_STREAMOPTIONS_RAW;
        client2->SetClientProperties(&props);
        client2->Release();
    }

    // A call in progress must not turn the markers down (the default is to
    // duck other sessions by 80 %), and the mixer shows the program's name.
    void ShapeSession()
    {
        IAudioSessionControl* session = nullptr;
        if (FAILED(m_client->GetService(__uuidof(IAudioSessionControl), reinterpret_cast<void**>(&session))))
            return;
        session->SetDisplayName(L"TKR", nullptr);
        IAudioSessionControl2* session2 = nullptr;
        if (SUCCEEDED(session->QueryInterface(__uuidof(IAudioSessionControl2),
                                              reinterpret_cast<void**>(&session2)))) {
            session2->SetDuckingPreference(TRUE);
            session2->Release();
        }
        session->Release();
    }

    IAudioClient* m_client = nullptr;
    IAudioRenderClient* m_render = nullptr;
    IAudioClock* m_clock = nullptr;
    Sample m_sample = Sample::Float32;
    int m_channels = 0;
    std::vector<uint8_t> m_carries;  // by channel: 1 where the marker plays
};

// Told by the system on a thread of its own, which must not be held: it
// only notes the new default's id under a lock held for a copy.
class DefaultWatch final : public IMMNotificationClient {
public:
    // Hands over a change once. Several changes between two calls merge into the latest, and
    // endpoint is left alone when there was none.
    bool Take(std::wstring& endpoint)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (!m_changed)
            return false;
        m_changed = false;
        endpoint = m_endpoint;
        return true;
    }

    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }  // lives in WasapiDevices
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override
    {
        // No reference is added, as the count is a constant 1 and the owner alone decides the
        // lifetime.
        if (iid == __uuidof(IUnknown) || iid == __uuidof(IMMNotificationClient)) {
            *out = static_cast<IMMNotificationClient*>(this);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT STDMETHODCALLTYPE OnDefaultDeviceChanged(EDataFlow flow, ERole role, LPCWSTR id) override
    {
        // The system reports each role separately; this flow and role are the pair Open asks for,
        // so one switch is noted once and capture devices are ignored.
        if (flow == eRender && role == eConsole) {
            std::lock_guard<std::mutex> lock(m_lock);
            m_changed = true;
            // A null id means no default output is left; it is passed on as an empty string.
            m_endpoint = id ? id : L"";
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnDeviceStateChanged(LPCWSTR, DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnDeviceAdded(LPCWSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnDeviceRemoved(LPCWSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnPropertyValueChanged(LPCWSTR, const PROPERTYKEY) override { return S_OK; }

private:
    std::mutex m_lock;
    bool m_changed = false;
    std::wstring m_endpoint;
};

class WasapiDevices final : public AudioDevices {
public:
    // Needs COM initialized on the calling thread, as RenderThread does first. This enumerator
    // serves only the notifications.
    WasapiDevices()
    {
        const HRESULT hr =
            ::CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_INPROC_SERVER,
                               __uuidof(IMMDeviceEnumerator), reinterpret_cast<void**>(&m_watching));
        // A system without the device API at all (before Vista) gains none
        // later: no open is tried, and nothing calls into COM once a second.
        m_absent = hr == REGDB_E_CLASSNOTREG;
        // Without the registration the pointer is cleared, so the destructor has nothing to
        // unregister. Opens still work; DefaultChanged then stays false.
        if (SUCCEEDED(hr) && FAILED(m_watching->RegisterEndpointNotificationCallback(&m_watch)))
            Release(m_watching);
    }
    ~WasapiDevices() override
    {
        // Unregistering must precede the end of m_watch, which the system would otherwise still
        // call.
        if (m_watching)
            m_watching->UnregisterEndpointNotificationCallback(&m_watch);
        Release(m_watching);
    }

    std::unique_ptr<AudioPort> Open(int bufferPeriods, int minBufferMs, int maxBufferMs,
                                    PortFormat& format) override
    {
        if (m_absent)
            return nullptr;
        // A fresh enumerator for each open: after the sound server went
        // away, one made before may only know the devices of then.
        IMMDeviceEnumerator* enumerator = nullptr;
        IMMDevice* device = nullptr;
        IAudioClient* client = nullptr;
        if (SUCCEEDED(::CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_INPROC_SERVER,
                                         __uuidof(IMMDeviceEnumerator),
                                         reinterpret_cast<void**>(&enumerator))) &&
            SUCCEEDED(enumerator->GetDefaultAudioEndpoint(eRender, eConsole, &device))) {
            LPWSTR id = nullptr;
            if (SUCCEEDED(device->GetId(&id)) && id) {
                // Kept so that the endpoint in use can be compared with the one DefaultChanged
                // reports.
                format.endpoint = id;
                ::CoTaskMemFree(id);
            }
            device->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, reinterpret_cast<void**>(&client));
        }
        Release(device);
        Release(enumerator);
        // One test covers each failure above, since client stays null unless Activate succeeded.
        if (!client)
            return nullptr;
        auto port = std::make_unique<WasapiPort>();
        // The port owns client from here; on failure its destructor releases it.
        if (!port->Init(client, bufferPeriods, minBufferMs, maxBufferMs, format))
            return nullptr;
        return port;
    }

    bool DefaultChanged(std::wstring& endpoint) override { return m_watch.Take(endpoint); }

private:
    DefaultWatch m_watch;
    IMMDeviceEnumerator* m_watching = nullptr;
    bool m_absent = false;
};

}  // namespace

std::unique_ptr<AudioDevices> MakeWasapiDevices()
{
    return std::make_unique<WasapiDevices>();
}
