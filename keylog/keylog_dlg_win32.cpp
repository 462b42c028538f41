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

using namespace tkr::keylog;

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
    AppendKeyLogText(m_pKeyLogEdit ? m_pKeyLogEdit->GetSafeHwnd() : nullptr, line.c_str());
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
