#include "engine/sound_win32.h"

#include "engine/sound_relay.h"

#include <mmsystem.h>

#include <new>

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

enum class WorkerState { NotStarted, Running, Stopped };

SndPlaySoundOutput s_output;
EventWakeup s_wakeup;
alignas(SoundRelay) unsigned char s_relayStorage[sizeof(SoundRelay)];
SoundRelay* s_relay = nullptr;     // set before the timer starts, read by ticks
HANDLE s_worker = nullptr;
WorkerState s_state = WorkerState::NotStarted;

DWORD WINAPI SoundWorker(void*)
{
    s_relay->Run();
    return 0;
}

}  // namespace

void LoadWaveResource(const char* name, HRSRC& located, HGLOBAL& loaded, const void*& image)
{
    located = ::FindResourceA(nullptr, name, "WAVE");
    loaded = ::LoadResource(nullptr, located);
    image = ::LockResource(loaded);
}

void StartSoundWorker()
{
    if (s_state == WorkerState::Running) return;
    if (!s_wakeup.event) s_wakeup.event = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (s_relay) s_relay->~SoundRelay();
    s_relay = new (s_relayStorage) SoundRelay(s_output, s_wakeup);
    s_worker = s_wakeup.event ? ::CreateThread(nullptr, 0, SoundWorker, nullptr, 0, nullptr) : nullptr;
    if (!s_worker) {
        s_relay = nullptr;
        s_state = WorkerState::NotStarted;
        return;
    }
    // As the platform's own timer and player threads: a marker starts late
    // by whatever this thread waits for the processor.
    ::SetThreadPriority(s_worker, THREAD_PRIORITY_TIME_CRITICAL);
    s_state = WorkerState::Running;
}

void PostSignalSound(const void* image)
{
    if (s_relay)
        s_relay->Post(image);
    else
        s_output.Play(image);
}

void StopSoundWorker()
{
    switch (s_state) {
    case WorkerState::Running:
        s_relay->Finish();
        ::WaitForSingleObject(s_worker, INFINITE);
        ::CloseHandle(s_worker);
        s_worker = nullptr;
        break;
    case WorkerState::NotStarted:
        s_output.Play(nullptr);
        break;
    case WorkerState::Stopped:
        break;
    }
    s_state = WorkerState::Stopped;
}
