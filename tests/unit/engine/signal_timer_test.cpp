/*
 * Drives SignalTimer with a fake timer service, so the tests fire each callback by hand. Start
 * takes an identifier from the service and stores it in the shared atomic; OnTimer runs its tick
 * only while started and only for that identifier. Stop kills the timer and waits for a tick in
 * progress.
 */
#include "engine/clock/signal_timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

namespace {

class FakeTimers final : public TimerService {
public:
    unsigned next = 17;  // 0: creation fails
    std::vector<unsigned> killed;
    unsigned CreatePeriodic() override { return next; }
    void Kill(unsigned id) override { killed.push_back(id); }
};

struct Rig {
    std::atomic<unsigned> id{0};
    // Declared after id, which it is built from and writes the new identifier to.
    SignalTimer timer{id};
    FakeTimers timers;
    int ticks = 0;
    void Fire(unsigned fired)
    {
        timer.OnTimer(fired, [this] { ++ticks; });
    }
};

TEST(SignalTimer, RunsOnlyTheTicksOfTheCurrentTimerWhileStarted)
{
    Rig r;
    r.Fire(0);  // before the start: nothing, not even for id 0
    r.timer.Start(r.timers);
    EXPECT_EQ(r.id.load(), 17u);
    r.Fire(17);
    r.Fire(16);  // a foreign timer's callback
    EXPECT_EQ(r.ticks, 1);
    r.timer.Stop(r.timers);
    r.Fire(17);  // a callback still on its way after the stop
    EXPECT_EQ(r.ticks, 1);
    EXPECT_EQ(r.timers.killed, (std::vector<unsigned>{17}));
    EXPECT_EQ(r.id.load(), 17u);  // the identifier keeps its last value
}

TEST(SignalTimer, AFailedCreationLeavesIdZeroRunsNoTickAndStillStops)
{
    Rig r;
    r.timers.next = 0;
    r.timer.Start(r.timers);
    EXPECT_EQ(r.id.load(), 0u);
    // Id 0 equals the stored value here, so a match alone must not run a tick.
    r.Fire(0);
    EXPECT_EQ(r.ticks, 0);
    r.timer.Stop(r.timers);
    r.timer.Stop(r.timers);
    EXPECT_EQ(r.timers.killed, (std::vector<unsigned>{0, 0}));
}

TEST(SignalTimer, ARestartAcceptsTheNewTimerOnly)
{
    Rig r;
    r.timer.Start(r.timers);
    r.timer.Stop(r.timers);
    r.timers.next = 33;
    r.timer.Start(r.timers);
    // 17 belongs to the stopped timer and is dropped; 33 gives the one tick.
    r.Fire(17);
    r.Fire(33);
    EXPECT_EQ(r.ticks, 1);
}

TEST(SignalTimer, StopWaitsForTheTickThatIsRunning)
{
    Rig r;
    r.timer.Start(r.timers);
    std::promise<void> inside, release;
    std::shared_future<void> released = release.get_future().share();
    std::thread timerThread([&] {
        r.timer.OnTimer(17, [&] {
            inside.set_value();
            released.wait();
        });
    });
    inside.get_future().wait();
    std::future<void> stopped = std::async(std::launch::async, [&] { r.timer.Stop(r.timers); });
    // The tick is held inside OnTimer, so Stop cannot have returned yet. The release must come
    // before the waits below, or both threads would hang.
    EXPECT_EQ(stopped.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    release.set_value();
    stopped.wait();
    timerThread.join();
}

}  // namespace
