// How messages reach handlers: the map chain, WM_COMMAND matching, return
// values, Default() and the closing routes that end in OnCancel.
#include "script_dlg.h"

#include <gtest/gtest.h>

namespace {

constexpr UINT WM_TEST_ADD = WM_APP + 5;

// The middle link of the chain. Its handlers log with a prefix, so the log shows which class's
// entry was taken.
class BaseMapDlg : public ScriptDlg {
protected:
    void OnCopy() { log.push_back("base:copy"); }
    void OnSave() { log.push_back("base:save"); }
    DECLARE_MESSAGE_MAP()
};

// The second name is the map searched when this one has no match.
BEGIN_MESSAGE_MAP(BaseMapDlg, ScriptDlg)
    ON_BN_CLICKED(IDC_COPY, OnCopy)
    ON_BN_CLICKED(IDC_SAVE, OnSave)
END_MESSAGE_MAP()

class DerivedMapDlg : public BaseMapDlg {
public:
    CBrush m_brClock;
    CWnd* m_pCtlSeen = nullptr;
    // Starts at a value that no CTLCOLOR_ constant has, so a handler that never ran is noticed.
    UINT m_nCtlColorSeen = 0xFFFF;

protected:
    void OnCopy() { log.push_back("derived:copy"); }
    void OnSysCommand(UINT nID, LPARAM)
    {
        log.push_back("sys:" + std::to_string(nID));
        // Passes the current message on to the system's handling. Without it the window would
        // neither minimise nor restore, and SC_CLOSE would never become a cancel.
        Default();
    }
    HBRUSH OnCtlColor(CDC* pDC, CWnd* pWnd, UINT nCtlColor)
    {
        // The base runs first to supply the brush for the other controls; only the clock's is
        // replaced.
        HBRUSH hbr = CDialog::OnCtlColor(pDC, pWnd, nCtlColor);
        m_pCtlSeen = pWnd;
        m_nCtlColorSeen = nCtlColor;
        if (pWnd->GetDlgCtrlID() == IDC_CLOCK) {
            pDC->SetTextColor(RGB(255, 128, 64));
            return m_brClock;
        }
        return hbr;
    }
    // The sum travels back as the result of SendMessage, which shows that ON_MESSAGE handlers
    // return their value to the sender.
    LRESULT OnAdd(WPARAM a, LPARAM b) { return static_cast<LRESULT>(a) + b; }
    void OnCancel() override
    {
        log.push_back("cancel");
        // The base call ends the modal loop, so DoModal would not return without it.
        CDialog::OnCancel();
    }
    DECLARE_MESSAGE_MAP()
};

// OnCopy is listed again because the map, not the C++ class, decides what is called: the base
// entry stays bound to BaseMapDlg's non-virtual function.
BEGIN_MESSAGE_MAP(DerivedMapDlg, BaseMapDlg)
    ON_WM_SYSCOMMAND()
    ON_BN_CLICKED(IDC_COPY, OnCopy)
    ON_WM_CTLCOLOR()
    ON_MESSAGE(WM_TEST_ADD, OnAdd)
END_MESSAGE_MAP()

INT_PTR CALLBACK PlainDialogProc(HWND, UINT, WPARAM, LPARAM)
{
    // FALSE means not handled, so the dialog manager gives its own answer to every message.
    return FALSE;
}

// What the system's own dialog handling answers, without our framework.
HBRUSH SystemCtlColor(HWND hDlgLike, int nIDC)
{
    HRSRC res = ::FindResourceW(nullptr, MAKEINTRESOURCEW(IDD_SIGNAL_DIALOG), MAKEINTRESOURCEW(5));
    auto* tmpl = static_cast<LPCDLGTEMPLATEW>(::LockResource(::LoadResource(nullptr, res)));
    HWND plain = ::CreateDialogIndirectParamW(nullptr, tmpl, nullptr, &PlainDialogProc, 0);
    HDC hdc = ::GetDC(hDlgLike);
    const auto hbr =
        reinterpret_cast<HBRUSH>(::SendMessageW(plain, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(hdc),
                                                reinterpret_cast<LPARAM>(::GetDlgItem(plain, nIDC))));
    ::ReleaseDC(hDlgLike, hdc);
    ::DestroyWindow(plain);
    // The window is already gone, but the caller only compares this handle and does not paint with
    // it.
    return hbr;
}

TEST(MessageMap, RoutesAlongTheChainAndReturnsResults)
{
    DerivedMapDlg dlg;
    dlg.m_brClock.CreateSolidBrush(RGB(0, 0, 0));
    LRESULT sum = 0;
    BOOL minimised = FALSE, restored = FALSE;
    HBRUSH clockBrush = nullptr, otherBrush = nullptr, systemBrush = nullptr;
    CWnd* clockWrapper = nullptr;
    CWnd* clockLookup = nullptr;
    UINT clockKind = 0;
    // The script runs while the dialog is modal and stores what it sees in the locals above. They
    // are checked after DoModal, when the window no longer exists.
    dlg.onShown = [&](ScriptDlg& d) {
        HWND h = d.m_hWnd;
        ::SendDlgItemMessageW(h, IDC_COPY, BM_CLICK, 0, 0);  // derived entry hides the base one
        ::SendDlgItemMessageW(h, IDC_SAVE, BM_CLICK, 0, 0);  // found in the base map
        // Same control, another notification: no entry.
        ::SendMessageW(h, WM_COMMAND, MAKEWPARAM(IDC_COPY, BN_SETFOCUS),
                       reinterpret_cast<LPARAM>(::GetDlgItem(h, IDC_COPY)));
        sum = d.SendMessage(WM_TEST_ADD, 2, 40);
        // Default() inside the handler does the system's work at once.
        d.SendMessage(WM_SYSCOMMAND, SC_MINIMIZE, 0);
        // Read straight after SendMessage returns, so it is true only if Default() did its work
        // inside the handler and did not queue it.
        minimised = d.IsIconic();
        d.SendMessage(WM_SYSCOMMAND, SC_RESTORE, 0);
        restored = !d.IsIconic();

        HDC hdc = ::GetDC(h);
        clockBrush =
            reinterpret_cast<HBRUSH>(::SendMessageW(h, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(hdc),
                                                    reinterpret_cast<LPARAM>(::GetDlgItem(h, IDC_CLOCK))));
        // Copied at once, since the query for the other control below overwrites both recorded
        // members.
        clockWrapper = dlg.m_pCtlSeen;
        clockLookup = d.GetDlgItem(IDC_CLOCK);
        clockKind = dlg.m_nCtlColorSeen;
        otherBrush = reinterpret_cast<HBRUSH>(
            ::SendMessageW(h, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(hdc),
                           reinterpret_cast<LPARAM>(::GetDlgItem(h, IDC_CHK_MINUTE))));
        ::ReleaseDC(h, hdc);
        systemBrush = SystemCtlColor(h, IDC_CHK_MINUTE);
        // Posted, not sent, so that this script finishes before the dialog starts to close.
        d.PostMessage(WM_COMMAND, IDCANCEL);
    };
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);

