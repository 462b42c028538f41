// The framework's message box: MessageBoxW captioned with the application's
// name and owned by the window the user is in, behind a seam that tests
// replace. Only the box itself: what a box says is its caller's.
#include "framework/afxwin.h"

namespace {

AfxMessageBoxFn g_pfnMessageBox = nullptr;

int ShowBox(HWND hOwner, const wchar_t* text, const wchar_t* caption, UINT type)
{
    return g_pfnMessageBox ? g_pfnMessageBox(hOwner, text, caption, type)
                           : ::MessageBoxW(hOwner, text, caption, type);
}

}  // namespace

AfxMessageBoxFn AfxSetMessageBoxFn(AfxMessageBoxFn pfn)
{
    AfxMessageBoxFn old = g_pfnMessageBox;
    g_pfnMessageBox = pfn;
    return old;
}

int AfxMessageBox(const wchar_t* pszText, UINT nType)
{
    // The window the user is in: the main window's active popup (a modal box
    // over it), so the box never re-enables a window another box disabled.
    HWND hOwner = nullptr;
    if (CWinApp* app = AfxGetApp(); app && app->m_pMainWnd && ::IsWindow(app->m_pMainWnd->m_hWnd))
        hOwner = ::GetLastActivePopup(app->m_pMainWnd->m_hWnd);
    if (!hOwner)
        hOwner = ::GetActiveWindow();
    return ShowBox(hOwner, pszText, AfxGetAppName(), nType);
}
