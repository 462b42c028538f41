/*
 * Runs SoundRelay on a worker thread against a fake player that records its calls and can block
 * inside them. Post leaves a request for the worker, and a newer one replaces a request not yet
 * taken. Finish drops what is pending and has the worker make a last call with a null image, after
 * which Run returns.
 */
#include "engine/output/sound_relay.h"
#include "thread_wakeup.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace {

const char kSec[] = "sec", kMin[] = "min", kDut1[] = "dut1";

// Records the platform calls; can hold the worker inside a call, as Wine's
// player holds its caller while an earlier sound winds down.
class FakeOutput final : public SoundOutput {
public:
    void Play(const void* image) override
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // Recorded before the wait, so WaitForCalls also sees a call that is still held.
        m_calls.push_back(image);
        m_cv.notify_all();
        m_cv.wait(lock, [this] { return !m_hold; });
    }
    void Hold(bool hold)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_hold = hold;
        m_cv.notify_all();
    }
    void WaitForCalls(size_t n)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cv.wait(lock, [&] { return m_calls.size() >= n; });
    }
    std::vector<const void*> Calls()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<const void*> m_calls;
    bool m_hold = false;
};

struct Relay {
    FakeOutput out;
    ThreadWakeup wake;
    SoundRelay relay{out, wake};
    // Declared last because the thread starts at once and uses the members above.
    std::thread worker{[this] { relay.Run(); }};
    void End()
    {
        relay.Finish();
        worker.join();
    }
};

using Calls = std::vector<const void*>;

TEST(SoundRelay, MakesEachRequestOnTheWorkerANullImageBeingAStop)
{
    Relay r;
    r.relay.Post(kSec);
    // Without this wait the null request could replace kSec before the worker took it.
    r.out.WaitForCalls(1);
    r.relay.Post(nullptr);
    r.out.WaitForCalls(2);
    r.End();
    EXPECT_EQ(r.out.Calls(), (Calls{kSec, nullptr, nullptr}));
}

TEST(SoundRelay, PostingNeverWaitsForABlockedPlayerAndTheLatestRequestWins)
{
    Relay r;
    r.out.Hold(true);
    r.relay.Post(kSec);
    r.out.WaitForCalls(1);  // the worker is now stuck inside the player
    std::future<void> posts = std::async(std::launch::async, [&] {
        r.relay.Post(kMin);
        r.relay.Post(kDut1);
    });
    EXPECT_EQ(posts.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    r.out.Hold(false);
    // Finish would drop kDut1 if the worker had not yet taken it.
    r.out.WaitForCalls(2);
    r.End();
    EXPECT_EQ(r.out.Calls(), (Calls{kSec, kDut1, nullptr}));
}

TEST(SoundRelay, FinishDropsARequestNotYetMadeSoTheStopIsTheLastCall)
{
    Relay r;
    r.out.Hold(true);
    r.relay.Post(kSec);
    r.out.WaitForCalls(1);
    r.relay.Post(kMin);  // still pending when the stop comes
    std::thread finisher([&] { r.relay.Finish(); });
    // Joined while the player is still held: Finish must return without waiting for it, and kMin
    // is gone before the worker gets free.
    finisher.join();
    r.out.Hold(false);
    r.worker.join();
    EXPECT_EQ(r.out.Calls(), (Calls{kSec, nullptr}));
}

}  // namespace
