// The output's front door on Win32 (see output_win32.h): the sndPlaySoundA
// worker and the choice between it and the stream.
#include "engine/output/output_win32.h"

#include "engine/output/output_policy.h"
#include "engine/output/stream_win32.h"

#include <mmsystem.h>

#include <algorithm>
#include <iterator>

void Win32Output::Player::Play(const void* image)
{
    ::sndPlaySoundA(static_cast<LPCSTR>(image), SND_ASYNC | SND_NODEFAULT | SND_MEMORY);
}

void Win32Output::EventWakeup::Wait()
{
    // A wait that fails (a handle gone bad) would otherwise return at once,
    // every time: the worker then looks again a millisecond later.
    if (::WaitForSingleObject(event, INFINITE) == WAIT_FAILED)
        ::Sleep(1);
}

DWORD WINAPI Win32Output::Worker(void* relay)
{
    static_cast<SoundRelay*>(relay)->Run();
    return 0;
}

void Win32Output::Open(const void* const (&images)[kSoundCount], TickView& tick)
{
    if (m_worker || m_streaming)
        return;
    std::copy(std::begin(images), std::end(images), m_images);
    m_stopped = false;
    // The worker first, so a marker has a way out while no stream plays
    // (none opened yet, or one lost until the next opens).
    if (!m_wakeup.event)
        m_wakeup.event = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
    m_relay.emplace(m_player, m_wakeup);
    m_worker = m_wakeup.event ? ::CreateThread(nullptr, 0, Worker, &*m_relay, 0, nullptr) : nullptr;
    m_live = m_worker ? &*m_relay : nullptr;  // without a worker the tick calls the player itself
    // As the platform's own timer and player threads: a marker starts late
    // by whatever this thread waits for the processor.
    if (m_worker)
        ::SetThreadPriority(m_worker, THREAD_PRIORITY_TIME_CRITICAL);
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
    if (m_live)
        m_live->Post(image);
    else
        m_player.Play(image);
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
    if (!m_worker) {
        m_player.Play(nullptr);
        return;
    }
    m_live->Finish();
    // A player held up inside the platform is left to the process's exit.
    if (::WaitForSingleObject(m_worker, output_policy::kThreadWaitMs) == WAIT_OBJECT_0)
        ::CloseHandle(m_worker);
    m_worker = nullptr;
}
