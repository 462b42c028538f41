#pragma once
// When the marker stream's render thread opens a stream, and whether one is
// playing. Portable: times are the counter's (100 ns), tests give their own.
//
// A stream that is lost is opened again on whatever the default output is
// then: at once when the default output changed or the machine resumed (the
// old stream still worked, so a new one can start straight away), the
// platform's afterLoss later when a call on it failed (play_rules.h), and
// after the back-off of output_policy.h when it could place nothing or an
// open failed.
#include "engine/output/output_policy.h"

#include <algorithm>
#include <cstdint>

class OutputSupervisor {
public:
    explicit OutputSupervisor(int64_t afterLoss = 0) : m_afterLoss(afterLoss) {}

    static constexpr int64_t kMs = output_policy::kMs;
    static constexpr int64_t kFirstRetry = output_policy::kFirstRetry;
    static constexpr int64_t kMaxRetry = output_policy::kMaxRetry;

    // Whether the thread should try to open a stream now.
    bool OpenDue(int64_t now) const { return !m_open && now >= m_retryAt; }
    // How long the thread may sleep before an open is due (0: now).
    int64_t UntilDue(int64_t now) const { return m_open ? 0 : std::max<int64_t>(0, m_retryAt - now); }
    bool Open() const { return m_open; }

    void Opened()
    {
        if (m_everOpened)
            ++m_reopens;
        m_everOpened = true;
        m_open = true;
        m_backoff = kFirstRetry;
    }
    void OpenFailed(int64_t now)
    {
        ++m_failedOpens;
        m_retryAt = now + m_backoff;
        m_backoff = std::min(m_backoff * 2, kMaxRetry);
    }
    // The stream was dropped; failed: because a call on it failed.
    void Lost(int64_t now, bool failed)
    {
        ++m_losses;
        m_open = false;
        m_retryAt = failed ? now + m_afterLoss : now;
        m_backoff = kFirstRetry;
    }
    // The stream was dropped because it could place no marker: tried again
    // after the back-off's first step, as after a failed open.
    void Useless(int64_t now)
    {
        ++m_losses;
        m_open = false;
        OpenFailed(now);
        --m_failedOpens;
    }

    int Reopens() const { return m_reopens; }  // opens after the first
    int FailedOpens() const { return m_failedOpens; }
    int Losses() const { return m_losses; }

private:
    int64_t m_afterLoss;
    bool m_open = false;
    bool m_everOpened = false;
    int64_t m_retryAt = 0;
    int64_t m_backoff = kFirstRetry;
    int m_reopens = 0;
    int m_failedOpens = 0;
    int m_losses = 0;
};
