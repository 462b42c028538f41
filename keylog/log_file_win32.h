#pragma once
// The saved key log file on the framework's file class: the held log's
// bytes, by its length, in binary, through a temporary that replaces the
// file. It does not ask for the name (the save dialog does,
// keylog_view_win32.h) and shows nothing itself: a file that does not open
// gets nothing, a failed write, close or replace throws the framework's
// exception for its caller's handler.
#include <string_view>

#include "framework/afxwin.h"

namespace tkr::keylog {

// Binary, so the file is the held log byte for byte: a text-mode stream
// would write a key byte 0x0A as CR LF, and writing up to a zero byte would
// cut the log at a key whose code has 0 as its low byte. Otherwise as a text
// file is saved: created or emptied, written only, other writers kept out.
inline constexpr UINT kLogFileMode =
    CFile::modeCreate | CFile::modeWrite | CFile::shareDenyWrite | CFile::typeBinary;

// Writes the whole log into the file at path: a file that cannot be opened
// for writing as kLogFileMode opens it gets nothing and nothing is shown.
// The log goes into a temporary beside it, which then takes the file's
// place, so a write that fails leaves the old file as it was; a device, or a
// folder that takes no new file, is written in place. A failure to write,
// close or replace throws the framework's CFileException* naming the file's
// full path, for the handler to report.
void SaveLogFile(const wchar_t* path, std::string_view log);

}  // namespace tkr::keylog
