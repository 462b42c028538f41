/*
 * Tests the tick of the clock at two levels. SignalTick runs over a fake platform that logs the
 * calls, which fixes their order and the moment the previous millisecond is replaced. SignalClock
 * then runs over fakes of its timer, platform and output, to check starting, stopping, foreign
 * timer identifiers and how often it asks for trace readers. Time comes from readings the tests
 * set by hand; a tick is a boundary when its millisecond is below the previous one.
 */
#include "engine/clock/signal_clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

namespace {

// The date has defaults because most cases care about the time alone; the texts expected below
// therefore begin with 2004/11/20.
LocalTime At(int h, int m, int s, int ms, int y = 2004, int mo = 11, int d = 20)
{
    LocalTime t;
    t.wYear = static_cast<uint16_t>(y);
    t.wMonth = static_cast<uint16_t>(mo);
    t.wDay = static_cast<uint16_t>(d);
    t.wHour = static_cast<uint16_t>(h);
    t.wMinute = static_cast<uint16_t>(m);
    t.wSecond = static_cast<uint16_t>(s);
    t.wMilliseconds = static_cast<uint16_t>(ms);
    return t;
}

std::string Stamp(const LocalTime& t)
{
    // Large enough for whatever the fields hold: four values of at most five digits and three
    // separators make 23 characters and the terminator.
    char s[32];
    std::snprintf(s, sizeof s, "%02d:%02d:%02d.%03d", t.wHour, t.wMinute, t.wSecond, t.wMilliseconds);
    return s;
}

// Records every platform call of a tick, with m_wPrevMsec as it stood then.
class FakePlatform final : public TickPlatform {
public:
    // Keeps a reference, not a copy, so each log entry shows the value at the moment of that call.
    explicit FakePlatform(const uint16_t& prev) : m_prev(prev) {}

    LocalTime clock;
    bool minimised = false;
    bool traceRead = true;
    MarkerSettings settings;
    std::vector<std::string> calls;

    LocalTime ReadClock() override
    {
        Log("read");
        return clock;
    }
    void PublishNow(const LocalTime& now) override { Log("publish " + Stamp(now)); }
    // Leaves no entry in the log, so the expected lists do not show whether or when the tick
    // asked.
    bool TraceRead() override { return traceRead; }
    void Trace(const char* line) override { Log(std::string("trace ") + line); }
    void HandOverClockText(const char* text) override { Log(std::string("clock ") + text); }
    MarkerSettings ReadMarkerSettings() override
    {
        Log("settings");
        return settings;
    }
    // Needs an id that has a resource name, since the name is appended without a null check. A
    // tick without a marker must not get here.
    void PlaySound(SoundId id) override { Log(std::string("play ") + SoundResourceName(id)); }
    bool IsMinimised() override
    {
        Log("minimised?");
        return minimised;
    }
    void HandOverTitle(const std::string& title) override { Log("title " + title); }

    // The clock text is handed over at boundaries and not on ordinary ticks, so its entry serves
    // as the sign of one. Comparing rfind at position 0 with 0 is a test for the prefix.
    bool SawBoundary() const
    {
        for (const std::string& c : calls)
            if (c.rfind("clock ", 0) == 0)
                return true;
        return false;
    }

private:
    // The suffix "@n" is the previous millisecond as it stood during the call; it tells calls made
    // before the tick stored the new value from those made after.
    void Log(const std::string& what) { calls.push_back(what + " @" + std::to_string(m_prev)); }
    const uint16_t& m_prev;
};

// The platform refers to prevMsec of this same object. A copied Clock would have a platform that
// still watches the first one, so the tests make a fresh one each.
struct Clock {
    uint16_t prevMsec = 0;
    FakePlatform platform{prevMsec};