    const std::vector<std::string> expected = {"derived:copy", "base:save",
                                               "sys:" + std::to_string(SC_MINIMIZE),
                                               "sys:" + std::to_string(SC_RESTORE), "cancel"};
    // The whole log is compared, so a call to the hidden base handler or an answer to BN_SETFOCUS
    // would show as an extra entry.
    EXPECT_EQ(dlg.log, expected);
    EXPECT_EQ(sum, 42);
    EXPECT_TRUE(minimised);
    EXPECT_TRUE(restored);
    EXPECT_EQ(clockBrush, static_cast<HBRUSH>(dlg.m_brClock));
    EXPECT_EQ(clockKind, static_cast<UINT>(CTLCOLOR_STATIC));
    // The control wrapper handed to OnCtlColor is the one GetDlgItem gives.
    EXPECT_EQ(clockWrapper, clockLookup);
    EXPECT_NE(clockWrapper, nullptr);
    // Without this, two null brushes would pass as equal.
    ASSERT_NE(systemBrush, nullptr);
    EXPECT_EQ(otherBrush, systemBrush);
}

// The close box, the system menu's Close and Alt+F4 all arrive as SC_CLOSE;
// the system's dialog handling turns it into IDCANCEL, which must reach the
// class's OnCancel.
TEST(MessageMap, CloseCommandEndsInOnCancel)
{
    DerivedMapDlg dlg;
    dlg.onShown = [](ScriptDlg& d) { d.PostMessage(WM_SYSCOMMAND, SC_CLOSE, 0); };
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    // The first entry shows that the command passed through OnSysCommand, whose Default() led on
    // to the second.
    const std::vector<std::string> expected = {"sys:" + std::to_string(SC_CLOSE), "cancel"};
    EXPECT_EQ(dlg.log, expected);
}

