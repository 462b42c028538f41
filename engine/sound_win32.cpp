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
    void Wait() override
    {
        // A wait that fails (a handle gone bad) would otherwise return at
        // once, every time: the worker then looks again a millisecond later.
        if (::WaitForSingleObject(event, INFINITE) == WAIT_FAILED) ::Sleep(1);
    }
};

SndPlaySoundOutput s_output;
EventWakeup s_wakeup;
std::optional<SoundRelay> s_relay;
// The relay the ticks post to; set before the timer starts. It stays after
// the stop, so a request that came later would find no worker: silence.
SoundRelay* s_live = nullptr;
HANDLE s_worker = nullptr;
bool s_stopped = false;
bool s_streaming = false;   // the marker output runs (it says whether a stream plays)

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
    // The worker first, so a marker has a way out while no stream plays
    // (none opened yet, or one lost until the next opens).
    if (!s_wakeup.event) s_wakeup.event = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
    s_relay.emplace(s_output, s_wakeup);
    s_worker = s_wakeup.event ? ::CreateThread(nullptr, 0, SoundWorker, &*s_relay, 0, nullptr) : nullptr;
    s_live = s_worker ? &*s_relay : nullptr;   // without a worker the tick calls the player itself
    // As the platform's own timer and player threads: a marker starts late
    // by whatever this thread waits for the processor.
    if (s_worker) ::SetThreadPriority(s_worker, THREAD_PRIORITY_TIME_CRITICAL);
    OpenMarkerStream(images, count, tick);
    s_streaming = true;   // the output runs, a stream playing or not
}

void PostSignalSound(const void* image)
{
    if (s_streaming && MarkerStreamLive()) {
        PostMarkerStream(image);
        return;
    }
    if (s_streaming) CountFallbackMarker();
    if (s_live)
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
        s_streaming = false;
    }
    if (!s_worker) {
        s_output.Play(nullptr);
        return;
    }
    s_live->Finish();
    // A player held up inside the platform costs a second at most; the
    // process's exit ends it.
    if (::WaitForSingleObject(s_worker, 1000) == WAIT_OBJECT_0) ::CloseHandle(s_worker);
    s_worker = nullptr;
}
