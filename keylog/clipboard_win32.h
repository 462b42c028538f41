#pragma once
// The copy's platform calls: movable global memory and the clipboard, for
// one owner window, handing the block over as CF_TEXT. CF_TEXT is read up to
// its first zero byte: see CopyLogToClipboard for what that leaves of a log.
// No other format is offered; each call's failure is only reported back,
// and CopyLogToClipboard decides what to free.
#include <windows.h>

#include "keylog/log_export.h"

class Win32Clipboard : public tkr::keylog::ClipboardPort {
public:
    explicit Win32Clipboard(HWND hOwner) : m_hOwner(hOwner) {}
    Block Alloc(std::size_t bytes) override { return ::GlobalAlloc(GMEM_MOVEABLE, bytes); }
    char* Lock(Block block) override { return static_cast<char*>(::GlobalLock(block)); }
    void Unlock(Block block) override { ::GlobalUnlock(block); }
    void Free(Block block) override { ::GlobalFree(block); }
    bool Open() override { return ::OpenClipboard(m_hOwner) != FALSE; }
    bool Empty() override { return ::EmptyClipboard() != FALSE; }
    bool SetText(Block block) override { return ::SetClipboardData(CF_TEXT, block) != nullptr; }
    void Close() override { ::CloseClipboard(); }

private:
    HWND m_hOwner;
};
