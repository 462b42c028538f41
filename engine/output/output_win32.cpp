// The output's front door on Win32 (see output_win32.h): the sndPlaySoundA
// worker and the choice between it and the stream.
#include "engine/output/output_win32.h"

#include "engine/output/output_policy.h"
#include "engine/output/sound_relay.h"
#include "engine/output/stream_win32.h"

#include <windows.h>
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

DWORD WINAPI RunWorker(void* relay)
{
    static_cast<SoundRelay*>(relay)->Run();
    return 0;
}

}  // namespace

struct Win32Output::Worker {
    SndPlaySoundOutput player;
    EventWakeup wakeup;
    std::optional<SoundRelay> relay;
    // The relay the ticks post to; set before the timer starts. It stays
    // after the stop, so a request that came later would find no worker:
    // silence.
    SoundRelay* live = nullptr;
    HANDLE thread = nullptr;
};

Win32Output::Win32Output() : m_worker(std::make_unique<Worker>()) {}

Win32Output::~Win32Output() = default;

void Win32Output::Open(const void* const (&images)[kSoundCount], TickView& tick)
{
    Worker& w = *m_worker;
    if (w.thread || m_streaming)
        return;
    std::copy(std::begin(images), std::end(images), m_images);
    m_stopped = false;
    // The worker first, so a marker has a way out while no stream plays
    // (none opened yet, or one lost until the next opens).
    if (!w.wakeup.event)
        w.wakeup.event = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
    w.relay.emplace(w.player, w.wakeup);
    w.thread = w.wakeup.event ? ::CreateThread(nullptr, 0, RunWorker, &*w.relay, 0, nullptr) : nullptr;
    w.live = w.thread ? &*w.relay : nullptr;  // without a worker the tick calls the player itself
    // As the platform's own timer and player threads: a marker starts late
    // by whatever this thread waits for the processor.
    if (w.thread)
        ::SetThreadPriority(w.thread, THREAD_PRIORITY_TIME_CRITICAL);
    OpenStream(images, kSoundCount, tick);
    m_streaming = true;  // the output runs, a stream playing or not
}

void Win32Output::Post(SoundId id)
{
    if (!IsSound(id))
        return;
    if (m_streaming && StreamLive()) {
        PostToStream(id);
        return;
    }
    if (m_streaming)
        CountFallbackMarker();
    const void* image = m_images[id - 1];
    if (m_worker->live)
        m_worker->live->Post(image);
    else
        m_worker->player.Play(image);
}

void Win32Output::Reopen()
{
    ReopenStream();
}

void Win32Output::Close()
{
    if (m_stopped)
        return;
    m_stopped = true;
    if (m_streaming) {
        CloseStream();
        m_streaming = false;
    }
    Worker& w = *m_worker;
    if (!w.thread) {
        w.player.Play(nullptr);
        return;
    }
    w.live->Finish();
    // A player held up inside the platform is left to the process's exit.
    if (::WaitForSingleObject(w.thread, output_policy::kThreadWaitMs) == WAIT_OBJECT_0)
        ::CloseHandle(w.thread);
    w.thread = nullptr;
}
