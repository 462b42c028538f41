#pragma once
// A dialog that runs a test's steps: onInit inside OnInitDialog, onShown once
// the modal loop runs (after centring and showing). A watchdog ends it with
// -2 if a step never ends it.
#include "framework/afxwin.h"
#include "res/resource.h"

#include <functional>
#include <string>
#include <vector>

constexpr UINT WM_TEST_SHOWN = WM_APP + 1;

class ScriptDlg : public CDialog {
public:
    explicit ScriptDlg(UINT nIDTemplate = IDD_SIGNAL_DIALOG, CWnd* pParent = nullptr)
        : CDialog(nIDTemplate, pParent)
    {}

    std::function<void(ScriptDlg&)> onInit;
    std::function<void(ScriptDlg&)> onShown;
    std::vector<std::string> log;

    // Opened up for the tests' steps.
    using CWnd::Default;

protected:
    BOOL OnInitDialog() override
    {
        const BOOL r = CDialog::OnInitDialog();
        ::SetTimer(m_hWnd, 0x7E57, 15000, nullptr);
        if (onInit)
            onInit(*this);
        PostMessage(WM_TEST_SHOWN);
        return r;
    }
    LRESULT OnShown(WPARAM, LPARAM)
    {
        if (onShown)
            onShown(*this);
        return 0;
    }
    LRESULT OnWatchdog(WPARAM id, LPARAM)
    {
        if (id != 0x7E57)
            return Default();
        ::KillTimer(m_hWnd, id);
        log.push_back("watchdog");
        EndDialog(-2);
        return 0;
    }
    DECLARE_MESSAGE_MAP()
};

// The test program's application object (named after the executable).
class TestApp : public CWinApp {};
extern TestApp g_app;

// A plain window made the application's main window for one test.
struct MainWindow {
    CWnd wnd;
    explicit MainWindow(HWND h)
    {
        wnd.m_hWnd = h;
        g_app.m_pMainWnd = &wnd;
    }
    ~MainWindow()
    {
        g_app.m_pMainWnd = nullptr;
        ::DestroyWindow(wnd.m_hWnd);
        wnd.m_hWnd = nullptr;
    }
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;
};
