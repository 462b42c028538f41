#pragma once
// An auto-reset wake-up from the standard library, standing in for the
// Win32 event in tests.
#include "engine/output/sound_relay.h"

#include <condition_variable>
#include <mutex>

class ThreadWakeup final : public Wakeup {
public:
    void Signal() override
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_set = true;
        }
        m_cv.notify_one();
    }
    void Wait() override
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cv.wait(lock, [this] { return m_set; });
        m_set = false;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_set = false;
};