TEST(MessageMap, DefaultOkReadsTheControlsThenEnds)
{
    struct OkDlg : ScriptDlg {
        // The two members start with opposite values and the script flips both boxes, so a
        // transfer that is skipped or mixes up the controls leaves a wrong value in one of the
        // checks.
        int m_nMinute = 1, m_nSecond = 0;
        // One function serves both directions: members to controls when the dialog opens, controls
        // to members on OK. The direction is carried by pDX.
        void DoDataExchange(CDataExchange* pDX) override
        {
            DDX_Check(pDX, IDC_CHK_MINUTE, m_nMinute);
            DDX_Check(pDX, IDC_CHK_SECOND, m_nSecond);
        }
    } dlg;
    // -1 is neither BST_CHECKED nor BST_UNCHECKED, so a script that never ran cannot pass.
    BOOL minuteShown = -1, secondShown = -1;
    dlg.onShown = [&](ScriptDlg& d) {
        // The base OnInitDialog showed the members.
        minuteShown = static_cast<BOOL>(::SendDlgItemMessageW(d.m_hWnd, IDC_CHK_MINUTE, BM_GETCHECK, 0, 0));
        secondShown = static_cast<BOOL>(::SendDlgItemMessageW(d.m_hWnd, IDC_CHK_SECOND, BM_GETCHECK, 0, 0));
        ::SendDlgItemMessageW(d.m_hWnd, IDC_CHK_MINUTE, BM_SETCHECK, BST_UNCHECKED, 0);
        ::SendDlgItemMessageW(d.m_hWnd, IDC_CHK_SECOND, BM_SETCHECK, BST_CHECKED, 0);
        // OkDlg has no OK handler of its own, so IDOK reaches the framework's, which reads the
        // controls before it ends the dialog.
        d.PostMessage(WM_COMMAND, IDOK);
    };
    EXPECT_EQ(dlg.DoModal(), IDOK);
    EXPECT_EQ(minuteShown, BST_CHECKED);
    EXPECT_EQ(secondShown, BST_UNCHECKED);
    EXPECT_EQ(dlg.m_nMinute, 0);
    EXPECT_EQ(dlg.m_nSecond, 1);
}

TEST(MessageMap, SystemMenuWrapperAppends)
{
    ScriptDlg dlg;
    int before = -1, after = -1;
    std::wstring last;
    bool sameWrapper = false;
    dlg.onShown = [&](ScriptDlg& d) {
        // FALSE asks for the window's own modifiable menu; TRUE would reset it and drop appended
        // items.
        CMenu* menu = d.GetSystemMenu(FALSE);
        ASSERT_NE(menu, nullptr);
        before = menu->GetMenuItemCount();
        menu->AppendMenu(MF_SEPARATOR, 0, nullptr);
        menu->AppendMenu(MF_STRING, IDM_ABOUTBOX, L"TKRのﾊﾞｰｼﾞｮﾝ情報(&A)...");
        // A second lookup must see the two new items and return the same wrapper object, not just
        // another one for the same menu handle.
        CMenu* again = d.GetSystemMenu(FALSE);
        sameWrapper = again == menu;
        after = again->GetMenuItemCount();
        // Positions count from zero, so the last item is after - 1.
        wchar_t text[64] = {};
        ::GetMenuStringW(*again, after - 1, text, 64, MF_BYPOSITION);
        last = text;
        d.EndDialog(IDCANCEL);
    };
    dlg.DoModal();
    EXPECT_GT(before, 0);
    // The separator counts as an item too.
    EXPECT_EQ(after, before + 2);
    EXPECT_EQ(last, L"TKRのﾊﾞｰｼﾞｮﾝ情報(&A)...");
    EXPECT_TRUE(sameWrapper);
}

}  // namespace
