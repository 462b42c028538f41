#pragma once
// The output's front door on Win32: how a chosen marker reaches the speaker.
// While a WASAPI stream plays (stream_win32.h) each marker is written into
// it ahead of its edge; while none does, sndPlaySoundA plays the in-memory
// image, called from a worker thread of ours because the platform's player
// may block its caller. Either way the tick never waits. It plays only the
// five images it was given, and reports nothing: a missing image makes its
// seconds silent, a device that fails or is absent leaves the output silent
// until one comes back.
#include "engine/output/signal_output.h"
#include "engine/output/sound_relay.h"

#include <windows.h>

#include <optional>

class Win32Output final : public SignalOutput {
public:
    Win32Output() = default;
    Win32Output(const Win32Output&) = delete;
    Win32Output& operator=(const Win32Output&) = delete;

    // Starts the worker that hands requests to sndPlaySoundA, then the
    // stream for these images, which places each marker ahead, choosing it
    // through tick as it is then, while the signal clock runs. Call before
    // the clock starts. Without a worker, requests made while no stream
    // plays go to the player from the caller's thread. A second call while
    // the output runs does nothing.
    void Open(const void* const (&images)[kSoundCount], TickView& tick) override;

    // Timer thread. A sound whose image is missing is a stop request, so its
    // second is silent; anything but the five does nothing.
    void Post(SoundId id) override;

    // Any thread: drop the stream and open a new one (after a resume from
    // sleep the device's clock and buffer say nothing of now).
    void Reopen();

    // After the clock has stopped: ends whatever plays, the stream and the
    // worker; returns once the stop has been made (or after about a second
    // for each of the two when the platform holds it up), after which no
    // start can follow. A second call does nothing.
    void Close() override;

private:
    // The only place where a marker becomes a platform call. Wine's player
    // blocks its caller for several milliseconds while an earlier sound's
    // player winds down, which is why the worker, not the tick, makes it.
    class Player final : public SoundOutput {
    public:
        void Play(const void* image) override;
    };
    class EventWakeup final : public Wakeup {
    public:
        HANDLE event = nullptr;
        void Signal() override { ::SetEvent(event); }
        void Wait() override;
    };
    static DWORD WINAPI Worker(void* relay);

    Player m_player;
    const void* m_images[kSoundCount] = {};  // by identifier; set before the clock starts
    EventWakeup m_wakeup;
    std::optional<SoundRelay> m_relay;
    // The relay the ticks post to; set before the timer starts. It stays
    // after the stop, so a request that came later would find no worker:
    // silence.
    SoundRelay* m_live = nullptr;
    HANDLE m_worker = nullptr;
    bool m_stopped = false;
    bool m_streaming = false;  // the output runs (the stream says whether one plays)
};
