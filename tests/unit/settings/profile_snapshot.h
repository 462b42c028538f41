#pragma once
// The test oracle of the save, as the profile service sees it: a settings
// file read back section by section and line by line, and whether a save kept
// everything but the four switch values it wrote. The save checks its own
// bytes exactly (KeepsOtherLines); this is the service's view of the same.
#include <cwctype>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "settings/settings_file.h"

namespace tkr::settings {

// A settings file as the profile service reads it back: its sections in
// order, each with its lines ("key=value", or the bare line) in order.
using ProfileSnapshot = std::vector<std::pair<std::wstring, std::vector<std::wstring>>>;

namespace snapshot {

inline std::wstring Folded(std::wstring_view text)
{
    std::wstring out(text);
    for (wchar_t& c : out)
        c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    return out;
}

inline std::wstring KeyOfLine(const std::wstring& line)
{
    std::size_t eq = line.find(L'=');
    std::wstring_view key(line.data(), eq == std::wstring::npos ? line.size() : eq);
    while (!key.empty() && (key.back() == L' ' || key.back() == L'\t'))
        key.remove_suffix(1);
    return Folded(key);
}

inline bool IsSwitchKey(const std::wstring& foldedKey)
{
    for (const SwitchKey& s : kSwitchKeys)
        if (foldedKey == Folded(s.key))
            return true;
    return false;
}

// Every section's lines, the switch keys of "Sound" left out; an absent
// "Sound" counts as an empty one, since the save may add it.
inline std::map<std::wstring, std::vector<std::wstring>> WithoutSwitches(const ProfileSnapshot& file)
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

}  // namespace snapshot

// Does the file, as the profile service reads it, still hold everything it
// held before, with only the four switch keys of "Sound" changed (or added)
// to the values written? Section and key names compare without case, as the
// profile service treats them.
inline bool SaveKeptEverything(const ProfileSnapshot& before, const ProfileSnapshot& after,
                        const SettingsValues& values)
{
    if (snapshot::WithoutSwitches(before) != snapshot::WithoutSwitches(after))
        return false;
    const std::wstring sound = snapshot::Folded(kSection);
    for (const SwitchKey& s : kSwitchKeys) {
        const std::wstring key = snapshot::Folded(s.key);
        const std::wstring expected = values.*s.member ? L"1" : L"0";
        const std::wstring* found = nullptr;
        for (const auto& [name, lines] : after) {
            if (snapshot::Folded(name) != sound)
                continue;
            for (const std::wstring& line : lines)
                if (snapshot::KeyOfLine(line) == key) {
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
