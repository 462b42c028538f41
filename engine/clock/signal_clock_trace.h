#pragma once
// Whether the tick's trace line goes to the debug-output channel: only while
// someone can read it (a debugger, a debug-output listener). Asking the
// platform costs far more than a tick should spend, so the gate asks at the
// first line and then at most once a second: a reader that comes while the
// program runs sees the lines from the next question on, within a second.
#include <cstdint>

class TraceGate {
public:
    static constexpr uint64_t kAskEveryMs = 1000;

    // nowMs: a monotonic millisecond count; anyReader(): the platform's
    // answer, asked only when the last one is a second old. One caller at a
    // time (the timer thread).
    template <class Ask>
    bool Open(uint64_t nowMs, Ask&& anyReader)
    {
        if (!m_asked || nowMs - m_askedAtMs >= kAskEveryMs) {
            m_open = anyReader();
            m_askedAtMs = nowMs;
            m_asked = true;
        }
        return m_open;
    }

private:
    bool m_asked = false;
    bool m_open = false;
    uint64_t m_askedAtMs = 0;
};
