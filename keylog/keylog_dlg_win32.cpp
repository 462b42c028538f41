// The dialog's key capture and the log's export: PreTranslateMessage,
// LogKeyTap, OnCopy and OnSave.
#include "app/signal_dlg.h"
#include "engine/local_time_win32.h"
#include "framework/afxdlgs.h"
#include "keylog/clipboard_win32.h"
#include "keylog/key_filter.h"
#include "keylog/keylog_win32.h"
#include "keylog/log_export.h"
#include "keylog/log_file_win32.h"
#include "keylog/log_line.h"

#include <string>

using namespace tkr::keylog;

namespace {

// Lines held but not yet shown. Appending to the control costs some 10 ms
// under Wine (its redraw and scroll bar), and a key is stamped when it is
// handled: keys typed faster than that queued behind each refresh and were
// stamped up to 150 ms late, and a refresh right after a key still held up
// a key 5 ms behind it. So the control is brought up to the held log once
// no key has come for kShowAfterMs and none waits: a burst is stamped as
// fast as its keys are handled, then shown in one append.
std::string s_unshown;
HWND s_unshownEdit = nullptr;
constexpr UINT_PTR kShowTimer = 0x544B;   // the dialog's only timer
constexpr UINT kShowAfterMs = 50;

bool KeyMessageWaiting()
{
    MSG m;
    return ::PeekMessageW(&m, nullptr, WM_KEYFIRST, WM_KEYLAST, PM_NOREMOVE | PM_NOYIELD) != FALSE;
}

// Timer messages come only when the queue holds nothing else.
void CALLBACK ShowHeldLines(HWND dlg, UINT, UINT_PTR id, DWORD)
{
    if (KeyMessageWaiting())
        return;   // the timer stays: another look in kShowAfterMs
    ::KillTimer(dlg, id);
    AppendKeyLogText(s_unshownEdit, s_unshown);
    s_unshown.clear();
}

}  // namespace

BOOL CSignalDlg::PreTranslateMessage(MSG* pMsg)
{
    // Ctrl and Alt as they are now, when the key is handled, not when it was queued.
    const auto isDown = [](int vk) { return IsDownNow(::GetAsyncKeyState(vk)); };
    if (DecideKeyMessage(pMsg->message, pMsg->wParam, isDown) == KeyAction::LogAndSwallow) {
        LogKeyTap(static_cast<UINT>(pMsg->wParam));
        return TRUE;
    }
    return CDialog::PreTranslateMessage(pMsg);
}

void CSignalDlg::LogKeyTap(UINT nKeyCode)
{
    // A reading of its own: the tick's latest reading may be a millisecond old.
    const LocalTime t = ReadLocalTime();

    const std::string line = FormatLogLine(t, nKeyCode);
    m_strKeyLog += CString(line);
    // Shown once the keys pause (ShowHeldLines); each key sets the timer anew.
    s_unshown += line;
    s_unshownEdit = m_pKeyLogEdit ? m_pKeyLogEdit->GetSafeHwnd() : nullptr;
    if (!::SetTimer(GetSafeHwnd(), kShowTimer, kShowAfterMs, ShowHeldLines))
        ShowHeldLines(GetSafeHwnd(), WM_TIMER, kShowTimer, 0);   // no timer: shown at once
}

void CSignalDlg::OnCopy()
{
    Win32Clipboard clipboard(GetSafeHwnd());
    CopyLogToClipboard(m_strKeyLog.str(), clipboard);  // a failed copy shows nothing
}

void CSignalDlg::OnSave()
{
    CFileDialog dlg(FALSE, L"txt", L"taplog.txt", OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT,
                    L"ﾃｷｽﾄﾌｧｲﾙ(*.txt)|*.txt|", this);
    if (dlg.DoModal() != IDOK)
        return;
    const CStringW path = dlg.GetPathName();

    // The file gets the held log byte for byte. A failure to write or close
    // is reported by the framework; a file that did not open shows nothing.
    SaveLogFile(path, m_strKeyLog.str());
}
