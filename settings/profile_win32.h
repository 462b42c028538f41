#pragma once
// The settings file through the system's profile service (wide functions, so
// a folder name outside the ANSI code page works).
#include <string>

#include "settings/settings_file.h"

namespace tkr::settings {

// The running executable's full path, however long.
std::wstring ModulePath();

// GetPrivateProfileStringW / WritePrivateProfileStringW on one file.
class ProfileFile : public ProfileStore {
public:
    explicit ProfileFile(std::wstring path) : m_path(std::move(path)) {}
    std::size_t GetString(const wchar_t* section, const wchar_t* key, const wchar_t* defaultText,
                          wchar_t* buf, std::size_t size) override;
    bool SetString(const wchar_t* section, const wchar_t* key, const wchar_t* value) override;

private:
    std::wstring m_path;
};

// Every section and line of the file as the profile service reads it from
// disk now (its cache for the file is written out and dropped first).
ProfileSnapshot ReadProfileSnapshot(const std::wstring& path);

void LoadSettingsFile(const std::wstring& path, SettingsValues& values);

enum class SaveOutcome {
    Saved,       // the file holds the new switches and everything it held before
    RolledBack,  // the save would have lost something: the file is as it was before
};

// SaveSettingsTo on the file, made safe against a rewrite that the disk cut
// short: when the file read back lacks anything it held before, its previous
// bytes are put back (a file that did not exist is removed again).
// Nothing is ever shown to the user.
SaveOutcome SaveSettingsFile(const std::wstring& path, const SettingsValues& values);

}  // namespace tkr::settings
