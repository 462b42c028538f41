#pragma once
// The settings file on the disk: read through the system's profile service,
// saved by editing its bytes (wide functions throughout, so a folder name
// outside the ANSI code page works). Only the one file is touched, never the
// registry, and nothing is shown to the user: a file that cannot be read
// gives the defaults, and SaveOutcome says what became of a save.
#include <string>

#include "settings/settings_file.h"

namespace tkr::settings {

// The running executable's full path, however long.
std::wstring ModulePath();

// The program's settings file: "tkr.ini" beside the running executable.
// Empty when the system cannot give the executable's path: then there is no
// file to use.
std::wstring ProgramSettingsPath();

// GetPrivateProfileStringW / WritePrivateProfileStringW on one file. The
// save does not write through it; it stays for reading and for tests.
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
    Saved,       // the file holds the new switches and every other byte it held before
    RolledBack,  // not saved: the file is as it was before (nothing written, or undone)
};

// The restore after a save gone wrong: the bytes go into a temporary beside
// the file and then replace it in one step, so a restore that fails (a full
// disk) leaves the file as it is rather than emptied or cut. False when the
// file was not replaced.
bool PutBytesBack(const std::wstring& path, const std::string& bytes);

// SaveSettingsTo on the file's own bytes (ByteProfile), which then replace the
// file in one step: a new file written beside it and put in its place. The
// bytes read back must be exactly the bytes meant; when they are not, the old
// bytes are put back the same way (a file that did not exist is removed).
// A file that cannot be read, or whose form the edit cannot be sure of, is
// left as it was. The profile service is not used for writing. Nothing is
// ever shown to the user.
SaveOutcome SaveSettingsFile(const std::wstring& path, const SettingsValues& values);

}  // namespace tkr::settings
