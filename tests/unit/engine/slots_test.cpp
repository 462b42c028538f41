/*
 * Checks the slots that hand a value from a writer to a reader: TextSlot for a text, SeqSlot for a
 * whole struct. Each Publish replaces the value before it, and Read gives the latest. The text
 * tests use one thread; the SeqSlot test races a writer thread against the reading one.
 */
#include "localtime/local_time.h"
#include "engine/clock/text_slot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

namespace {

TEST(TextSlot, GivesTheLatestWholeTextAndNothingBeforeTheFirst)
{
    TextSlot slot;
    EXPECT_EQ(slot.Read(), "");
    slot.Publish("2004/11/20 12:34:57 JST");
    slot.Publish("TKR");
    EXPECT_EQ(slot.Read(), "TKR");
}

TEST(TextSlot, CutsATextLongerThanItsCapacity)
{
    TextSlot slot;
    slot.Publish(std::string(100, 'x'));
    EXPECT_EQ(slot.Read(), std::string(TextSlot::kCapacity, 'x'));
}

// A writer publishes readings whose fields all carry the same count; a torn
// read would mix two of them.
TEST(SeqSlot, AReaderNeverSeesFieldsOfTwoReadings)
{
    SeqSlot<LocalTime> slot;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        // Stops at 59999, below the uint16_t limit of 65535, so the count never wraps and a fall
        // can only mean an older reading.
        for (uint16_t n = 1; n < 60000; ++n) {
            LocalTime t;
            t.wYear = t.wMonth = t.wDayOfWeek = t.wDay = t.wHour = t.wMinute = t.wSecond = t.wMilliseconds =
                n;
            slot.Publish(t);
        }
        done = true;
    });
    int torn = 0;
    uint16_t last = 0;
    bool backwards = false;
    while (!done) {
        const LocalTime t = slot.Read();
        const uint16_t f[] = {t.wYear, t.wMonth,  t.wDayOfWeek, t.wDay,
                              t.wHour, t.wMinute, t.wSecond,    t.wMilliseconds};
        for (uint16_t v : f)
            torn += v != f[0];
        backwards |= f[0] < last;
        last = f[0];
    }
    writer.join();
    EXPECT_EQ(torn, 0);
    EXPECT_FALSE(backwards);
    // The writer is joined, so its last reading must be the one left.
    EXPECT_EQ(slot.Read().wMilliseconds, 59999);
}

}  // namespace
