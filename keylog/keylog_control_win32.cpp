// The key input log's edit control (see keylog_win32.h).
#include "keylog/keylog_win32.h"

#include <algorithm>
#include <string>

void PrepareKeyLogControl(HWND hEdit)
{
    if (hEdit)
        ::SendMessageW(hEdit, EM_SETLIMITTEXT, 0, 0);  // 0: no limit of its own
}

void AppendKeyLogText(HWND hEdit, std::string_view text)
{
    if (!hEdit || text.empty())
        return;
    // The control reads a zero-terminated text: a key byte 0 (only
    // synthetic input makes one) is shown as a space, so the lines after it
    // are shown too. The held log keeps the byte.
    std::string shown(text);
    std::replace(shown.begin(), shown.end(), '\0', ' ');
    DWORD selStart = 0, selEnd = 0;
    ::SendMessageW(hEdit, EM_GETSEL, reinterpret_cast<WPARAM>(&selStart), reinterpret_cast<LPARAM>(&selEnd));
    // Positions count the control's characters, not the log's bytes: a
    // double-byte pair of the code page is one character there.
    const DWORD end = static_cast<DWORD>(::GetWindowTextLengthW(hEdit));
    // Each selection change costs the control a scroll and a redraw, so the
    // caret is only moved when it is not already at the end.
    if (selStart != end || selEnd != end)
        ::SendMessageW(hEdit, EM_SETSEL, end, end);
    // The A form converts from the ANSI code page exactly as SetWindowTextA
    // does; no undo record is kept for the log's lines.
    ::SendMessageA(hEdit, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(shown.c_str()));
    // A selection the user made is put back; a bare caret stays at the end.
    if (selStart != selEnd)
        ::SendMessageW(hEdit, EM_SETSEL, selStart, selEnd);
    // Whatever the user had scrolled to, the view goes to the end of the log.
    const LRESULT lines = ::SendMessageW(hEdit, EM_GETLINECOUNT, 0, 0);
    ::SendMessageW(hEdit, EM_LINESCROLL, 0, lines);
}
