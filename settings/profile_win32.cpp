#include "settings/profile_win32.h"

#include <windows.h>

#include <optional>

namespace tkr::settings {

namespace {

// The profile service keeps files in a cache and writes them back when it
// likes; this writes the cache for the file out and drops it, so the next
// read comes from the disk.
void FlushProfileCache(const std::wstring& path)
{
    ::WritePrivateProfileStringW(nullptr, nullptr, nullptr, path.c_str());
}

// A list of zero-terminated strings ended by an empty one, as the section
// functions return it, grown until it fits (they return size - 2 when cut).
template <class Fill>
std::vector<std::wstring> ReadList(Fill fill)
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

std::optional<std::string> ReadBytes(const std::wstring& path)
{
    HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return std::nullopt;
    std::string bytes;
    char buf[8192];
    DWORD got = 0;
    bool ok = true;
    while ((ok = ::ReadFile(h, buf, sizeof buf, &got, nullptr) != FALSE) && got > 0)
        bytes.append(buf, got);
    ::CloseHandle(h);
    if (!ok)
        return std::nullopt;
    return bytes;
}

void PutBytesBack(const std::wstring& path, const std::string& bytes)
{
    // The file exists; truncating it keeps its attributes (a hidden file too).
    HANDLE h = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, TRUNCATE_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return;
    DWORD written = 0;
    if (!bytes.empty())
        ::WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    ::FlushFileBuffers(h);
    ::CloseHandle(h);
}

}  // namespace

std::wstring ModulePath()
{
    // MAX_PATH first; a longer path (\\?\ forms allow 32767) gets a bigger buffer
    // rather than a cut path, which would put the file in another folder.
    std::wstring buf(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0)
            return std::wstring();
        if (n < buf.size()) {
            buf.resize(n);
            return buf;
        }
        if (buf.size() >= 32768)
            return std::wstring();
        buf.resize(buf.size() * 2);
    }
}

std::size_t ProfileFile::GetString(const wchar_t* section, const wchar_t* key,
                                   const wchar_t* defaultText, wchar_t* buf, std::size_t size)
{
    return ::GetPrivateProfileStringW(section, key, defaultText, buf, static_cast<DWORD>(size),
                                      m_path.c_str());
}

bool ProfileFile::SetString(const wchar_t* section, const wchar_t* key, const wchar_t* value)
{
    return ::WritePrivateProfileStringW(section, key, value, m_path.c_str()) != FALSE;
}

ProfileSnapshot ReadProfileSnapshot(const std::wstring& path)
{
    FlushProfileCache(path);
    ProfileSnapshot snapshot;
    const wchar_t* file = path.c_str();
    for (std::wstring& name : ReadList([&](wchar_t* b, DWORD n) {
             return ::GetPrivateProfileSectionNamesW(b, n, file);
         })) {
        std::vector<std::wstring> lines = ReadList([&](wchar_t* b, DWORD n) {
            return ::GetPrivateProfileSectionW(name.c_str(), b, n, file);
        });
        snapshot.emplace_back(std::move(name), std::move(lines));
    }
    return snapshot;
}

void LoadSettingsFile(const std::wstring& path, SettingsValues& values)
{
    ProfileFile file(path);
    LoadSettingsFrom(file, values);
}

SaveOutcome SaveSettingsFile(const std::wstring& path, const SettingsValues& values)
{
    const bool existed = ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
    const std::optional<std::string> bytesBefore = ReadBytes(path);
    const ProfileSnapshot before = ReadProfileSnapshot(path);

    ProfileFile file(path);
    SaveSettingsTo(file, values);  // each write tried; what counts is what the disk holds

    if (SaveKeptEverything(before, ReadProfileSnapshot(path), values))
        return SaveOutcome::Saved;
    if (bytesBefore)
        PutBytesBack(path, *bytesBefore);
    else if (!existed)
        ::DeleteFileW(path.c_str());
    // A file that exists but could not be read is left alone.
    FlushProfileCache(path);
    return SaveOutcome::RolledBack;
}

}  // namespace tkr::settings
