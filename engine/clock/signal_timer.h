#pragma once
// Which ticks may run: those of the current timer, and only between Start
// and Stop. Stop returns when no tick runs and none can start, whatever the
// platform's timer does with callbacks that are already on their way, so
// the dialog may be destroyed right after it.
#include <atomic>
#include <thread>

// The periodic 1 ms timer of the platform.
class TimerService {
public:
    // The new timer's identifier, 0 when it cannot be created.
    virtual unsigned CreatePeriodic() = 0;
    virtual void Kill(unsigned id) = 0;

protected:
    ~TimerService() = default;
};

// Counts the ticks inside; once closed, lets none in and waits out the rest.
class TickGate {
public:
    constexpr TickGate() = default;
    TickGate(const TickGate&) = delete;
    TickGate& operator=(const TickGate&) = delete;

    void Open() { m_state.fetch_and(~kClosed, std::memory_order_release); }

    // Waits only for ticks already inside; a tick never waits for the
    // caller's thread, so this cannot lock up.
    void Close()
    {
        m_state.fetch_or(kClosed, std::memory_order_acq_rel);
        while ((m_state.load(std::memory_order_acquire) & ~kClosed) != 0)
            std::this_thread::yield();
    }

    // A tick's stay inside the gate; false when it may not enter.
    class Pass {
    public:
        explicit Pass(TickGate& g) : m_gate(g), m_in(g.Enter()) {}
        ~Pass()
        {
            if (m_in)
                m_gate.Leave();
        }
        Pass(const Pass&) = delete;
        Pass& operator=(const Pass&) = delete;
        explicit operator bool() const { return m_in; }

    private:
        TickGate& m_gate;
        bool m_in;
    };

private:
    static constexpr int kClosed = 1 << 30;

    bool Enter()
    {
        if (m_state.fetch_add(1, std::memory_order_acq_rel) & kClosed) {
            Leave();
            return false;
        }
        return true;
    }
    void Leave() { m_state.fetch_sub(1, std::memory_order_release); }

    std::atomic<int> m_state{kClosed};
};

// The start, the stop and the callback's first checks, shared by the Win32
// shell and the host tests. The identifier is the process-wide word the
// platform's callback compares against.
class SignalTimer {
public:
    constexpr explicit SignalTimer(std::atomic<unsigned>& id) : m_id(id) {}

    // Everything a tick reads must be in place before this call. The gate
    // opens only after the identifier is stored, so no callback of an earlier
    // timer gets in; without a timer it stays shut.
    void Start(TimerService& timers)
    {
        const unsigned id = timers.CreatePeriodic();
        m_id.store(id, std::memory_order_relaxed);
        if (id != 0)
            m_gate.Open();
    }

    void Stop(TimerService& timers)
    {
        timers.Kill(m_id.load(std::memory_order_relaxed));
        m_gate.Close();
    }

    // The platform's callback: a foreign identifier returns at once.
    template <class Tick>
    void OnTimer(unsigned id, Tick&& tick)
    {
        if (id != m_id.load(std::memory_order_relaxed))
            return;
        TickGate::Pass pass(m_gate);
        if (pass)
            tick();
    }

private:
    std::atomic<unsigned>& m_id;
    TickGate m_gate;
};
