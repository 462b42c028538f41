#pragma once
// An in-memory profile service: sections of keys, cutting what it hands back
// to the caller's buffer the way GetPrivateProfileString does (size - 1
// characters and a terminator), and recording every call in order.
#include <algorithm>
#include <cwchar>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "settings/settings_file.h"

class FakeProfileStore : public tkr::settings::ProfileStore {
public:
    struct Call {
        bool write;
        std::wstring section;
        std::wstring key;
        std::optional<std::wstring> text;  // the default read with, or the value written
        std::size_t size;                  // buffer size of a read
    };

    std::map<std::wstring, std::map<std::wstring, std::wstring>> sections;
    std::vector<Call> calls;
    bool failWrites = false;

    std::size_t GetString(const wchar_t* section, const wchar_t* key, const wchar_t* defaultText,
                          wchar_t* buf, std::size_t size) override
    {
        calls.push_back({false, section, key,
                         defaultText ? std::optional<std::wstring>(defaultText) : std::nullopt, size});
        std::wstring found = defaultText ? defaultText : L"";
        auto s = sections.find(section);
        if (s != sections.end()) {
            auto k = s->second.find(key);
            if (k != s->second.end())
                found = k->second;
        }
        if (size == 0)
            return 0;
        std::size_t n = std::min(found.size(), size - 1);
        std::wmemcpy(buf, found.data(), n);
        buf[n] = L'\0';
        return n;
    }

    bool SetString(const wchar_t* section, const wchar_t* key, const wchar_t* value) override
    {
        calls.push_back({true, section, key, std::wstring(value), 0});
        if (failWrites)
            return false;
        sections[section][key] = value;
        return true;
    }
};
