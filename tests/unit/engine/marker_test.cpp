/*
 * Checks SelectSecondMarker in two ways. Hand-written cases go through the MarkerTable suite, each
 * with its own settings built by AllOn, With and Window. Then kTable restates the same decision as
 * rows with open columns, and a sweep over windows, switches, minutes and seconds demands that one
 * row fits and that its result is the function's. Both compare names instead of ids, so a failure
 * prints readable text.
 */
#include "engine/clock/marker.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

namespace {

// The window is not active here, so its bounds 1 to 9 lengthen nothing even with the dut1 switch
// on: minute 25, second 5 still expects IDR_WAV_SEC.
MarkerSettings AllOn()
{
    return MarkerSettings{.minuteNotice = 1,
                          .oneKHz = 1,
                          .dut1 = 1,
                          .second = 1,
                          .dut1Active = 0,
                          .dut1First = 1,
                          .dut1Last = 9};
}

// Activates the window but leaves the switches of s as they came, so a case can have an active
// window with dut1 off, as in Window(1, 3, With(AllOn(), &S::dut1, 0)).
MarkerSettings Window(int first, int last, MarkerSettings s = AllOn())
{
    s.dut1Active = 1;
    s.dut1First = first;
    s.dut1Last = last;
    return s;
}

struct MarkerCase {
    const char* what;
    int minute;
    int second;
    MarkerSettings settings;
    SoundId expected;
};

void PrintTo(const MarkerCase& c, std::ostream* os)
{
    *os << c.what;
}

std::string Name(SoundId id)
{
    // The name can be null, and a std::string must not be built from a null pointer, so that case
    // gets a text of its own.
    const char* name = SoundResourceName(id);
    return name ? name : "no sound";
}

// Works on its own copy and returns it, so calls can be nested to change several fields and the
// settings passed in stay as they were.
MarkerSettings With(MarkerSettings s, int MarkerSettings::*field, int value)
{
    s.*field = value;
    return s;
}

class MarkerTable : public ::testing::TestWithParam<MarkerCase> {};

TEST_P(MarkerTable, PicksTheSoundOfTheSecond)
{
    const MarkerCase& c = GetParam();
    // The function takes the second first, while a case lists the minute first; swapping them here
    // would still compile.
    EXPECT_EQ(Name(SelectSecondMarker(c.second, c.minute, c.settings)), Name(c.expected)) << c.what;
}

using S = MarkerSettings;
// Each entry reads minute, then second. With the notice off, second 59 falls back to the ordinary
// form of its minute: 23 % 10 is 3, below 5, so the 1 kHz sound; 27 % 10 is 7, so the plain one. A
// window up to 99 does not reach second 59, which gives IDR_WAV_MIN or, with the notice off, the
// form without emphasis.
const MarkerCase kCases[] = {
    // The worked examples.
    {"10:23:59", 23, 59, AllOn(), IDR_WAV_MIN},
    {"10:23:59 notice off", 23, 59, With(AllOn(), &S::minuteNotice, 0), IDR_WAV_1KSEC},
    {"10:27:59 notice off", 27, 59, With(AllOn(), &S::minuteNotice, 0), IDR_WAV_SEC},
    {"DUT1 3: 10:20:02", 20, 2, Window(1, 3), IDR_WAV_1KDUT1},
    {"DUT1 3: 10:25:02", 25, 2, Window(1, 3), IDR_WAV_DUT1},
    {"DUT1 3: 10:25:03", 25, 3, Window(1, 3), IDR_WAV_DUT1},
    {"DUT1 3: 10:25:04", 25, 4, Window(1, 3), IDR_WAV_SEC},
    {"DUT1 3: 10:20:00", 20, 0, Window(1, 3), IDR_WAV_1KSEC},
    {"DUT1 -2: 10:36:08", 36, 8, Window(8, 9), IDR_WAV_DUT1},
    {"DUT1 -2: 10:36:07", 36, 7, Window(8, 9), IDR_WAV_SEC},
    {"DUT1 -2: 10:31:09", 31, 9, Window(8, 9), IDR_WAV_1KDUT1},
    {"window 1-3, DUT1 switch off: 10:25:02", 25, 2, Window(1, 3, With(AllOn(), &S::dut1, 0)), IDR_WAV_SEC},
    {"no DUT1 value: 10:25:05", 25, 5, AllOn(), IDR_WAV_SEC},
    {"second off, notice on: second 30", 25, 30, With(AllOn(), &S::second, 0), SOUND_NONE},
    {"second off, notice on: second 59", 25, 59, With(AllOn(), &S::second, 0), IDR_WAV_MIN},
    {"second and notice off: second 59", 20, 59, With(With(AllOn(), &S::second, 0), &S::minuteNotice, 0),
     SOUND_NONE},
    {"second and notice off: second 0", 20, 0, With(With(AllOn(), &S::second, 0), &S::minuteNotice, 0),
     SOUND_NONE},
    {"1 kHz off: 10:20:30", 20, 30, With(AllOn(), &S::oneKHz, 0), IDR_WAV_SEC},
    {"1 kHz off, window 1-3: 10:20:02", 20, 2, Window(1, 3, With(AllOn(), &S::oneKHz, 0)), IDR_WAV_DUT1},
    {"DUT1 99: second 1", 25, 1, Window(1, 99), IDR_WAV_DUT1},
    {"DUT1 99: second 58", 25, 58, Window(1, 99), IDR_WAV_DUT1},
    {"DUT1 99: second 59", 25, 59, Window(1, 99), IDR_WAV_MIN},
    {"DUT1 99: second 59 notice off", 25, 59, Window(1, 99, With(AllOn(), &S::minuteNotice, 0)), IDR_WAV_SEC},
    {"DUT1 99: second 0", 20, 0, Window(1, 99), IDR_WAV_1KSEC},
    // Bounds and minutes.
    {"window 1-3: second 1 is in", 25, 1, Window(1, 3), IDR_WAV_DUT1},
    {"window 1-3: second 0 is out", 25, 0, Window(1, 3), IDR_WAV_SEC},
    {"minute 4 is a 1 kHz minute", 4, 30, AllOn(), IDR_WAV_1KSEC},
    {"minute 5 is not", 5, 30, AllOn(), IDR_WAV_SEC},
    {"minute 9 is not", 9, 30, AllOn(), IDR_WAV_SEC},
    {"minute 10 is", 10, 30, AllOn(), IDR_WAV_1KSEC},
    {"minute 0 is", 0, 30, AllOn(), IDR_WAV_1KSEC},
    {"minute 59 is not", 59, 30, AllOn(), IDR_WAV_SEC},
    {"window not active never lengthens", 25, 2, With(AllOn(), &S::dut1Active, 0), IDR_WAV_SEC},
    {"window 9-9: second 9", 25, 9, Window(9, 9), IDR_WAV_DUT1},
    {"window 9-9: second 8", 25, 8, Window(9, 9), IDR_WAV_SEC},
    {"bounds compare signed: window -5 to 9 holds second 0", 25, 0, Window(-5, 9), IDR_WAV_DUT1},
    {"any non-zero switch is on", 23, 59, With(AllOn(), &S::minuteNotice, -1), IDR_WAV_MIN},
};

INSTANTIATE_TEST_SUITE_P(Cases, MarkerTable, ::testing::ValuesIn(kCases));

// The decision as a table with "any" columns; every combination must match
// exactly one row, and that row's result must be the function's.
struct Row {
    // Second 59 is a place of its own even when the window's bounds include it, so the three
    // places never overlap.
    enum Place { Sec59, InWindow, Outside } place;
    // An empty optional is an "any" column: the row holds for both values of that input.
    std::optional<bool> notice, second, dut1Emphasis, oneKForm;
    SoundId result;
};

// InWindow says only that the second lies within the bounds. Whether the sound is lengthened is
// the separate dut1Emphasis column, so a second inside an inactive window takes a row with false
// there and gets the same sound as one outside.
const Row kTable[] = {
    {Row::Sec59, true, {}, {}, {}, IDR_WAV_MIN},
    {Row::Sec59, false, true, {}, true, IDR_WAV_1KSEC},
    {Row::Sec59, false, true, {}, false, IDR_WAV_SEC},
    {Row::Sec59, false, false, {}, {}, SOUND_NONE},
    {Row::InWindow, {}, true, true, true, IDR_WAV_1KDUT1},
    {Row::InWindow, {}, true, true, false, IDR_WAV_DUT1},
    {Row::InWindow, {}, true, false, true, IDR_WAV_1KSEC},
    {Row::InWindow, {}, true, false, false, IDR_WAV_SEC},
    {Row::InWindow, {}, false, {}, {}, SOUND_NONE},
    {Row::Outside, {}, true, {}, true, IDR_WAV_1KSEC},
    {Row::Outside, {}, true, {}, false, IDR_WAV_SEC},
    {Row::Outside, {}, false, {}, {}, SOUND_NONE},
};

bool Fits(const std::optional<bool>& column, bool value)
{
    // The order matters: the empty column is tested first, so the optional is read only when it
    // holds a value.
    return !column || *column == value;
}

TEST(MarkerDecisionTable, EveryCombinationMatchesExactlyOneRowAndItsResult)
{
    // Besides ordinary windows these include the edge cases: {1, 99} runs past second 59, {-5, 9}
    // starts below zero and so holds second 0, and {3, 1} is reversed and holds no second at all.
    // With 64 switch patterns and 3600 seconds of an hour this makes 7 * 64 * 3600 = 1,612,800
    // combinations.
    const int windows[][2] = {{1, 9}, {1, 3}, {8, 9}, {9, 9}, {1, 99}, {-5, 9}, {3, 1}};
    for (const auto& w : windows)
        for (int bits = 0; bits < 64; ++bits)
            for (int minute = 0; minute < 60; ++minute)
                for (int second = 0; second < 60; ++second) {
                    // Bits 0 to 3 are the switches and bit 4 the window's active flag. For example
                    // bits = 9 (1 + 8) turns on the minute notice and the second and leaves the
                    // rest off.
                    MarkerSettings s{.minuteNotice = bits & 1,
                                     .oneKHz = (bits >> 1) & 1,
                                     .dut1 = (bits >> 2) & 1,
                                     .second = (bits >> 3) & 1,
                                     .dut1Active = (bits >> 4) & 1,
                                     .dut1First = w[0],
                                     .dut1Last = w[1]};
                    // Bit 5 turns a switch value of 1 into 2: still on.
                    if (bits & 32)
                        s.second *= 2;
                    const bool in = w[0] <= second && second <= w[1];
                    // Second 59 has to be tested before the window, otherwise {1, 99} would put it
                    // in InWindow and miss the notice rows.
                    const Row::Place place = second == 59 ? Row::Sec59 : in ? Row::InWindow : Row::Outside;
                    // Emphasis needs three things at once: the second within the bounds, the dut1
                    // switch and the active flag.
                    const bool emphasis = in && s.dut1 && s.dut1Active;
                    // The 1 kHz form belongs to the first five minutes of each ten: minute 24
                    // gives 4 and has it, minute 25 gives 5 and has not.
                    const bool oneK = s.oneKHz && minute % 10 < 5;
                    const Row* match = nullptr;
                    int matches = 0;
                    // The search goes on after a hit, since two fitting rows must show up as a
                    // count of 2.
                    for (const Row& r : kTable)
                        if (r.place == place && Fits(r.notice, s.minuteNotice != 0) &&
                            Fits(r.second, s.second != 0) && Fits(r.dut1Emphasis, emphasis) &&
                            Fits(r.oneKForm, oneK)) {
                            match = &r;
                            ++matches;
                        }
                    // This has to be an ASSERT: with no fitting row match is still null, and the
                    // next check reads through it.
                    ASSERT_EQ(matches, 1) << "minute " << minute << " second " << second << " bits " << bits;
                    ASSERT_EQ(Name(SelectSecondMarker(second, minute, s)), Name(match->result))
                        << "minute " << minute << " second " << second << " bits " << bits << " window "
                        << w[0] << ".." << w[1];
                }
}

}  // namespace
