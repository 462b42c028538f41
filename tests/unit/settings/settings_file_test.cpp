#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "settings/settings_file.h"
#include "tests/unit/settings/fake_profile_store.h"
#include "tests/unit/settings/ini_generator.h"
#include "tests/unit/settings/profile_snapshot.h"
#include "tests/unit/settings/service_model.h"

using namespace tkr::settings;

namespace {

const wchar_t* const kSwitchKeyNames[] = {L"0min", L"1khz", L"Second", L"MoreJJY"};

std::vector<int> Switches(const SettingsValues& v)
{
    return {v.minuteNotice, v.oneKHz, v.second, v.dut1};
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
        {std::nullopt, 1}, {L"", 0},    {L"1", 1},   {L"0", 0},  {L"01", 0},
        {L"10", 0},        {L"100", 0}, {L"yes", 0}, {L" 1", 0}, {L"1x", 0},
    };
    for (const Case& c : cases) {
        for (int k = 0; k < 4; ++k) {
            FakeProfileStore store;
            store.sections[L"Sound"][L"unrelated"] = L"0";
            if (c.text)
                store.sections[L"Sound"][kSwitchKeyNames[k]] = *c.text;
            SettingsValues v;
            v.minuteNotice = v.oneKHz = v.second = v.dut1 = 7;  // not a value the load can give
            LoadSettingsFrom(store, v);
            std::vector<int> expected = {1, 1, 1, 1};
            expected[k] = c.on;
            EXPECT_EQ(Switches(v), expected)
                << "key " << testing::PrintToString(std::wstring(kSwitchKeyNames[k])) << " text "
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
        {std::nullopt, 0, 1, 9}, {L"", 0, 1, 9},    {L"0", 0, 1, 9},    {L"-0", 0, 1, 9},   {L"-", 0, 1, 9},
        {L"+", 0, 1, 9},         {L"x5", 0, 1, 9},  {L"3", 1, 1, 3},    {L"+3", 1, 1, 3},   {L"01", 1, 1, 1},
        {L"09", 1, 1, 9},        {L"99", 1, 1, 99}, {L"100", 1, 1, 10}, {L"-1", 1, 9, 9},   {L"-2", 1, 8, 9},
        {L"-3", 1, 7, 9},        {L"-4", 1, 6, 9},  {L"-5", 1, 5, 9},   {L"-6", 1, 4, 9},   {L"-7", 1, 3, 9},
        {L"-8", 1, 2, 9},        {L"-9", 1, 1, 9},  {L"-10", 1, 9, 9},  {L"123", 1, 1, 12}, {L"5x", 1, 1, 5},
        {L"-05", 0, 1, 9},       {L" 5", 1, 1, 5},  {L"\t7", 1, 1, 7},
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
        {L" \t\n\v\f\r42", 42},
        {L"  -7", -7},
        {L"+-3", 0},
        {L"--3", 0},
        {L"- 3", 0},
        {L"\x1c"
         L"5",
         0},
        {L"0012a9", 12},
        {L"99999999999", 2147483647},
        {L"-99999999999", -2147483647 - 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Dut1FromText(c.text), c.n) << testing::PrintToString(std::wstring(c.text));
}

// Values no two-character text can give, down to the ends of int: the window
// follows the same rule, its bounds held to int, and nothing overflows (the
// host build traps signed overflow).
TEST(SettingsLoad, Dut1WindowOfValuesNoFileCanGive)
{
    const int kMax = 2147483647, kMin = -kMax - 1;
    struct Case {
        int n, first, last;
    };
    const Case cases[] = {
        {kMax, 1, kMax},          {kMax - 1, 1, kMax - 1}, {kMin, kMin + 10, 9},
        {kMin + 1, kMin + 11, 9}, {-100, -90, 9},          {1000, 1, 1000},
    };
    for (const Case& c : cases) {
        SettingsValues v;
        ApplyDut1(c.n, v);
        EXPECT_EQ((std::vector<int>{v.dut1Active, v.dut1First, v.dut1Last}),
                  (std::vector<int>{1, c.first, c.last}))
            << c.n;
    }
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
    v.dut1 = 0;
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
        {"DUT1 lost",
         before,
         {{L"Other", {L"a=1", L"flag"}}, {L"Sound", {L"0min=1", L"1khz=0", L"Second=1", L"MoreJJY=0"}}},
         false},
        {"switch not written",
         before,
         {{L"Other", {L"a=1", L"flag"}}, {L"Sound", {L"DUT1=-3", L"0min=1", L"1khz=0", L"Second=1"}}},
         false},
        {"switch cut",
         before,
         {{L"Other", {L"a=1", L"flag"}},
          {L"Sound", {L"DUT1=-3", L"0min=1", L"1khz=0", L"Second=1", L"MoreJJY="}}},
         false},
        {"wrong value",
         before,
         {{L"Other", {L"a=1", L"flag"}},
          {L"Sound", {L"DUT1=-3", L"0min=1", L"1khz=1", L"Second=1", L"MoreJJY=0"}}},
         false},
        {"section added",
         {{L"Other", {L"a=1"}}},
         {{L"Other", {L"a=1"}}, {L"Sound", {L"0min=1", L"1khz=0", L"Second=1", L"MoreJJY=0"}}},
         true},
        {"unknown section appears",
         {{L"Other", {L"a=1"}}},
         {{L"Other", {L"a=1"}}, {L"Sound", {L"0min=1", L"1khz=0", L"Second=1", L"MoreJJY=0"}}, {L"X", {}}},
         false},
        {"names without case, blanks around =",
         {{L"sound", {L"0MIN = 0"}}},
         {{L"sound", {L"0MIN = 1", L"1khz=0", L"second=1", L"MoreJJY=0"}}},
         true},
    };
    const SettingsValues values = [] {
        SettingsValues v;
        v.minuteNotice = 1;
        v.oneKHz = 0;
        v.second = 1;
        v.dut1 = 0;
        return v;
    }();
    for (const Case& c : cases)
        EXPECT_EQ(SaveKeptEverything(c.before, c.after, values), c.kept) << c.what;
}

namespace {

SettingsValues Values(int a, int b, int c, int d)
{
    SettingsValues v;
    v.minuteNotice = a;
    v.oneKHz = b;
    v.second = c;
    v.dut1 = d;
    return v;
}

// Shift-JIS (code page 932): the bytes that open a two-byte character.
LeadBytes ShiftJisLeadBytes()
{
    LeadBytes lead;
    for (int b = 0x81; b <= 0xFC; ++b)
        lead[b] = b <= 0x9F || b >= 0xE0;
    return lead;
}

std::string Utf16Le(const std::u16string& text, bool bom = true)
{
    std::string out = bom ? "\xFF\xFE" : "";
    for (char16_t c : text) {
        out += static_cast<char>(c & 0xFF);
        out += static_cast<char>(c >> 8);
    }
    return out;
}

}  // namespace

// The save's edit on the bytes of a file, each case written out in full: the
// four values change (or are added) and every other byte stays.
TEST(SettingsBytes, SaveEditsOnlyTheFourValues)
{
    struct Case {
        const char* what;
        std::string before, after;
        LeadBytes lead = {};
    };
    const Case cases[] = {
        {"new file", "", "[Sound]\r\n0min=1\r\n1khz=0\r\nSecond=1\r\nMoreJJY=0\r\n"},
        {"a lone CR first, then an empty LF line after the section: added lines end as [Sound] does",
         "x\r[Sound]\n\n[Other]\n", "x\r[Sound]\n0min=1\n1khz=0\nSecond=1\nMoreJJY=0\n\n[Other]\n"},
        {"headers naming other sections up to their last ']': a real [Sound] appended",
         "[Sound] ; see [DUT1]\r\n0min=0\r\n[Sound]]\r\n1khz=1\r\n",
         "[Sound] ; see [DUT1]\r\n0min=0\r\n[Sound]]\r\n1khz=1\r\n[Sound]\r\n0min=1\r\n1khz=0\r\nSecond=1\r\n"
         "MoreJJY=0\r\n"},
        {"^Z as a blank, a line with '[' and no ']' is a key line",
         "[Sound]\x1a\r\n\x1a"
         "0min\x1a=\x1a"
         "0\x1a\r\n[Other\r\n",
         "[Sound]\x1a\r\n\x1a"
         "0min\x1a=\x1a"
         "1\x1a\r\n[Other\r\n1khz=0\r\nSecond=1\r\nMoreJJY=0\r\n"},
        {"comments, blank lines, blanks around =, a comment on a value, an empty value, a bare key",
         "; mine\r\n\r\n[Sound]\r\n0min = 0 ; note\r\n1khz =\t1 \t\r\n\r\nSecond=\r\n\tMoreJJY  \r\nDUT1 = -3\r\n[Other]\r\na = b\r\n",
         "; mine\r\n\r\n[Sound]\r\n0min = 1\r\n1khz =\t0 \t\r\n\r\nSecond=1\r\n\tMoreJJY=0  \r\nDUT1 = -3\r\n[Other]\r\na = b\r\n"},
        {"LF only, keys added after the section's last non-blank line", "[Sound]\nDUT1=3\n\n[Tail]\nx=1\n",
         "[Sound]\nDUT1=3\n0min=1\n1khz=0\nSecond=1\nMoreJJY=0\n\n[Tail]\nx=1\n"},
        {"CR only, names in another case", "[sound]\r0MIN=0\r",
         "[sound]\r0MIN=1\r1khz=0\rSecond=1\rMoreJJY=0\r"},
        {"no section and no final line end: section appended with the file's line end", "[Other]\nk=v",
         "[Other]\nk=v\n[Sound]\n0min=1\n1khz=0\nSecond=1\nMoreJJY=0\n"},
        {"the section ends the file without a line end", "[Sound]\r\nDUT1=3",
         "[Sound]\r\nDUT1=3\r\n0min=1\r\n1khz=0\r\nSecond=1\r\nMoreJJY=0\r\n"},
        {"a [] line, a trimmed name, a second Sound section left alone",
         "[]\r\n0min=0\r\n[ Sound ]\r\n1khz=1\r\n[SOUND]\r\n0min=0\r\n",
         "[]\r\n0min=0\r\n[ Sound ]\r\n1khz=0\r\n0min=1\r\nSecond=1\r\nMoreJJY=0\r\n[SOUND]\r\n0min=0\r\n"},
        {"a repeated key: the first one",
         "[Sound]\r\n0min=0\r\n0min=0\r\nSecond=0\r\n1khz=1\r\nMoreJJY=1\r\n",
         "[Sound]\r\n0min=1\r\n0min=0\r\nSecond=1\r\n1khz=0\r\nMoreJJY=0\r\n"},
        {"UTF-8 with BOM and Japanese text",
         "\xEF\xBB\xBF[Sound]\r\n; \xE8\xA1\xA8\r\n0min=0\r\n[\xE3\x83\xA1]\r\n\xE3\x81\x8F=1\r\n",
         "\xEF\xBB\xBF[Sound]\r\n; \xE8\xA1\xA8\r\n0min=1\r\n1khz=0\r\nSecond=1\r\nMoreJJY=0\r\n[\xE3\x83\xA1]\r\n\xE3\x81\x8F=1\r\n"},
        // U+30BE is 0x83 0x5D in Shift-JIS: its trail byte is ']'. On code
        // page 932 the header's last ']' is the one after Sound; on a
        // single-byte code page it is the trail byte, and the section is
        // another one.
        {"Shift-JIS with ']' and '\\' as trail bytes, on code page 932",
         "[Sound] ; \x83\x5D\r\n0min=0\r\n[\x95\x5C]\r\n\x83\x5D=\x95\x5C\r\n",
         "[Sound] ; \x83\x5D\r\n0min=1\r\n1khz=0\r\nSecond=1\r\nMoreJJY=0\r\n[\x95\x5C]\r\n\x83\x5D=\x95\x5C\r\n",
         ShiftJisLeadBytes()},
        {"a lead byte before a CR LF: the LF still ends its line", "[Sound]\r\n0min=1\x83\r\nx=\x83\r\n",
         "[Sound]\r\n0min=1\r\nx=\x83\r\n1khz=0\r\nSecond=1\r\nMoreJJY=0\r\n", ShiftJisLeadBytes()},
        {"the same bytes on a single-byte code page", "[Sound] ; \x83\x5D\r\n0min=0\r\n",
         "[Sound] ; \x83\x5D\r\n0min=0\r\n[Sound]\r\n0min=1\r\n1khz=0\r\nSecond=1\r\nMoreJJY=0\r\n"},
        {"UTF-16 LE with BOM", Utf16Le(u"[Sound]\r\n0min=0 ; \u8868\r\n\u8868=1\r\n[Other]\r\n"),
         Utf16Le(u"[Sound]\r\n0min=1\r\n\u8868=1\r\n1khz=0\r\nSecond=1\r\nMoreJJY=0\r\n[Other]\r\n")},
    };
    for (const Case& c : cases) {
        ByteProfile file(c.before, c.lead);
        ASSERT_TRUE(file.Editable()) << c.what;
        EXPECT_TRUE(SaveSettingsTo(file, Values(1, 0, 1, 0))) << c.what;
        EXPECT_EQ(file.Bytes(), c.after) << c.what;
        EXPECT_TRUE(KeepsOtherLines(c.before, file.Bytes(), c.lead)) << c.what;
        SettingsValues read = Values(7, 7, 7, 7);
        LoadSettingsFrom(file, read);
        EXPECT_EQ(Switches(read), (std::vector<int>{1, 0, 1, 0})) << c.what;
        if (c.before.substr(0, 2) != "\xFF\xFE") {  // the model reads 8-bit text
            service_model::Store service(c.after, c.lead);
            SettingsValues byService = Values(7, 7, 7, 7);
            LoadSettingsFrom(service, byService);
            EXPECT_EQ(Switches(byService), (std::vector<int>{1, 0, 1, 0}))
                << c.what << ", read by the service";
        }
    }
}

TEST(SettingsBytes, FormsTheEditCannotBeSureOfAreLeftAlone)
{
    struct Case {
        const char* what;
        std::string bytes;
        LeadBytes lead = {};
    };
    const Case cases[] = {
        {"UTF-16 LE without BOM", Utf16Le(u"[Sound]\r\n0min=0\r\n", false)},
        {"UTF-16 BE", "\xFE\xFF" + Utf16Le(u"[Sound]\r\n", false)},
        {"odd length after a UTF-16 BOM", Utf16Le(u"[Sound]\r\n") + "x"},
        {"a zero byte in 8-bit text", std::string("[Sound]\r\n0min=0\r\n\0x\r\n", 20)},
        // The service ends a name at a zero unit: "0min<NUL>x=1" is its 0min.
        {"a zero unit in UTF-16", Utf16Le(std::u16string(u"[Sound]\r\n0min\0x=0\r\n", 18))},
        // Wine's code page 932 reads 0x83 and the line end after it as one
        // character: the next line would join this one.
        {"a lead byte before an LF", "[Sound]\nx=\x83\n0min=0\n", ShiftJisLeadBytes()},
        {"a lead byte before a lone CR", "[Sound]\rx=\x83\r0min=0\r", ShiftJisLeadBytes()},
        {"a lead byte at the end", "[Sound]\r\nx=\x83", ShiftJisLeadBytes()},
    };
    for (const Case& c : cases) {
        ByteProfile file(c.bytes, c.lead);
        EXPECT_FALSE(file.Editable()) << c.what;
        EXPECT_FALSE(SaveSettingsTo(file, Values(1, 1, 1, 1))) << c.what;
        EXPECT_EQ(file.Bytes(), c.bytes) << c.what;
        EXPECT_FALSE(KeepsOtherLines(c.bytes, c.bytes, c.lead)) << c.what;
    }
}

// The check a save's result is held to: every line outside the four switch
// lines still there, unchanged and in order, and nothing else added.
TEST(SettingsBytes, OtherLinesCheckCatchesWhatARewriteLoses)
{
    const std::string before =
        "; c\r\n\r\n[Sound]\r\nDUT1=3\r\n0min=0\r\n[Other]\r\na = b\r\n[SOUND]\r\n1khz=1\r\n";
    const std::string good =
        "; c\r\n\r\n[Sound]\r\nDUT1=3\r\n0min=1\r\n1khz=0\r\nSecond=1\r\nMoreJJY=0\r\n[Other]\r\na = b\r\n[SOUND]\r\n1khz=1\r\n";
    struct Case {
        const char* what;
        std::string before, after;
        bool kept;
    };
    const Case cases[] = {
        {"good", before, good, true},
        {"section added to a file without one", "[Other]\r\nx\r\n", "[Other]\r\nx\r\n[Sound]\r\n0min=1\r\n",
         true},
        {"the last line gains a line end", "[Sound]\r\nDUT1=3", "[Sound]\r\nDUT1=3\r\n0min=1\r\n", true},
        {"comment lost", before, good.substr(5), false},
        {"blank line lost", before, "; c\r\n" + good.substr(7), false},
        {"LF turned into CR LF", "[Sound]\nDUT1=3\n", "[Sound]\r\nDUT1=3\r\n0min=1\r\n", false},
        {"blanks around = lost", before,
         "; c\r\n\r\n[Sound]\r\nDUT1=3\r\n0min=1\r\n[Other]\r\na=b\r\n[SOUND]\r\n1khz=1\r\n", false},
        {"second Sound section's line lost", before, good.substr(0, good.size() - 8), false},
        {"lines reordered", "[Sound]\r\na\r\nb\r\n", "[Sound]\r\nb\r\na\r\n", false},
        {"a line added", before, good + "x=1\r\n", false},
        {"a switch line added twice", "[Sound]\r\n", "[Sound]\r\n0min=1\r\n0min=1\r\n", false},
        {"the BOM lost", "\xEF\xBB\xBF[Sound]\r\n", "[Sound]\r\n0min=1\r\n", false},
        {"another form", "[Sound]\r\n", Utf16Le(u"[Sound]\r\n0min=1\r\n"), false},
        {"cut short", before, good.substr(0, good.size() / 2), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(KeepsOtherLines(c.before, c.after), c.kept) << c.what;
}

// The bytes' own reader, which a path too long for the profile service uses,
// reads each key as the service does (the model, checked against the real
// service under Wine).
TEST(SettingsBytes, ReadsAsTheProfileServiceReads)
{
    struct Case {
        const char* what;
        std::string bytes;
        std::vector<int> switches;  // 0min, 1khz, Second, MoreJJY
        int dut1Last;
    };
    const Case cases[] = {
        {"a bare key reads as the default", "[Sound]\r\n0min\r\n1khz=\r\n", {1, 0, 1, 1}, 9},
        {"a header up to its last ']'",
         "[Sound] ; see [DUT1]\r\n0min=0\r\n[Sound]]\r\n1khz=0\r\n",
         {1, 1, 1, 1},
         9},
        {"^Z is a blank",
         "[Sound]\r\n\x1a"
         "0min\x1a=\x1a"
         "0\x1a\r\n",
         {0, 1, 1, 1},
         9},
        {"quotes: the closing one goes with the last character",
         "[Sound]\r\n0min=\"10\"\r\n1khz='1x'\r\n"
         "Second=\"0\"\r\nMoreJJY=\"1\r\nDUT1=\"-3\"\r\n",
         {1, 1, 0, 0},
         9},
        {"lone CR line ends", "[Sound]\r0min=0\rDUT1=5\r", {0, 1, 1, 1}, 5},
        {"the first section of the name only", "[sound]\r\nx=1\r\n[Sound]\r\n0min=0\r\n", {1, 1, 1, 1}, 9},
    };
    for (const Case& c : cases) {
        ByteProfile bytes(c.bytes);
        SettingsValues v = Values(7, 7, 7, 7);
        LoadSettingsFrom(bytes, v);
        EXPECT_EQ(Switches(v), c.switches) << c.what;
        EXPECT_EQ(v.dut1Last, c.dut1Last) << c.what;
        service_model::Store service(c.bytes, {});
        SettingsValues m = Values(7, 7, 7, 7);
        LoadSettingsFrom(service, m);
        EXPECT_EQ(Switches(m), c.switches) << c.what << ", the model";
        EXPECT_EQ(m.dut1Last, c.dut1Last) << c.what << ", the model";
    }
}

namespace {

std::vector<int> AllOf(const SettingsValues& v)
{
    return {v.minuteNotice, v.oneKHz, v.second, v.dut1, v.dut1Active, v.dut1First, v.dut1Last};
}

// Every key of every section as the service reads it, the four switches of
// the first "Sound" section left out.
std::vector<std::pair<std::u32string, std::vector<service_model::Key>>> OtherKeys(const std::string& bytes,
                                                                                  const LeadBytes& lead)
{
    std::vector<std::pair<std::u32string, std::vector<service_model::Key>>> out;
    bool firstSound = true;
    for (const service_model::Section& s : service_model::Parse(bytes, lead)) {
        const bool sound = service_model::SameName(s.name, U"Sound") && firstSound;
        if (service_model::SameName(s.name, U"Sound"))
            firstSound = false;
        std::vector<service_model::Key> keys;
        std::vector<std::u32string> seen;
        for (const service_model::Key& k : s.keys) {
            bool isSwitch = false;
            for (const char* name : ini_generator::kSwitchKeys) {
                const std::u32string n(name, name + std::char_traits<char>::length(name));
                if (sound && service_model::SameName(k.name, n)) {
                    bool first = true;
                    for (const std::u32string& m : seen)
                        first = first && !service_model::SameName(m, n);
                    isSwitch = first;
                    if (first)
                        seen.push_back(n);
                }
            }
            if (!isSwitch)
                keys.push_back(k);
        }
        // A first "Sound" of switches alone is what a save may add.
        if (!(sound && keys.empty()))
            out.emplace_back(s.name, keys);
    }
    return out;
}

}  // namespace

// Files made of every kind of line a user may leave, in every line end and
// with the code page's two-byte characters: the save gives exactly the bytes
// the generator knows (every byte outside the four values kept), and both the
// service's rules and the bytes' own reader read the switches back as
// written and every other key as it was.
TEST(SettingsBytes, GeneratedFilesSurviveASaveByteForByte)
{
    const std::pair<const char*, LeadBytes> codePages[] = {{"single-byte", {}}, {"932", ShiftJisLeadBytes()}};
    for (const auto& [cp, lead] : codePages) {
        ini_generator::Generator gen(18, lead);
        std::mt19937 pick(7);
        for (int n = 0; n < 4000; ++n) {
            const unsigned bits = pick() & 15u;
            const SettingsValues values = Values(bits & 1, (bits >> 1) & 1, (bits >> 2) & 1, (bits >> 3) & 1);
            const ini_generator::Generated g = gen.Make(values);
            const std::string what =
                std::string(cp) + " #" + std::to_string(n) + " " + testing::PrintToString(g.before);
            ByteProfile file(g.before, lead);
            ASSERT_TRUE(file.Editable()) << what;
            SettingsValues read, modelRead;
            LoadSettingsFrom(file, read);
            service_model::Store serviceBefore(g.before, lead);
            LoadSettingsFrom(serviceBefore, modelRead);
            ASSERT_EQ(AllOf(read), AllOf(modelRead)) << what << ": the readers differ before the save";

            SaveSettingsTo(file, values);
            ASSERT_EQ(file.Bytes(), g.after) << what;
            ASSERT_TRUE(KeepsOtherLines(g.before, g.after, lead)) << what;

            SettingsValues expected = modelRead;
            expected.minuteNotice = values.minuteNotice;
            expected.oneKHz = values.oneKHz;
            expected.second = values.second;
            expected.dut1 = values.dut1;
            ByteProfile saved(g.after, lead);
            SettingsValues back, modelBack;
            LoadSettingsFrom(saved, back);
            service_model::Store serviceAfter(g.after, lead);
            LoadSettingsFrom(serviceAfter, modelBack);
            ASSERT_EQ(AllOf(back), AllOf(expected)) << what << ", read back from its bytes";
            ASSERT_EQ(AllOf(modelBack), AllOf(expected)) << what << ", read back by the service";
            ASSERT_TRUE(OtherKeys(g.before, lead) == OtherKeys(g.after, lead)) << what;
        }
    }
}
