#pragma once
// Marker playback off the timer thread. The tick must never wait, and a
// platform player may block its caller (Wine's does while an earlier sound's
// player winds down), so the tick only posts the latest request and a worker
// thread of ours makes the platform call.
#include <atomic>

// The one place where "play this image now" and "stop" become platform
// calls. A null image is the stop request: whatever plays ends.
class SoundOutput {
public:
    virtual void Play(const void* image) = 0;

protected:
    ~SoundOutput() = default;
};

// An auto-reset wake-up for the worker. Signal never waits for the worker.
class Wakeup {
public:
    virtual void Signal() = 0;
    virtual void Wait() = 0;

protected:
    ~Wakeup() = default;
};

class SoundRelay {
public:
    SoundRelay(SoundOutput& out, Wakeup& wake) : m_out(out), m_wake(wake) {}
    SoundRelay(const SoundRelay&) = delete;
    SoundRelay& operator=(const SoundRelay&) = delete;

    // Timer thread. A newer request replaces one not yet made: a start that
    // would be cut off at once is not made at all.
    void Post(const void* image)
    {
        m_request.exchange(image, std::memory_order_acq_rel);
        m_wake.Signal();
    }

    // The worker's body; returns once the stop of Finish has been made.
    void Run()
    {
        for (;;) {
            m_wake.Wait();
            const bool finishing = m_finish.load(std::memory_order_acquire);
            const void* request = m_request.exchange(Nothing(), std::memory_order_acq_rel);
            if (request != Nothing())
                m_out.Play(request);
            if (finishing)
                return;
        }
    }

    // After the last Post (the timer has stopped): replaces any request not
    // yet made by a stop, so the last platform call is the stop. The caller
    // then waits for Run to return.
    void Finish()
    {
        m_request.exchange(nullptr, std::memory_order_acq_rel);
        m_finish.store(true, std::memory_order_release);
        m_wake.Signal();
    }

private:
    static const void* Nothing() { return &kNothing; }
    static inline const char kNothing = 0;

    SoundOutput& m_out;
    Wakeup& m_wake;
    std::atomic<const void*> m_request{Nothing()};
    std::atomic<bool> m_finish{false};
};
