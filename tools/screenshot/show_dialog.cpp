// Shows the main dialog template with sample contents, for a screenshot:
//   show_dialog.exe [about] [seconds]
// With "about" the version box opens over it. Closes itself after the given
// seconds (default 20). Uses the framework's own entry point.
#include "framework/afxwin.h"
#include "res/resource.h"

#include <cwchar>
#include <string>

namespace {

// InitInstance sets both globals from the command line before the dialog exists, and OnInitDialog
// reads them; these values stand when no argument replaces them.
int g_seconds = 20;
bool g_about = false;

class ShowDlg : public CDialog {
public:
    ShowDlg() : CDialog(IDD_SIGNAL_DIALOG) { m_brBlack.CreateSolidBrush(RGB(0, 0, 0)); }

protected:
    BOOL OnInitDialog() override
    {
        CDialog::OnInitDialog();
        HICON icon = ::LoadIconW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDR_MAINFRAME));
        SendMessage(WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
        SendMessage(WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
        GetDlgItem(IDC_CLOCK)->SetWindowText("2026/01/02 12:34:56 JST");
        GetDlgItem(IDC_KEYLOG)->SetWindowText("2026/01/02 12:34:55.120 A\r\n2026/01/02 12:34:55.871 B\r\n");
        for (int id : {IDC_CHK_MINUTE, IDC_CHK_SECOND, IDC_CHK_1KHZ, IDC_CHK_DUT1})
            ::CheckDlgButton(m_hWnd, id, BST_CHECKED);
        ::SetTimer(m_hWnd, 1, static_cast<UINT>(g_seconds) * 1000, nullptr);
        // Posted rather than called, so OnInitDialog can return first; OnAbout runs a modal loop
        // that would otherwise hold up this dialog's own initialisation.
        if (g_about)
            PostMessage(WM_APP);
        return TRUE;
    }
    HBRUSH OnCtlColor(CDC* pDC, CWnd* pWnd, UINT nCtlColor)
    {
        HBRUSH hbr = CDialog::OnCtlColor(pDC, pWnd, nCtlColor);
        // The brush fills the control's background while SetBkColor fills behind the glyphs, so
        // both must be the same black.
        if (pWnd->GetDlgCtrlID() == IDC_CLOCK) {
            pDC->SetBkMode(OPAQUE);
            pDC->SetBkColor(RGB(0, 0, 0));
            pDC->SetTextColor(RGB(255, 128, 64));
            return m_brBlack;
        }
        return hbr;
    }
    LRESULT OnAbout(WPARAM, LPARAM)
    {
        CDialog about(IDD_ABOUTBOX);
        about.DoModal();
        return 0;
    }
    // The modal loop of the version box also dispatches this window's timer, so the time limit
    // still applies while that box is open.
    LRESULT OnTimeUp(WPARAM, LPARAM)
    {
        // Ends any box open over the window too.
        ::PostQuitMessage(0);
        EndDialog(IDCANCEL);
        return 0;
    }
    DECLARE_MESSAGE_MAP()

private:
    // A member because the control is painted with the handle after OnCtlColor has returned.
    CBrush m_brBlack;
};

BEGIN_MESSAGE_MAP(ShowDlg, CDialog)
    ON_WM_CTLCOLOR()
    ON_MESSAGE(WM_APP, OnAbout)
    ON_MESSAGE(WM_TIMER, OnTimeUp)
END_MESSAGE_MAP()

class ShowApp : public CWinApp {
public:
    BOOL InitInstance() override
    {
        int argc = 0;
        wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
        for (int i = 1; i < argc; ++i) {
            // "about 5" sets the flag and 5 seconds; "0", "-3" or "abc" parse to nothing above
            // zero and are ignored, and the last valid number wins.
            if (std::wcscmp(argv[i], L"about") == 0)
                g_about = true;
            else if (const int s = std::wcstol(argv[i], nullptr, 10); s > 0)
                g_seconds = s;
        }
        ::LocalFree(argv);
        ShowDlg dlg;
        m_pMainWnd = &dlg;
        dlg.DoModal();
        // Cleared before dlg goes out of scope, so the pointer never outlives the dialog.
        m_pMainWnd = nullptr;
        // FALSE makes the framework exit instead of starting its main message loop.
        return FALSE;
    }
};

ShowApp theApp;

}  // namespace
