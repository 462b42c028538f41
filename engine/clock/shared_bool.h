#pragma once
// A BOOL-sized word shared between the user-interface thread (which writes it
// from the check boxes) and the timer thread (which reads it at each second).
// Each access is one whole atomic word; nothing else is ordered by it, so
// relaxed accesses are enough: a change shows at the next boundary.
#include <atomic>

class SharedBool {
public:
    SharedBool(int v = 0) : m_v(v) {}
    SharedBool(const SharedBool&) = delete;
    SharedBool& operator=(const SharedBool&) = delete;
    SharedBool& operator=(int v)
    {
        m_v.store(v, std::memory_order_relaxed);
        return *this;
    }
    operator int() const { return m_v.load(std::memory_order_relaxed); }

private:
    std::atomic<int> m_v;
};
