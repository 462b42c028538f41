// CFileDialog: the system's open/save dialog (GetOpenFileNameW,
// GetSaveFileNameW, Explorer style) with the class library's arguments and
// filter string. One file name of up to 260 characters; no multiple
// selection, no hooks or custom templates. A cancel, a failure of the dialog
// and a name too long all come back as IDCANCEL.
#include "framework/afxdlgs.h"

#include <cwchar>

std::wstring AfxFilterToSystem(const wchar_t* lpszFilter)
{
    std::wstring s = lpszFilter ? lpszFilter : L"";
    for (wchar_t& c : s)
        if (c == L'|')
            c = L'\0';
    s += L'\0';  // the list ends with an empty element
    return s;
}

CFileDialog::CFileDialog(BOOL bOpenFileDialog, const wchar_t* lpszDefExt, const wchar_t* lpszFileName,
                         DWORD dwFlags, const wchar_t* lpszFilter, CWnd* pParentWnd)
    : m_ofn(),
      m_bOpenFileDialog(bOpenFileDialog),
      m_pParentWnd(pParentWnd),
      m_strDefExt(lpszDefExt ? lpszDefExt : L""),
      m_szFileName()
{
    if (lpszFileName)
        std::wcsncpy(m_szFileName, lpszFileName, 259);
    if (lpszFilter)
        m_strFilter = AfxFilterToSystem(lpszFilter);

    m_ofn.lStructSize = sizeof m_ofn;
    m_ofn.hInstance = ::GetModuleHandleW(nullptr);
    m_ofn.lpstrFilter = m_strFilter.empty() ? nullptr : m_strFilter.c_str();
    m_ofn.nFilterIndex = 1;
    m_ofn.lpstrFile = m_szFileName;
    m_ofn.nMaxFile = 260;
    m_ofn.lpstrDefExt = lpszDefExt ? m_strDefExt.c_str() : nullptr;
    m_ofn.Flags = dwFlags | OFN_EXPLORER;
}

INT_PTR CFileDialog::DoModal()
{
    // Owned by the given window, else by the window the user is in.
    HWND hOwner = m_pParentWnd ? m_pParentWnd->m_hWnd : nullptr;
    if (!hOwner)
        if (CWinApp* app = AfxGetApp(); app && app->m_pMainWnd && ::IsWindow(app->m_pMainWnd->m_hWnd))
            hOwner = ::GetLastActivePopup(app->m_pMainWnd->m_hWnd);
    m_ofn.hwndOwner = hOwner;
    const BOOL ok = m_bOpenFileDialog ? ::GetOpenFileNameW(&m_ofn) : ::GetSaveFileNameW(&m_ofn);
    return ok ? IDOK : IDCANCEL;
}
