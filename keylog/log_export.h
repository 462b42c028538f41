#pragma once
// Export of the key input log to the clipboard, over a small seam of the
// platform's global-memory and clipboard calls. (The saved file is the held
// log as it stands: see log_file_win32.h.)
#include <cstddef>
#include <string>
#include <string_view>

namespace tkr::keylog {

// The platform calls of the copy, one per step.
class ClipboardPort {
public:
    using Block = void*;  // a movable global-memory handle
    virtual ~ClipboardPort() = default;
    virtual Block Alloc(std::size_t bytes) = 0;  // GlobalAlloc(GMEM_MOVEABLE); null on failure
    virtual char* Lock(Block block) = 0;         // null on failure
    virtual void Unlock(Block block) = 0;
    virtual void Free(Block block) = 0;
    virtual bool Open() = 0;                // OpenClipboard(owner)
    virtual bool Empty() = 0;               // EmptyClipboard
    virtual bool SetText(Block block) = 0;  // SetClipboardData(CF_TEXT)
    virtual void Close() = 0;               // CloseClipboard
};

// Puts the log and a terminating zero on the clipboard as CF_TEXT. Every
// failure frees the block and stops silently; once the clipboard has taken
// the block it is the clipboard's. Returns whether the clipboard took it.
// The block holds every byte of the log, but CF_TEXT is a zero-terminated
// text: whoever pastes it reads it up to its first zero byte, so a log that
// holds a key whose code has 0 as its low byte (only synthetic input makes
// one) carries on the clipboard the lines before that key and that line up
// to its key byte.
bool CopyLogToClipboard(std::string_view log, ClipboardPort& port);

}  // namespace tkr::keylog
