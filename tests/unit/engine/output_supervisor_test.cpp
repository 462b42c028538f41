/*
 * Drives OutputSupervisor with made-up times, so the waits between attempts to open an output are
 * checked to the millisecond without real waiting. The tests report an open that worked or failed
 * or a stream that was lost, then ask whether an open is due and how long until it is.
 */
#include "engine/output/output_supervisor.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr int64_t kMs = OutputSupervisor::kMs;

// The times (ms) at which opens are due while every one fails.
std::vector<int64_t> RetriesWhileFailing(OutputSupervisor& s, int64_t from, int count)
{
    std::vector<int64_t> due;
    int64_t now = from;
    // Time moves in steps of 1 ms from the start, and each due open is reported as failed at that
    // same moment, so the list holds offsets from the start.
    while (static_cast<int>(due.size()) < count) {
        if (s.OpenDue(now)) {
            due.push_back((now - from) / kMs);
            s.OpenFailed(now);
        }
        now += kMs;
    }
    return due;
}

TEST(OutputSupervisor, FailedOpensBackOffToOncePerSecond)
{
    OutputSupervisor s;
    EXPECT_TRUE(s.OpenDue(0));
    // The waits between these are 100, 200, 400 and 800 ms, then 1000 ms each time.
    EXPECT_EQ(RetriesWhileFailing(s, 0, 7), (std::vector<int64_t>{0, 100, 300, 700, 1500, 2500, 3500}));
    EXPECT_EQ(s.FailedOpens(), 7);
    EXPECT_FALSE(s.Open());
}

TEST(OutputSupervisor, AFailedStreamIsReopenedAfterThePlatformsPauseAMovedOneAtOnceAndTheBackOffStartsOver)
{
    OutputSupervisor s(300 * kMs);
    RetriesWhileFailing(s, 0, 5);  // backed off to a second
    s.Opened();
    EXPECT_TRUE(s.Open());
    EXPECT_FALSE(s.OpenDue(10'000 * kMs));  // open: nothing to do
    EXPECT_EQ(s.Reopens(), 0);

    s.Lost(20'000 * kMs, true);
    EXPECT_FALSE(s.OpenDue(20'299 * kMs));
    EXPECT_EQ(s.UntilDue(20'000 * kMs), 300 * kMs);
    EXPECT_TRUE(s.OpenDue(20'300 * kMs));
    // The waits begin at 100 ms again, although five failures had earlier raised them to a second.
    EXPECT_EQ(RetriesWhileFailing(s, 20'300 * kMs, 3), (std::vector<int64_t>{0, 100, 300}));
    s.Opened();
    EXPECT_EQ(s.Reopens(), 1);
    EXPECT_EQ(s.Losses(), 1);

    // A change of output or a resume: the old stream still worked, so at once.
    s.Lost(30'000 * kMs, false);
    EXPECT_TRUE(s.OpenDue(30'000 * kMs));
    EXPECT_EQ(s.Losses(), 2);
}

TEST(OutputSupervisor, WithoutAPauseAFailedStreamIsReopenedAtOnceAndOneThatPlacedNothingBacksOff)
{
    OutputSupervisor s;
    s.Opened();
    s.Lost(1'000 * kMs, true);
    EXPECT_TRUE(s.OpenDue(1'000 * kMs));
    s.Opened();
    s.Useless(2'000 * kMs);
    EXPECT_FALSE(s.OpenDue(2'099 * kMs));
    EXPECT_TRUE(s.OpenDue(2'100 * kMs));
    // A useless stream counts as a loss but not as a failed open.
    EXPECT_EQ(s.Losses(), 2);
    EXPECT_EQ(s.FailedOpens(), 0);
}

TEST(OutputSupervisor, SaysHowLongTheThreadMaySleep)
{
    OutputSupervisor s;
    s.OpenFailed(0);
    // The wait after the first failure is 100 ms, of which 40 have passed; once it is over the
    // answer is 0, not a negative time.
    EXPECT_EQ(s.UntilDue(40 * kMs), 60 * kMs);
    EXPECT_EQ(s.UntilDue(150 * kMs), 0);
}

}  // namespace
