#pragma once
// The system's file dialog with the class library's arguments.
#include "framework/afxwin.h"

#include <commdlg.h>

#include <string>

class CFileDialog {
public:
    // lpszFilter in the class library's form: "description|pattern|...",
    // each element ended by '|'.
    CFileDialog(BOOL bOpenFileDialog, const wchar_t* lpszDefExt = nullptr,
                const wchar_t* lpszFileName = nullptr, DWORD dwFlags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT,
                const wchar_t* lpszFilter = nullptr, CWnd* pParentWnd = nullptr);
    virtual ~CFileDialog() = default;
    CFileDialog(const CFileDialog&) = delete;
    CFileDialog& operator=(const CFileDialog&) = delete;

    // IDOK when the user chose a name, IDCANCEL otherwise (cancelled, or the
    // chosen path did not fit the 260-character name buffer).
    virtual INT_PTR DoModal();
    CStringW GetPathName() const { return CStringW(m_szFileName); }

    OPENFILENAMEW m_ofn;

private:
    BOOL m_bOpenFileDialog;
    CWnd* m_pParentWnd;
    std::wstring m_strDefExt;
    std::wstring m_strFilter;  // '|' turned into the system's '\0' separators
    wchar_t m_szFileName[260];
};

// Turns "a|b|c|d|" into the system's "a\0b\0c\0d\0\0" (kept in a wstring).
std::wstring AfxFilterToSystem(const wchar_t* lpszFilter);
