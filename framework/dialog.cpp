// CDialog: a modal dialog created from its template in the executable's
// resources (font face swapped when missing, see font_fallback.cpp), with the
// framework's own modal loop, owner choice, centring and the default
// OK/Cancel. Modal only: no modeless dialogs, no property sheets. A template
// that cannot be created makes DoModal return -1; nothing is shown then.
#include "framework/afxwin.h"
#include "framework/dlg_template.h"
#include "framework/font_fallback.h"

BEGIN_MESSAGE_MAP(CDialog, CWnd)
    ON_MESSAGE(WM_INITDIALOG, HandleInitDialog)
    ON_COMMAND(IDOK, OnOK)
    ON_COMMAND(IDCANCEL, OnCancel)
END_MESSAGE_MAP()

CDialog::CDialog(UINT nIDTemplate, CWnd* pParentWnd) : m_nIDTemplate(nIDTemplate), m_pParentWnd(pParentWnd) {}

BOOL CDialog::OnInitDialog()
{
    UpdateData(FALSE);
    return TRUE;
}

void CDialog::OnOK()
{
    if (!UpdateData(TRUE))
        return;
    EndDialog(IDOK);
}

void CDialog::OnCancel()
{
    EndDialog(IDCANCEL);
}

void CDialog::EndDialog(int nResult)
{
    m_nModalResult = nResult;
    m_bEndModal = true;
    if (m_hWnd)
        ::PostMessageW(m_hWnd, WM_NULL, 0, 0);  // wake the loop if it is waiting
}

BOOL CDialog::PreTranslateMessage(MSG* pMsg)
{
    if (pMsg->message < WM_KEYFIRST || pMsg->message > WM_KEYLAST)
        return FALSE;
    return ::IsDialogMessageW(m_hWnd, pMsg);
}

// The owner: the given parent, else the application's main window (unless
// that is this dialog), as the top-level window the user sees.
HWND CDialog::PickOwner() const
{
    CWnd* pOwner = m_pParentWnd;
    if (!pOwner)
        if (CWinApp* app = AfxGetApp(); app && app->m_pMainWnd != this)
            pOwner = app->m_pMainWnd;
    HWND hOwner = pOwner ? pOwner->m_hWnd : nullptr;
    if (!hOwner || !::IsWindow(hOwner))
        return nullptr;
    return ::GetAncestor(hOwner, GA_ROOT);
}

// The system's dialog handling calls this for every message. Only the first
// WM_INITDIALOG is ours: it binds the object, subclasses the window (from
// then on every message reaches WindowProc first) and goes through the map
// like any other message. Everything else answers FALSE ("not handled"), so
// the system's dialog handling does its default.
INT_PTR CALLBACK CDialog::DialogProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message != WM_INITDIALOG)
        return FALSE;
    CDialog* self = reinterpret_cast<CDialog*>(lParam);
    if (!self || CWnd::FromHandlePermanent(hWnd))
        return FALSE;
    self->SubclassWindow(hWnd);
    return self->OnWndMsg(WM_INITDIALOG, wParam, lParam);
}

// TRUE lets the system put the focus on the first control that takes it.
LRESULT CDialog::HandleInitDialog(WPARAM, LPARAM)
{
    const BOOL setFocus = OnInitDialog();
    if (m_bAutoCenter && m_hWnd)
        CenterWindow();
    return setFocus;
}

INT_PTR CDialog::DoModal()
{
    const HINSTANCE hInst = ::GetModuleHandleW(nullptr);
    const std::vector<uint8_t> tmpl = AfxLoadDialogTemplate(hInst, m_nIDTemplate);
    const std::optional<DialogTemplateInfo> info = ParseDialogTemplate(tmpl.data(), tmpl.size());
    if (!info)
        return -1;
    // A dialog placed at (0, 0) without DS_CENTER is centred once initialised.
    m_bAutoCenter = info->x == 0 && info->y == 0 && !(info->style & DS_CENTER);

    const HWND hOwner = PickOwner();
    const bool reenable = hOwner && ::IsWindowEnabled(hOwner);
    if (reenable)
        ::EnableWindow(hOwner, FALSE);

    m_bEndModal = false;
    m_nModalResult = -1;
    HWND hWnd = ::CreateDialogIndirectParamW(hInst, reinterpret_cast<LPCDLGTEMPLATEW>(tmpl.data()), hOwner,
                                             &CDialog::DialogProc, reinterpret_cast<LPARAM>(this));
    if (!hWnd || m_hWnd != hWnd) {
        if (hWnd)
            ::DestroyWindow(hWnd);
        if (reenable)
            ::EnableWindow(hOwner, TRUE);
        return -1;
    }
    if (!m_bEndModal && !::IsWindowVisible(hWnd))
        ::ShowWindow(hWnd, SW_SHOWNORMAL);

    // The loop: each message for the dialog or its controls is first offered
    // to PreTranslateMessage (whose base is the dialog keyboard handling).
    while (!m_bEndModal) {
        MSG msg;
        const BOOL got = ::GetMessageW(&msg, nullptr, 0, 0);
        if (got == 0) {
            ::PostQuitMessage(static_cast<int>(msg.wParam));  // for the loop outside
            break;
        }
        if (got == -1)
            break;
        if ((msg.hwnd == hWnd || ::IsChild(hWnd, msg.hwnd)) && PreTranslateMessage(&msg))
            continue;
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
    }

    // The owner is enabled before the dialog goes, so activation returns to
    // it rather than to some other program's window.
    if (reenable)
        ::EnableWindow(hOwner, TRUE);
    ::SetWindowPos(hWnd, nullptr, 0, 0, 0, 0,
                   SWP_HIDEWINDOW | SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE | SWP_NOZORDER);
    if (hOwner && (::GetActiveWindow() == hWnd || !::GetActiveWindow()))
        ::SetActiveWindow(hOwner);
    ::DestroyWindow(hWnd);
    return m_nModalResult;
}
