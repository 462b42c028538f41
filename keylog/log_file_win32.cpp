// The saved key log file (see log_file_win32.h).
#include "keylog/log_file_win32.h"

#include <algorithm>
#include <climits>
#include <string>

namespace tkr::keylog {

namespace {

void WriteAll(CStdioFile& file, std::string_view log)
{
    for (std::size_t done = 0; done < log.size();) {
        const UINT chunk = static_cast<UINT>(std::min<std::size_t>(log.size() - done, UINT_MAX));
        file.Write(log.data() + done, chunk);
        done += chunk;
    }
}

// A new file beside path, open for writing, or false when the folder takes
// no new file.
bool OpenTemporary(const std::wstring& path, CStdioFile& temp, std::wstring& name)
{
    for (unsigned n = 0; n < 100; ++n) {
        name = path + L"." + std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(n) + L".tmp";
        if (::GetFileAttributesW(name.c_str()) != INVALID_FILE_ATTRIBUTES)
            continue;
        return temp.Open(name.c_str(), CFile::modeCreate | CFile::modeWrite | CFile::shareExclusive |
                                           CFile::typeBinary) != FALSE;
    }
    return false;
}

// Puts temp in the place of path in one step, trying again for about half
// a second while that fails (a scanner or an indexer holding either file).
// The old file goes to a backup on the way, so a replace that stops half-way
// never leaves its bytes nowhere; it is put back when the new one cannot
// take its place. On failure path holds its old bytes, or (when even that
// cannot be) the backup and the temporary stay beside it.
bool Replace(const std::wstring& path, const std::wstring& temp)
{
    const std::wstring backup = temp + L".bak";
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    DWORD err = NO_ERROR;
    for (int i = 0; i < 10; ++i) {
        if (i)
            ::Sleep(50);
        if (::ReplaceFileW(path.c_str(), temp.c_str(), backup.c_str(), REPLACEFILE_IGNORE_MERGE_ERRORS,
                           nullptr, nullptr)) {
            ::DeleteFileW(backup.c_str());
            // Wine's ReplaceFileW gives the file the temporary's attributes;
            // Windows keeps the old ones.
            if (attributes != INVALID_FILE_ATTRIBUTES && ::GetFileAttributesW(path.c_str()) != attributes)
                ::SetFileAttributesW(path.c_str(), attributes);
            return true;
        }
        err = ::GetLastError();
        if (::GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
            if (::MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_WRITE_THROUGH)) {
                ::DeleteFileW(backup.c_str());
                return true;
            }
            ::MoveFileExW(backup.c_str(), path.c_str(), MOVEFILE_WRITE_THROUGH);
        }
    }
    if (::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) {
        ::DeleteFileW(temp.c_str());
        ::DeleteFileW(backup.c_str());
    }
    ::SetLastError(err);
    return false;
}

}  // namespace

void SaveLogFile(const wchar_t* path, std::string_view log)
{
    // Opened as the save opens its file, but not emptied: a file that cannot
    // be opened for writing gets nothing and shows nothing, and while it is
    // open no other program may write it.
    CStdioFile target;
    if (!target.Open(path, kLogFileMode | CFile::modeNoTruncate))
        return;
    const std::wstring full = target.GetFilePath().str();

    // The log goes into a temporary beside the file, which then takes its
    // place: a write that fails (a full disk) leaves the old file as it was.
    CStdioFile temp;
    std::wstring tempName;
    if (target.IsOnDisk() && OpenTemporary(full, temp, tempName)) {
        try {
            WriteAll(temp, log);
            temp.Close();
        } catch (CFileException* e) {
            temp.Abort();
            ::DeleteFileW(tempName.c_str());
            e->m_strFileName = CStringW(full);  // the report names the user's file
            throw;
        }
        target.Close();
        if (!Replace(full, tempName))
            throw new CFileException(CFileException::diskFull, static_cast<LONG>(::GetLastError()),
                                     full.c_str());
        return;
    }

    // A device, or a folder that takes no new file: written in place, as
    // the file was opened.
    target.Close();
    CStdioFile file;
    if (file.Open(path, kLogFileMode)) {
        WriteAll(file, log);
    }
    file.Close();  // does nothing on a file that did not open
}

}  // namespace tkr::keylog
