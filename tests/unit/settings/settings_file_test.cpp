#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "settings/settings_file.h"
#include "tests/unit/settings/fake_profile_store.h"

using namespace tkr::settings;

namespace {

const wchar_t* const kSwitchKeys[] = {L"0min", L"1khz", L"Second", L"MoreJJY"};

std::vector<int> Switches(const SettingsValues& v)
{
    return {v.minuteNotice, v.oneKHz, v.second, v.dut1Emphasis};
}

}  // namespace

TEST(SettingsPath, SitsBesideTheExecutable)
{
    struct Case {
        const wchar_t* exe;
        const wchar_t* ini;
    };
    const Case cases[] = {
        {L"C:\\Program Files\\TKR\\tkr.exe", L"C:\\Program Files\\TKR\\tkr.ini"},
        // U+8868 is 0x95 0x5C in Shift-JIS: a byte search would cut inside it.
        {L"C:\\\u8868\\tkr.exe", L"C:\\\u8868\\tkr.ini"},
        {L"C:\\tools\\\u8868\u793a.exe", L"C:\\tools\\tkr.ini"},
        {L"\\\\server\\share\\a.b\\prog", L"\\\\server\\share\\a.b\\tkr.ini"},
        {L"C:\\tkr.exe", L"C:\\tkr.ini"},
        {L"tkr.exe", L"tkr.ini"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SettingsPathBeside(c.exe), c.ini) << c.exe;
}

// Each text is the value as it stands in the file; it goes through the store,
// so the two-character cut of the value buffer takes part.
TEST(SettingsLoad, SwitchTexts)
{
    struct Case {
        std::optional<std::wstring> text;  // nullopt: key missing
        int on;
    };
    const Case cases[] = {
        {std::nullopt, 1}, {L"", 0},    {L"1", 1},   {L"0", 0},   {L"01", 0},
        {L"10", 0},        {L"100", 0}, {L"yes", 0}, {L" 1", 0},  {L"1x", 0},
    };
    for (const Case& c : cases) {
        for (int k = 0; k < 4; ++k) {
            FakeProfileStore store;
            store.sections[L"Sound"][L"unrelated"] = L"0";
            if (c.text)
                store.sections[L"Sound"][kSwitchKeys[k]] = *c.text;
            SettingsValues v;
            v.minuteNotice = v.oneKHz = v.second = v.dut1Emphasis = 7;  // not a value the load can give
            LoadSettingsFrom(store, v);
            std::vector<int> expected = {1, 1, 1, 1};
            expected[k] = c.on;
            EXPECT_EQ(Switches(v), expected)
                << "key " << testing::PrintToString(std::wstring(kSwitchKeys[k])) << " text "
                << (c.text ? testing::PrintToString(*c.text) : "missing");
        }
    }
}

TEST(SettingsLoad, Dut1Texts)
{
    struct Case {
        std::optional<std::wstring> text;  // nullopt: key missing
        int active, first, last;
    };
    const Case cases[] = {
        {std::nullopt, 0, 1, 9}, {L"", 0, 1, 9},     {L"0", 0, 1, 9},    {L"-0", 0, 1, 9},
        {L"-", 0, 1, 9},         {L"+", 0, 1, 9},    {L"x5", 0, 1, 9},   {L"3", 1, 1, 3},
        {L"+3", 1, 1, 3},        {L"01", 1, 1, 1},   {L"09", 1, 1, 9},   {L"99", 1, 1, 99},
        {L"100", 1, 1, 10},      {L"-1", 1, 9, 9},   {L"-2", 1, 8, 9},   {L"-3", 1, 7, 9},
        {L"-4", 1, 6, 9},        {L"-5", 1, 5, 9},   {L"-6", 1, 4, 9},   {L"-7", 1, 3, 9},
        {L"-8", 1, 2, 9},        {L"-9", 1, 1, 9},   {L"-10", 1, 9, 9},  {L"123", 1, 1, 12},
        {L"5x", 1, 1, 5},        {L"-05", 0, 1, 9},  {L" 5", 1, 1, 5},   {L"\t7", 1, 1, 7},
    };
    for (const Case& c : cases) {
        FakeProfileStore store;
        if (c.text)
            store.sections[L"Sound"][L"DUT1"] = *c.text;
        SettingsValues v;
        LoadSettingsFrom(store, v);
        EXPECT_EQ((std::vector<int>{v.dut1Active, v.dut1First, v.dut1Last}),
                  (std::vector<int>{c.active, c.first, c.last}))
            << (c.text ? testing::PrintToString(*c.text) : "missing");
    }
}

// Texts longer than the value buffer never reach the conversion from the file,
// but the conversion itself follows the usual rules on any text.
TEST(SettingsLoad, Dut1ConversionOnWholeTexts)
{
    struct Case {
        const wchar_t* text;
        int n;
    };
    const Case cases[] = {
        {L" \t\n\v\f\r42", 42}, {L"  -7", -7},  {L"+-3", 0},        {L"--3", 0},
        {L"- 3", 0},            {L"\x1c" L"5", 0}, {L"0012a9", 12}, {L"99999999999", 2147483647},
        {L"-99999999999", -2147483647 - 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Dut1FromText(c.text), c.n) << testing::PrintToString(std::wstring(c.text));
}

TEST(SettingsLoad, ReadsFiveKeysInOrderWithTheirDefaults)
{
    FakeProfileStore store;
    SettingsValues v;
    LoadSettingsFrom(store, v);

    ASSERT_EQ(store.calls.size(), 5u);
    const wchar_t* const order[] = {L"0min", L"1khz", L"Second", L"MoreJJY", L"DUT1"};
    for (std::size_t i = 0; i < 5; ++i) {
        const auto& call = store.calls[i];
        EXPECT_FALSE(call.write);
        EXPECT_EQ(call.section, L"Sound");
        EXPECT_EQ(call.key, order[i]);
        EXPECT_EQ(call.size, 3u);
        if (i < 4)
            EXPECT_EQ(call.text, std::optional<std::wstring>(L"1")) << i;
        else
            EXPECT_EQ(call.text, std::nullopt);
    }
}

TEST(SettingsSave, WritesFourSwitchesInOrderAndNeverDut1)
{
    FakeProfileStore store;
    store.sections[L"Sound"][L"DUT1"] = L"-3";
    store.sections[L"Other"][L"k"] = L"v";
    SettingsValues v;
    v.minuteNotice = 2;  // any non-zero word is on
    v.oneKHz = 0;
    v.second = 1;
    v.dut1Emphasis = 0;
    v.dut1Active = 1;
    v.dut1First = 7;
    EXPECT_TRUE(SaveSettingsTo(store, v));

    ASSERT_EQ(store.calls.size(), 4u);
    const wchar_t* const keys[] = {L"0min", L"1khz", L"Second", L"MoreJJY"};
    const wchar_t* const texts[] = {L"1", L"0", L"1", L"0"};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_TRUE(store.calls[i].write);
        EXPECT_EQ(store.calls[i].section, L"Sound");
        EXPECT_EQ(store.calls[i].key, keys[i]);
        EXPECT_EQ(store.calls[i].text, std::optional<std::wstring>(texts[i]));
    }
    EXPECT_EQ(store.sections[L"Sound"][L"DUT1"], L"-3");
    EXPECT_EQ(store.sections[L"Other"][L"k"], L"v");
}

TEST(SettingsSave, EveryWriteIsTriedWhenWritesFail)
{
    FakeProfileStore store;
    store.failWrites = true;
    SettingsValues v;
    EXPECT_FALSE(SaveSettingsTo(store, v));
    EXPECT_EQ(store.calls.size(), 4u);
}

TEST(SettingsFile, FirstRunThenRestartKeepsChangedSwitches)
{
    FakeProfileStore store;
    SettingsValues first;
    LoadSettingsFrom(store, first);
    EXPECT_EQ(Switches(first), (std::vector<int>{1, 1, 1, 1}));
    EXPECT_EQ(first.dut1Active, 0);

    first.oneKHz = 0;
    SaveSettingsTo(store, first);
    const std::map<std::wstring, std::wstring> written = {
        {L"0min", L"1"}, {L"1khz", L"0"}, {L"Second", L"1"}, {L"MoreJJY", L"1"}};
    EXPECT_EQ(store.sections[L"Sound"], written);

    SettingsValues second;
    LoadSettingsFrom(store, second);
    EXPECT_EQ(Switches(second), (std::vector<int>{1, 0, 1, 1}));
}

TEST(SettingsSave, ReadBackTellsAGoodSaveFromACutOne)
{
    using S = ProfileSnapshot;
    const S before = {{L"Other", {L"a=1", L"flag"}}, {L"Sound", {L"DUT1=-3", L"0min=0"}}};
    const std::vector<std::wstring> good = {L"DUT1=-3", L"0min=1", L"1khz=0", L"Second=1", L"MoreJJY=0"};
    struct Case {
        const char* what;
        S before, after;
        bool kept;
    };
    const Case cases[] = {
        {"good", before, {{L"Other", {L"a=1", L"flag"}}, {L"Sound", good}}, true},
        {"other section gone", before, {{L"Sound", good}}, false},
        {"other line cut", before, {{L"Other", {L"a=", L"flag"}}, {L"Sound", good}}, false},
        {"other line lost", before, {{L"Other", {L"a=1"}}, {L"Sound", good}}, false},
        {"DUT1 lost", before,
         {{L"Other", {L"a=1", L"flag"}}, {L"Sound", {L"0min=1", L"1khz=0", L"Second=1", L"MoreJJY=0"}}}, false},
        {"switch not written", before,
         {{L"Other", {L"a=1", L"flag"}}, {L"Sound", {L"DUT1=-3", L"0min=1", L"1khz=0", L"Second=1"}}}, false},
        {"switch cut", before,
         {{L"Other", {L"a=1", L"flag"}}, {L"Sound", {L"DUT1=-3", L"0min=1", L"1khz=0", L"Second=1", L"MoreJJY="}}},
         false},
        {"wrong value", before,
         {{L"Other", {L"a=1", L"flag"}}, {L"Sound", {L"DUT1=-3", L"0min=1", L"1khz=1", L"Second=1", L"MoreJJY=0"}}},
         false},
        {"section added", {{L"Other", {L"a=1"}}},
         {{L"Other", {L"a=1"}}, {L"Sound", {L"0min=1", L"1khz=0", L"Second=1", L"MoreJJY=0"}}}, true},
        {"unknown section appears", {{L"Other", {L"a=1"}}},
         {{L"Other", {L"a=1"}}, {L"Sound", {L"0min=1", L"1khz=0", L"Second=1", L"MoreJJY=0"}}, {L"X", {}}}, false},
        {"names without case, blanks around =", {{L"sound", {L"0MIN = 0"}}},
         {{L"sound", {L"0MIN = 1", L"1khz=0", L"second=1", L"MoreJJY=0"}}}, true},
    };
    const SettingsValues values = [] {
        SettingsValues v;
        v.minuteNotice = 1;
        v.oneKHz = 0;
        v.second = 1;
        v.dut1Emphasis = 0;
        return v;
    }();
    for (const Case& c : cases)
        EXPECT_EQ(SaveKeptEverything(c.before, c.after, values), c.kept) << c.what;
}
