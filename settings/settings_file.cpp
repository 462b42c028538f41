#include "settings/settings_file.h"

#include <climits>
#include <cwctype>
#include <map>

namespace tkr::settings {

namespace {

struct SwitchKey {
    const wchar_t* key;
    int SettingsValues::*member;
};

// Read and write order of the four switches.
constexpr SwitchKey kSwitchKeys[] = {
    {L"0min", &SettingsValues::minuteNotice},
    {L"1khz", &SettingsValues::oneKHz},
    {L"Second", &SettingsValues::second},
    {L"MoreJJY", &SettingsValues::dut1Emphasis},
};

constexpr const wchar_t* kDut1Key = L"DUT1";

std::wstring ReadValue(ProfileStore& store, const wchar_t* key, const wchar_t* defaultText)
{
    wchar_t buf[kValueBufferChars] = {};
    std::size_t n = store.GetString(kSection, key, defaultText, buf, kValueBufferChars);
    if (n >= kValueBufferChars)
        n = kValueBufferChars - 1;
    buf[kValueBufferChars - 1] = L'\0';
    return std::wstring(buf, n);
}

std::wstring Folded(std::wstring_view text)
{
    std::wstring out(text);
    for (wchar_t& c : out)
        c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    return out;
}

std::wstring KeyOfLine(const std::wstring& line)
{
    std::size_t eq = line.find(L'=');
    std::wstring_view key(line.data(), eq == std::wstring::npos ? line.size() : eq);
    while (!key.empty() && (key.back() == L' ' || key.back() == L'\t'))
        key.remove_suffix(1);
    return Folded(key);
}

bool IsSwitchKey(const std::wstring& foldedKey)
{
    for (const SwitchKey& s : kSwitchKeys)
        if (foldedKey == Folded(s.key))
            return true;
    return false;
}

// Every section's lines, the switch keys of "Sound" left out; an absent
// "Sound" counts as an empty one, since the save may add it.
std::map<std::wstring, std::vector<std::wstring>> WithoutSwitches(const ProfileSnapshot& file)
{
    const std::wstring sound = Folded(kSection);
    std::map<std::wstring, std::vector<std::wstring>> out;
    out[sound];
    for (const auto& [name, lines] : file) {
        const std::wstring section = Folded(name);
        auto& kept = out[section];
        for (const std::wstring& line : lines)
            if (section != sound || !IsSwitchKey(KeyOfLine(line)))
                kept.push_back(line);
    }
    return out;
}

bool IsSpace(wchar_t c)
{
    return c == L' ' || c == L'\t' || c == L'\n' || c == L'\v' || c == L'\f' || c == L'\r';
}

}  // namespace

std::wstring SettingsPathBeside(std::wstring_view exePath)
{
    std::size_t slash = exePath.rfind(L'\\');
    std::wstring path;
    if (slash != std::wstring_view::npos)
        path.assign(exePath.substr(0, slash + 1));
    path += kFileName;
    return path;
}

int SwitchFromText(std::wstring_view text)
{
    return text == L"1" ? 1 : 0;
}

int Dut1FromText(std::wstring_view text)
{
    std::size_t i = 0;
    while (i < text.size() && IsSpace(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) {
        negative = text[i] == L'-';
        ++i;
    }
    long long n = 0;
    for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i) {
        if (n <= INT_MAX)
            n = n * 10 + (text[i] - L'0');
    }
    if (negative)
        n = -n;
    if (n > INT_MAX)
        return INT_MAX;
    if (n < INT_MIN)
        return INT_MIN;
    return static_cast<int>(n);
}

void ApplyDut1(int n, SettingsValues& values)
{
    if (n == 0) {
        values.dut1Active = 0;
    } else if (n < 0) {
        values.dut1Active = 1;
        values.dut1Last = 9;
        values.dut1First = values.dut1Last + n + 1;
    } else {
        values.dut1Active = 1;
        values.dut1First = 1;
        values.dut1Last = values.dut1First + n - 1;
    }
}

void LoadSettingsFrom(ProfileStore& store, SettingsValues& values)
{
    for (const SwitchKey& s : kSwitchKeys)
        values.*s.member = SwitchFromText(ReadValue(store, s.key, L"1"));
    ApplyDut1(Dut1FromText(ReadValue(store, kDut1Key, nullptr)), values);
}

bool SaveSettingsTo(ProfileStore& store, const SettingsValues& values)
{
    bool all = true;
    for (const SwitchKey& s : kSwitchKeys) {
        if (!store.SetString(kSection, s.key, values.*s.member ? L"1" : L"0"))
            all = false;
    }
    return all;
}

bool SaveKeptEverything(const ProfileSnapshot& before, const ProfileSnapshot& after,
                        const SettingsValues& values)
{
    if (WithoutSwitches(before) != WithoutSwitches(after))
        return false;
    const std::wstring sound = Folded(kSection);
    for (const SwitchKey& s : kSwitchKeys) {
        const std::wstring key = Folded(s.key);
        const std::wstring expected = values.*s.member ? L"1" : L"0";
        const std::wstring* found = nullptr;
        for (const auto& [name, lines] : after) {
            if (Folded(name) != sound)
                continue;
            for (const std::wstring& line : lines)
                if (KeyOfLine(line) == key) {
                    found = &line;
                    break;
                }
            if (found)
                break;
        }
        if (!found)
            return false;
        std::wstring_view value(*found);
        std::size_t eq = value.find(L'=');
        if (eq == std::wstring_view::npos)
            return false;
        value.remove_prefix(eq + 1);
        while (!value.empty() && (value.front() == L' ' || value.front() == L'\t'))
            value.remove_prefix(1);
        if (value != expected)
            return false;
    }
    return true;
}

}  // namespace tkr::settings
