#pragma once
// Export of the key input log: the bytes handed to a text-mode file stream so
// that the disk gets the log unchanged, and the clipboard copy over a small
// seam of the platform's global-memory and clipboard calls.
#include <cstddef>
#include <string>
#include <string_view>

namespace tkr::keylog {

// Every CR LF pair becomes a lone LF, scanning from the start one byte at a
// time, so "CR CR LF" (the Enter line) becomes "CR LF".
std::string ReduceCrLf(std::string_view log);

// What a text-mode stream of the C runtime writes: every LF as CR LF.
std::string ExpandLfToCrLf(std::string_view text);

// The platform calls of the copy, one per step.
class ClipboardPort {
public:
    using Block = void*;  // a movable global-memory handle
    virtual ~ClipboardPort() = default;
    virtual Block Alloc(std::size_t bytes) = 0;  // GlobalAlloc(GMEM_MOVEABLE); null on failure
    virtual char* Lock(Block block) = 0;         // null on failure
    virtual void Unlock(Block block) = 0;
    virtual void Free(Block block) = 0;
    virtual bool Open() = 0;                     // OpenClipboard(owner)
    virtual bool Empty() = 0;                    // EmptyClipboard
    virtual bool SetText(Block block) = 0;       // SetClipboardData(CF_TEXT)
    virtual void Close() = 0;                    // CloseClipboard
};

// Puts the log and a terminating zero on the clipboard as CF_TEXT. Every
// failure frees the block and stops silently; once the clipboard has taken
// the block it is the clipboard's. Returns whether the clipboard took it.
bool CopyLogToClipboard(std::string_view log, ClipboardPort& port);

}  // namespace tkr::keylog
