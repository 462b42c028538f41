#pragma once
// The settings file as the profile service reads it from disk now, for the
// tests of the save on the real platform.
#include <windows.h>

#include <string>
#include <vector>

#include "tests/unit/settings/profile_snapshot.h"

namespace tkr::settings {

namespace snapshot {

// A list of zero-terminated strings ended by an empty one, as the section
// functions return it, grown until it fits (they return size - 2 when cut).
template <class Fill>
inline std::vector<std::wstring> ReadList(Fill fill)
{
    std::vector<wchar_t> buf(4096);
    for (;;) {
        DWORD n = fill(buf.data(), static_cast<DWORD>(buf.size()));
        if (n + 2 < buf.size() || buf.size() >= (1u << 26)) {
            std::vector<std::wstring> out;
            for (DWORD i = 0; i < n && buf[i];) {
                std::wstring item(&buf[i]);
                i += static_cast<DWORD>(item.size()) + 1;
                out.push_back(std::move(item));
            }
            return out;
        }
        buf.resize(buf.size() * 4);
    }
}

}  // namespace snapshot

// Every section and line of the file (the service's cache for the file is
// written out and dropped first, so the lines come from the disk).
inline ProfileSnapshot ReadProfileSnapshot(const std::wstring& path)
{
    ::WritePrivateProfileStringW(nullptr, nullptr, nullptr, path.c_str());
    ProfileSnapshot out;
    const wchar_t* file = path.c_str();
    for (std::wstring& name :
         snapshot::ReadList([&](wchar_t* b, DWORD n) { return ::GetPrivateProfileSectionNamesW(b, n, file); })) {
        std::vector<std::wstring> lines = snapshot::ReadList(
            [&](wchar_t* b, DWORD n) { return ::GetPrivateProfileSectionW(name.c_str(), b, n, file); });
        out.emplace_back(std::move(name), std::move(lines));
    }
    return out;
}

}  // namespace tkr::settings
