#include "engine/sound_win32.h"

#include "engine/sound_relay.h"
#include "engine/stream_win32.h"

#include <mmsystem.h>

#include <optional>

namespace {

// The only place where a marker becomes a platform call. Wine's player
// blocks its caller for several milliseconds while an earlier sound's player
// winds down, which is why the worker, not the tick, makes this call.
class SndPlaySoundOutput final : public SoundOutput {
public:
    void Play(const void* image) override
    {
        ::sndPlaySoundA(static_cast<LPCSTR>(image), SND_ASYNC | SND_NODEFAULT | SND_MEMORY);
    }
};

class EventWakeup final : public Wakeup {
public:
    HANDLE event = nullptr;
    void Signal() override { ::SetEvent(event); }
    void Wait() override { ::WaitForSingleObject(event, INFINITE); }
};

SndPlaySoundOutput s_output;
EventWakeup s_wakeup;
std::optional<SoundRelay> s_relay;
// The relay the ticks post to; set before the timer starts. It stays after
// the stop, so a request that came later would find no worker: silence.
SoundRelay* s_live = nullptr;
HANDLE s_worker = nullptr;
bool s_stopped = false;
bool s_streaming = false;   // the stream plays; the worker is not started

DWORD WINAPI SoundWorker(void* relay)
{
    static_cast<SoundRelay*>(relay)->Run();
    return 0;
}

}  // namespace

void LoadWaveResource(const char* name, HRSRC& located, HGLOBAL& loaded, const void*& image)
{
    located = ::FindResourceA(nullptr, name, "WAVE");
    loaded = ::LoadResource(nullptr, located);
    image = ::LockResource(loaded);
}

void StartSoundWorker(const void* const* images, int count, TickView& tick)
{
    if (s_worker || s_streaming) return;
    s_stopped = false;
    if (OpenMarkerStream(images, count, tick)) {
        s_streaming = true;
        return;
    }
    if (!s_wakeup.event) s_wakeup.event = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
    s_relay.emplace(s_output, s_wakeup);
    s_worker = s_wakeup.event ? ::CreateThread(nullptr, 0, SoundWorker, &*s_relay, 0, nullptr) : nullptr;
    s_live = s_worker ? &*s_relay : nullptr;   // without a worker the tick calls the player itself
    s_stopped = false;
    if (!s_worker) return;
    // As the platform's own timer and player threads: a marker starts late
    // by whatever this thread waits for the processor.
    ::SetThreadPriority(s_worker, THREAD_PRIORITY_TIME_CRITICAL);
}

void PostSignalSound(const void* image)
{
    if (s_streaming)
        PostMarkerStream(image);
    else if (s_live)
        s_live->Post(image);
    else
        s_output.Play(image);
}

void StopSoundWorker()
{
    if (s_stopped) return;
    s_stopped = true;
    if (s_streaming) {
        CloseMarkerStream();
        return;
    }
    if (!s_worker) {
        s_output.Play(nullptr);
        return;
    }
    s_live->Finish();
    ::WaitForSingleObject(s_worker, INFINITE);
    ::CloseHandle(s_worker);
    s_worker = nullptr;
}