    // The log is emptied first, so the result holds the calls of this one tick, while prevMsec
    // carries over to the next as in a running program.
    std::vector<std::string> Tick(const LocalTime& t)
    {
        platform.calls.clear();
        platform.clock = t;
        SignalTick(platform, prevMsec);
        return platform.calls;
    }
};

using Calls = std::vector<std::string>;

TEST(SignalTick, AnOrdinaryTickPublishesTheReadingAndTracesThePreviousValue)
{
    Clock c;
    c.prevMsec = 400;
    // The trace is written after the new value is stored, hence @401, yet its text must still name
    // the old value 400. The tick therefore has to keep the old value aside.
    EXPECT_EQ(c.Tick(At(12, 34, 56, 401)), (Calls{"read @400", "publish 12:34:56.401 @400",
                                                  "trace wmsec = 401, m_wPrevMsec = 400. return.\n @401"}));
    EXPECT_EQ(c.prevMsec, 401);
}

TEST(SignalTick, AnOrdinaryTickThatNobodyReadsWritesNoTraceButStillRecordsItsMillisecond)
{
    Clock c;
    c.prevMsec = 400;
    c.platform.traceRead = false;
    EXPECT_EQ(c.Tick(At(12, 34, 56, 401)), (Calls{"read @400", "publish 12:34:56.401 @400"}));
    EXPECT_EQ(c.prevMsec, 401);
}

TEST(SignalTick, ABoundaryShowsTheClockStartsTheMarkerThenSetsTheTitleAndTracesNothing)
{
    Clock c;
    c.prevMsec = 999;
    // 2 is below 999, so this is a boundary. The marker starts while the old value still stands
    // (@999) and the title comes after the new one is stored (@2). Minute 34 ends in 4, which
    // gives the 1 kHz form.
    EXPECT_EQ(c.Tick(At(12, 34, 56, 2)),
              (Calls{"read @999", "publish 12:34:56.002 @999", "clock 2004/11/20 12:34:56 JST @999",
                     "settings @999", "play IDR_WAV_1KSEC @999", "minimised? @2", "title TKR @2"}));
    EXPECT_EQ(c.prevMsec, 2);
}

TEST(SignalTick, ABoundaryWithoutAMarkerStartsNothingAndLeavesAPlayingSoundAlone)
{
    Clock c;
    c.prevMsec = 999;
    c.platform.settings.second = 0;
    c.platform.settings.minuteNotice = 0;
    const Calls calls = c.Tick(At(12, 34, 57, 0));
    // The missing marker leaves no entry of any kind between the settings and the title, so
    // nothing asks a sound to stop.
    EXPECT_EQ(calls, (Calls{"read @999", "publish 12:34:57.000 @999", "clock 2004/11/20 12:34:57 JST @999",
                            "settings @999", "minimised? @0", "title TKR @0"}));
}

TEST(SignalTick, TheMarkerComesFromTheSwitchesReadAtTheBoundary)
{
    Clock c;
    c.prevMsec = 999;
    c.platform.settings.dut1Active = 1;
    c.platform.settings.dut1First = 1;
    c.platform.settings.dut1Last = 3;
    // Entry 4 is the marker of a boundary, after the reading, the publishing, the clock text and
    // the settings.
    EXPECT_EQ(c.Tick(At(10, 25, 2, 0))[4], "play IDR_WAV_DUT1 @999");
    // The tick before left 0 here, and a reading of .000 is not below 0. Without this reset the
    // next tick would be no boundary and would have no entry 4.
    c.prevMsec = 999;
    EXPECT_EQ(c.Tick(At(10, 23, 59, 0))[4], "play IDR_WAV_MIN @999");
}

// Readings after a start at startMsec; 'B' marks the ticks that must be
// boundaries, '.' those that must not.
struct BoundaryCase {
    const char* what;
    int startMsec;
    std::vector<LocalTime> readings;
    const char* expected;
};

void PrintTo(const BoundaryCase& c, std::ostream* os)
{
    *os << c.what;
}

class Boundaries : public ::testing::TestWithParam<BoundaryCase> {};

TEST_P(Boundaries, FollowTheFallOfTheMillisecondValueOnly)
{
    const BoundaryCase& bc = GetParam();
    Clock c;
    c.prevMsec = static_cast<uint16_t>(bc.startMsec);
    std::string seen;
    for (const LocalTime& t : bc.readings) {
        c.Tick(t);
        // Looks at this reading alone, because Tick clears the log each time; the string grows by
        // one character per reading.
        seen += c.platform.SawBoundary() ? 'B' : '.';
        // The new value must be stored on every tick, boundary or not, or later readings would be
        // compared with a stale one.
        EXPECT_EQ(c.prevMsec, t.wMilliseconds) << bc.what;
    }
    EXPECT_EQ(seen, bc.expected) << bc.what;
}

// The rule cuts both ways. Setting the clock back from .500 to .200 is a fall and so a boundary,
// though the second stays the same. Going from 0.300 to 5.700 is a rise and so none, though five
// seconds have passed; the boundary comes with the next fall, from .999 to .001. Equal values, as
// in .000 after .000, are no fall.
INSTANTIATE_TEST_SUITE_P(
    Cases, Boundaries,
    ::testing::Values(
        BoundaryCase{".998 .999 .000", 997, {At(12, 0, 0, 998), At(12, 0, 0, 999), At(12, 0, 1, 0)}, "..B"},
        BoundaryCase{".000 after .000", 999, {At(12, 0, 1, 0), At(12, 0, 1, 0), At(12, 0, 1, 1)}, "B.."},
        BoundaryCase{"clock set back within a second",
                     400,
                     {At(12, 0, 0, 500), At(12, 0, 0, 200), At(12, 0, 0, 201)},
                     ".B."},
        BoundaryCase{"ticks held up from .300 to 5.700",
                     299,
                     {At(12, 0, 0, 300), At(12, 0, 5, 700), At(12, 0, 5, 999), At(12, 0, 6, 1)},
                     "...B"},
        BoundaryCase{
            "the second field alone is no boundary", 500, {At(12, 0, 1, 500), At(12, 0, 2, 600)}, ".."},
        BoundaryCase{"started at .000", 0, {At(12, 0, 0, 0), At(12, 0, 0, 1), At(12, 0, 1, 0)}, "..B"},
        BoundaryCase{"started at .999", 999, {At(12, 0, 0, 999), At(12, 0, 1, 0)}, ".B"},
        BoundaryCase{
            "started at .400", 400, {At(12, 0, 0, 401), At(12, 0, 0, 999), At(12, 0, 1, 3)}, "..B"}));

TEST(SignalTick, TheHeldUpClockJumpsStraightToTheNextSecondWithItsOwnMarkerOnly)
{
    Clock c;
    c.prevMsec = 300;
    // 700 is above 300, so this tick shows and sounds nothing for the seconds that were skipped;
    // it just leaves 700 as the value to fall from.
    c.Tick(At(12, 0, 5, 700));
    const Calls calls = c.Tick(At(12, 0, 6, 0));
    EXPECT_EQ(calls[2], "clock 2004/11/20 12:00:06 JST @700");
    EXPECT_EQ(calls[4], "play IDR_WAV_1KSEC @700");
}

TEST(SignalTick, ASetBackClockShowsAndSoundsTheSameSecondAgain)
{
    Clock c;
    c.prevMsec = 999;
    EXPECT_EQ(c.Tick(At(12, 0, 7, 0))[2], "clock 2004/11/20 12:00:07 JST @999");
    c.Tick(At(12, 0, 7, 500));
    // 200 is below the 500 of the tick before, so second 7 comes up again with its text and its
    // marker.
    const Calls again = c.Tick(At(12, 0, 7, 200));
    EXPECT_EQ(again[2], "clock 2004/11/20 12:00:07 JST @500");
    EXPECT_EQ(again[4], "play IDR_WAV_1KSEC @500");
}

TEST(SignalTick, TheTitleFollowsTheMinimisedStateAtEveryBoundary)
{
    Clock c;
    c.prevMsec = 999;
    c.platform.minimised = true;
    EXPECT_EQ(c.Tick(At(9, 5, 7, 0)).back(), "title 09:05:07 @0");
    // Raises the previous value to 999 again, so that the .000 of second 8 counts as a fall.
    c.Tick(At(9, 5, 7, 999));
    c.platform.minimised = false;
    EXPECT_EQ(c.Tick(At(9, 5, 8, 0)).back(), "title TKR @0");
}

TEST(SignalTick, TheTextsAtANewDayNeedNothingSpecial)
{
    Clock c;
    c.prevMsec = 999;
    c.platform.minimised = true;
    // Midnight is a boundary like the others: 0 is below 999, and the new date simply comes with
    // the reading.
    const Calls calls = c.Tick(At(0, 0, 0, 0, 2004, 11, 21));
    EXPECT_EQ(calls[2], "clock 2004/11/21 00:00:00 JST @999");
    EXPECT_EQ(calls.back(), "title 00:00:00 @0");
}

struct TextCase {
    LocalTime t;
    const char* clock;
    const char* minimisedTitle;
};

void PrintTo(const TextCase& c, std::ostream* os)
{
    *os << c.clock;
}

class Texts : public ::testing::TestWithParam<TextCase> {};

TEST_P(Texts, AreFilledWithLeadingZerosAndTheFixedSuffix)
{
    const TextCase& tc = GetParam();
    EXPECT_STREQ(FormatClockText(tc.t).chars, tc.clock);
    EXPECT_EQ(FormatTitle(tc.t, true), tc.minimisedTitle);
    EXPECT_EQ(FormatTitle(tc.t, false), "TKR");
}

// Milliseconds are dropped, not rounded: 23:59:59.999 stays 23:59:59. A year below 1000 is padded
// to four digits, so 987 becomes 0987.
INSTANTIATE_TEST_SUITE_P(
    Cases, Texts,
    ::testing::Values(TextCase{At(12, 34, 57, 0), "2004/11/20 12:34:57 JST", "12:34:57"},
                      TextCase{At(23, 59, 59, 999, 2099, 12, 31), "2099/12/31 23:59:59 JST", "23:59:59"},
                      TextCase{At(1, 2, 3, 4, 987, 1, 2), "0987/01/02 01:02:03 JST", "01:02:03"}));

TEST(TraceLine, IsTheExactLineWithBothValuesUnfilled)
{
    // The two values are printed without leading zeros, and the full stop and the line feed belong
    // to the line.
    EXPECT_STREQ(FormatTraceLine(0, 0).chars, "wmsec = 0, m_wPrevMsec = 0. return.\n");
    EXPECT_STREQ(FormatTraceLine(999, 998).chars, "wmsec = 999, m_wPrevMsec = 998. return.\n");
}

// The clock object over fakes of its timer, its platform and its output.
class FakeTimers final : public TimerService {
public:
    unsigned next = 7;  // 0: creation fails
    // Points to the log of the fake clock, so that timer calls and clock readings stand in one
    // list in their true order. It must be set before the timer is created or killed; ClockRig
    // does so in its constructor.
    std::vector<std::string>* log = nullptr;
    unsigned CreatePeriodic() override
    {
        log->push_back("create");
        return next;
    }
    void Kill(unsigned id) override { log->push_back("kill " + std::to_string(id)); }
};

// Records which sounds were posted and ignores opening and closing, so the tests do not check
// those two calls.
class FakeOutput final : public SignalOutput {
public:
    std::vector<SoundId> played;
    void Open(const void* const (&)[kSoundCount], TickView&) override {}
    void Post(SoundId id) override { played.push_back(id); }
    void Close() override {}
};

class FakeSignalClock final : public SignalClock {
public:
    LocalTime clock;
    bool minimised = false;
    // The monotonic count moves only when a test moves it, independently of the wall clock reading
    // above.
    uint64_t ms = 5000;
    bool readers = true;
    std::vector<std::string> log;
    LocalTime ReadClock() override
    {
        log.push_back("read " + Stamp(clock));
        return clock;
    }
    void Trace(const char* line) override { log.push_back(std::string("trace ") + line); }
    bool IsMinimised() override { return minimised; }

private:
    void NotifyTexts(unsigned which) override { log.push_back("notify " + std::to_string(which)); }
    uint64_t MonotonicMs() override { return ms; }
    // Logs each question with its answer, so that a test can count how often the platform was
    // asked.
    bool AnyTraceReader() override
    {
        log.push_back(std::string("readers? ") + (readers ? "yes" : "no"));
        return readers;
    }
};

struct ClockRig {
    FakeSignalClock clock;
    FakeTimers timers;
    SignalSwitches switches;
    FakeOutput output;
    // Handed over with the first reading and still updated by later timer ticks, which get no such
    // argument. It therefore has to live as long as the clock is ticking.
    uint16_t prevMsec = 0;
    ClockRig() { timers.log = &clock.log; }
    // As the program starts it: the first reading, then the timer.
    void Start()
    {
        // The reading comes first so that the first tick already has a true previous millisecond
        // to compare with.
        clock.TakeFirstReading(prevMsec);
        clock.StartTimer(timers, switches, output);
    }
};

TEST(SignalClock, StartTakesTheFirstReadingBeforeTheTimerAndStopKillsIt)
{
    ClockRig r;
    r.clock.clock = At(12, 34, 56, 400);
    r.Start();
    EXPECT_EQ(r.clock.log, (Calls{"read 12:34:56.400", "create"}));
    EXPECT_EQ(Stamp(r.clock.Now()), "12:34:56.400");
    EXPECT_EQ(r.prevMsec, 400);
    EXPECT_TRUE(r.clock.Running());

    r.clock.log.clear();
    r.clock.Stop(r.timers);
    // The identifier is the right one, but after the stop the tick must not run: the log below
    // gets no new reading.
    r.clock.OnTimer(7);  // a callback still on its way
    EXPECT_EQ(r.clock.log, (Calls{"kill 7"}));
}

TEST(SignalClock, ATickOfItsTimerRunsTheTickAndHandsBothTextsOver)
{
    ClockRig r;
    // The switches all on: minute 34 gives the 1 kHz form.
    r.clock.clock = At(12, 34, 56, 999);
    // Starting at .999 makes the first tick below, at .001, a boundary.
    r.Start();
    r.clock.log.clear();

    r.clock.clock = At(12, 34, 57, 1);
    r.clock.minimised = true;
    // The reading set above would be a boundary, so an empty log shows that the identifier alone
    // held the tick back.
    r.clock.OnTimer(8);  // a foreign identifier: nothing
    EXPECT_TRUE(r.clock.log.empty());
    r.clock.OnTimer(7);
    // No question about readers appears, since a boundary writes no trace line.
    EXPECT_EQ(r.clock.log, (Calls{"read 12:34:57.001", "notify 1", "notify 2"}));
    EXPECT_EQ(r.clock.ClockText(), "2004/11/20 12:34:57 JST");
    EXPECT_EQ(r.clock.Title(), "12:34:57");
    EXPECT_EQ(r.output.played, std::vector<SoundId>{IDR_WAV_1KSEC});
    EXPECT_EQ(Stamp(r.clock.Now()), "12:34:57.001");
    EXPECT_EQ(r.prevMsec, 1);

    r.clock.log.clear();
    r.clock.clock = At(12, 34, 57, 2);
    r.clock.OnTimer(7);
    // An ordinary tick notifies no texts; this is the first trace line, so the platform is asked
    // for readers just before it.
    EXPECT_EQ(r.clock.log,
              (Calls{"read 12:34:57.002", "readers? yes", "trace wmsec = 2, m_wPrevMsec = 1. return.\n"}));
    r.clock.Stop(r.timers);
}

// Ticks 1 ms apart on the monotonic count that all read the same
// millisecond, so none is a boundary.
struct TraceRun {
    ClockRig r;
    TraceRun()
    {
        r.clock.clock = At(12, 0, 0, 500);
        r.Start();
    }
    // What the next `ticks` ticks asked and wrote.
    std::string Run(int ticks)
    {
        r.clock.log.clear();
        for (int i = 0; i < ticks; ++i) {
            // The count moves on before the tick, so the first tick after a start at 5000 sees
            // 5001.
            ++r.clock.ms;
            r.clock.OnTimer(7);
        }
        int asked = 0, lines = 0;
        for (const std::string& entry : r.clock.log) {
            // The comparison is true or false and adds 1 or 0. The prefixes tell questions from
            // lines, and readings are not counted.
            asked += entry.rfind("readers?", 0) == 0;
            lines += entry.rfind("trace wmsec = ", 0) == 0;
        }
        return "asked " + std::to_string(asked) + ", lines " + std::to_string(lines);
    }
};

TEST(SignalClockTrace, ThePlatformIsAskedForReadersAtTheFirstLineThenOnceASecond)
{
    TraceRun t;
    EXPECT_EQ(t.Run(1000), "asked 1, lines 1000");
    EXPECT_EQ(t.Run(1), "asked 1, lines 1");  // 1000 ms after the first question
    // The first question came at 5001 and the second at 6001. These ticks run from 6002 to 8001
    // and meet the times 7001 and 8001, hence two.
    EXPECT_EQ(t.Run(2000), "asked 2, lines 2000");
    t.r.clock.Stop(t.r.timers);
}

TEST(SignalClockTrace, AReaderThatComesWhileItRunsGetsTheLinesWithinASecond)
{
    TraceRun t;
    t.r.clock.readers = false;
    EXPECT_EQ(t.Run(500), "asked 1, lines 0");
    t.r.clock.readers = true;  // a listener opens its buffer half a second in
    // The answer "no" from 5001 is still in force until 6000, so the new reader gets nothing yet.
    EXPECT_EQ(t.Run(500), "asked 0, lines 0");
    EXPECT_EQ(t.Run(1), "asked 1, lines 1");
    EXPECT_EQ(t.Run(1000), "asked 1, lines 1000");
    t.r.clock.readers = false;  // and goes again
    // The ticks run from 7002 to 8001. The "yes" from 7001 covers the first 999, and the question
    // at 8001 brings the "no" that stops the last line.
    EXPECT_EQ(t.Run(1000), "asked 1, lines 999");
    EXPECT_EQ(t.Run(5000), "asked 5, lines 0");
    t.r.clock.Stop(t.r.timers);
}

TEST(SignalClock, WithoutATimerNoTickRunsAndTheTextsStayEmpty)
{
    ClockRig r;
    r.timers.next = 0;
    r.Start();
    // The identifier equals the 0 that the failed creation returned. It must still not run a tick,
    // so matching identifiers alone are not enough.
    r.clock.OnTimer(0);
    EXPECT_EQ(r.clock.log, (Calls{"read 00:00:00.000", "create"}));
    EXPECT_EQ(r.clock.ClockText(), "");
    EXPECT_EQ(r.clock.Title(), "");
    r.clock.Stop(r.timers);
    // Stopping passes the 0 on to the timer service even though no timer was created.
    EXPECT_EQ(r.clock.log.back(), "kill 0");
}

}  // namespace
