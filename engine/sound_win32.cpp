// The marker output on Win32 (see sound_win32.h): the resource lookup, the
// sndPlaySoundA worker and the choice between it and the marker stream.
#include "engine/sound_win32.h"

#include "engine/marker_output.h"
#include "engine/signal_clock_win32.h"
#include "engine/sound_relay.h"
#include "engine/stream_win32.h"

#include <mmsystem.h>

#include <algorithm>
#include <iterator>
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
        if (::WaitForSingleObject(event, INFINITE) == WAIT_FAILED)
            ::Sleep(1);
    }
};

// What the marker stream reads of the tick to write each marker ahead:
// whether the timer runs, and the choice the boundary would make with the
// switches as they are now.
class ClockView final : public TickView {
public:
    const SignalOwner* owner = nullptr;  // set before the stream starts
    bool Running() override { return g_nSignalTimerId.load() != 0; }
    SoundId Choose(int second, int minute) override
    {
        return SelectSecondMarker(second, minute, owner->CurrentMarkerSettings());
    }
};

SndPlaySoundOutput s_output;
ClockView s_view;
const void* s_images[kSoundCount] = {};  // by identifier; set before the clock starts
EventWakeup s_wakeup;
std::optional<SoundRelay> s_relay;
// The relay the ticks post to; set before the timer starts. It stays after
// the stop, so a request that came later would find no worker: silence.
SoundRelay* s_live = nullptr;
HANDLE s_worker = nullptr;
bool s_stopped = false;
bool s_streaming = false;  // the marker output runs (it says whether a stream plays)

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

void OpenMarkerOutput(const void* const (&images)[kSoundCount], const SignalOwner& owner)
{
    if (s_worker || s_streaming)
        return;
    std::copy(std::begin(images), std::end(images), s_images);
    s_view.owner = &owner;
    s_stopped = false;
    // The worker first, so a marker has a way out while no stream plays
    // (none opened yet, or one lost until the next opens).
    if (!s_wakeup.event)
        s_wakeup.event = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
    s_relay.emplace(s_output, s_wakeup);
    s_worker = s_wakeup.event ? ::CreateThread(nullptr, 0, SoundWorker, &*s_relay, 0, nullptr) : nullptr;
    s_live = s_worker ? &*s_relay : nullptr;  // without a worker the tick calls the player itself
    // As the platform's own timer and player threads: a marker starts late
    // by whatever this thread waits for the processor.
    if (s_worker)
        ::SetThreadPriority(s_worker, THREAD_PRIORITY_TIME_CRITICAL);
    OpenMarkerStream(images, kSoundCount, s_view);
    s_streaming = true;  // the output runs, a stream playing or not
}

void PostMarker(SoundId id)
{
    if (!IsSound(id))
        return;
    if (s_streaming && MarkerStreamLive()) {
        PostMarkerStream(id);
        return;
    }
    if (s_streaming)
        CountFallbackMarker();
    const void* image = s_images[id - 1];
    if (s_live)
        s_live->Post(image);
    else
        s_output.Play(image);
}

void CloseMarkerOutput()
{
    if (s_stopped)
        return;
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
    if (::WaitForSingleObject(s_worker, 1000) == WAIT_OBJECT_0)
        ::CloseHandle(s_worker);
    s_worker = nullptr;
}
