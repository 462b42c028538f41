// The modal run: data exchange, the loop's order, the owner, centring and
// the font fallback with the layout in dialog units.
#include "script_dlg.h"

#include "engine/clock/shared_bool.h"
#include "framework/dlg_template.h"
#include "framework/font_fallback.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

// --- DDX_Check -------------------------------------------------------------------

struct TowardsBox {
    int member;
    int memberAfter;
    int boxState;
};

const TowardsBox kTowardsBox[] = {
    {0, 0, BST_UNCHECKED},
    {1, 1, BST_CHECKED},
    {2, 2, -1},  // in range, kept; what a two-state box shows for it is the system's
    {3, 0, BST_UNCHECKED},
    {-1, 0, BST_UNCHECKED},
    {100, 0, BST_UNCHECKED},
    {INT_MIN, 0, BST_UNCHECKED},
    {INT_MAX, 0, BST_UNCHECKED},
};

// Each case on a box that was checked before, so "cleared" is seen to happen.
TEST(DdxCheck, OutOfRangeBecomesZeroBeforeTheBoxIsSet)
{
    struct Dlg : ScriptDlg {
        int m_n = 1;
        SharedBool m_shared{1};
        void DoDataExchange(CDataExchange* pDX) override
        {
            DDX_Check(pDX, IDC_CHK_DUT1, m_n);
            DDX_Check(pDX, IDC_CHK_SECOND, m_shared);
        }
    } dlg;
    dlg.onShown = [&](ScriptDlg& d) {
        for (const TowardsBox& c : kTowardsBox) {
            SCOPED_TRACE("member " + std::to_string(c.member));
            ::CheckDlgButton(d.m_hWnd, IDC_CHK_DUT1, BST_CHECKED);
            ::CheckDlgButton(d.m_hWnd, IDC_CHK_SECOND, BST_CHECKED);
            dlg.m_n = c.member;
            dlg.m_shared = c.member;
            d.UpdateData(FALSE);
            EXPECT_EQ(dlg.m_n, c.memberAfter);
            EXPECT_EQ(static_cast<int>(dlg.m_shared), c.memberAfter);
            if (c.boxState >= 0) {
                EXPECT_EQ(::IsDlgButtonChecked(d.m_hWnd, IDC_CHK_DUT1), static_cast<UINT>(c.boxState));
                EXPECT_EQ(::IsDlgButtonChecked(d.m_hWnd, IDC_CHK_SECOND), static_cast<UINT>(c.boxState));
            }
        }
        d.EndDialog(IDCANCEL);
    };
    dlg.DoModal();
}

TEST(DdxCheck, FromTheBoxTheMemberGetsItsState)
{
    struct Dlg : ScriptDlg {
        SharedBool m_a{1};
        int m_b = 0;
        void DoDataExchange(CDataExchange* pDX) override
        {
            DDX_Check(pDX, IDC_CHK_MINUTE, m_a);
            DDX_Check(pDX, IDC_CHK_1KHZ, m_b);
        }
    } dlg;
    dlg.onShown = [&](ScriptDlg& d) {
        ::SendDlgItemMessageW(d.m_hWnd, IDC_CHK_MINUTE, BM_SETCHECK, BST_UNCHECKED, 0);
        ::SendDlgItemMessageW(d.m_hWnd, IDC_CHK_1KHZ, BM_SETCHECK, BST_CHECKED, 0);
        d.UpdateData(TRUE);
        d.EndDialog(IDCANCEL);
    };
    dlg.DoModal();
    EXPECT_EQ(static_cast<int>(dlg.m_a), 0);
    EXPECT_EQ(dlg.m_b, 1);
}

// --- the loop ----------------------------------------------------------------------

// The first Escape is swallowed by PreTranslateMessage (so the dialog keyboard
// handling never sees it and the dialog stays); the second is passed on and
// the dialog handling turns it into IDCANCEL.
class KeyDlg : public ScriptDlg {
public:
    int m_nEscapes = 0;

protected:
    BOOL PreTranslateMessage(MSG* pMsg) override
    {
        if (pMsg->message == WM_KEYDOWN && pMsg->wParam == VK_ESCAPE) {
            ++m_nEscapes;
            log.push_back(m_nEscapes == 1 ? "pre:swallow" : "pre:pass");
            if (m_nEscapes == 1)
                return TRUE;
        } else if (pMsg->message == WM_APP + 9) {
            log.push_back("pre:probe");
        }
        return CDialog::PreTranslateMessage(pMsg);
    }
    void OnCancel() override
    {
        log.push_back("cancel");
        CDialog::OnCancel();
    }
    LRESULT OnProbe(WPARAM, LPARAM)
    {
        log.push_back("probe");
        return 0;
    }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(KeyDlg, ScriptDlg)
    ON_MESSAGE(WM_APP + 9, OnProbe)
END_MESSAGE_MAP()

LRESULT CALLBACK CountingProc(HWND h, UINT m, WPARAM w, LPARAM l)
{
    if (m == WM_APP + 9)
        ++*reinterpret_cast<int*>(::GetWindowLongPtrW(h, GWLP_USERDATA));
    return ::DefWindowProcW(h, m, w, l);
}

TEST(ModalLoop, PreTranslateMessageComesBeforeTheDialogKeyHandling)
{
    WNDCLASSW wc = {};
    wc.lpfnWndProc = &CountingProc;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.lpszClassName = L"TkrTestCounting";
    ::RegisterClassW(&wc);
    HWND other = ::CreateWindowExW(0, wc.lpszClassName, L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                   wc.hInstance, nullptr);
    int otherGot = 0;
    ::SetWindowLongPtrW(other, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&otherGot));

    KeyDlg dlg;
    dlg.onShown = [&](ScriptDlg& d) {
        HWND focus = ::GetDlgItem(d.m_hWnd, IDC_CHK_MINUTE);
        ::PostMessageW(focus, WM_KEYDOWN, VK_ESCAPE, 1);
        ::PostMessageW(d.m_hWnd, WM_APP + 9, 0, 0);
        ::PostMessageW(other, WM_APP + 9, 0, 0);  // not the dialog's: dispatched, not offered
        ::PostMessageW(focus, WM_KEYDOWN, VK_ESCAPE, 1);
    };
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    const std::vector<std::string> expected = {"pre:swallow", "pre:probe", "probe", "pre:pass", "cancel"};
    EXPECT_EQ(dlg.log, expected);
    EXPECT_EQ(otherGot, 1);
    ::DestroyWindow(other);
}

// --- owner ---------------------------------------------------------------------------

HWND MakeOwner(int x, int y, int w, int h, int show)
{
    HWND hWnd = ::CreateWindowExW(0, L"Static", L"owner", WS_OVERLAPPEDWINDOW, x, y, w, h, nullptr, nullptr,
                                  ::GetModuleHandleW(nullptr), nullptr);
    ::ShowWindow(hWnd, show);
    return hWnd;
}

TEST(ModalLoop, OwnerIsDisabledWhileTheDialogRuns)
{
    MainWindow main(MakeOwner(50, 50, 300, 200, SW_SHOWNORMAL));
    ScriptDlg dlg(IDD_ABOUTBOX);  // no parent: the main window owns it
    BOOL enabledDuring = TRUE;
    HWND ownerDuring = nullptr;
    dlg.onInit = [&](ScriptDlg& d) {
        enabledDuring = ::IsWindowEnabled(main.wnd.m_hWnd);
        ownerDuring = ::GetWindow(d.m_hWnd, GW_OWNER);
    };
    dlg.onShown = [](ScriptDlg& d) { d.PostMessage(WM_COMMAND, IDOK); };
    EXPECT_EQ(dlg.DoModal(), IDOK);
    EXPECT_FALSE(enabledDuring);
    EXPECT_EQ(ownerDuring, main.wnd.m_hWnd);
    EXPECT_TRUE(::IsWindowEnabled(main.wnd.m_hWnd));
    EXPECT_EQ(dlg.m_hWnd, nullptr);  // the window is gone
}

TEST(ModalLoop, MissingTemplateGivesMinusOneAndLeavesTheOwnerEnabled)
{
    MainWindow main(MakeOwner(50, 50, 300, 200, SW_SHOWNORMAL));
    CDialog dlg(9999);
    EXPECT_EQ(dlg.DoModal(), -1);
    EXPECT_TRUE(::IsWindowEnabled(main.wnd.m_hWnd));
}

// --- centring --------------------------------------------------------------------------

RECT WorkArea()
{
    RECT wa;
    ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &wa, 0);
    return wa;
}

enum class Expect { CentredOnOwner, CentredInWorkArea, InsideWorkArea };
struct CentreCase {
    const char* name;
    bool hasOwner;
    int show;          // owner's ShowWindow command
    int dx, dy, w, h;  // owner rectangle, relative to the work area's top left
    bool fromRight;    // dx counts from the work area's bottom right
    Expect expect;
};

const CentreCase kCentreCases[] = {
    {"no owner", false, SW_HIDE, 0, 0, 0, 0, false, Expect::CentredInWorkArea},
    {"visible owner", true, SW_SHOWNORMAL, 100, 80, 600, 500, false, Expect::CentredOnOwner},
    {"minimised owner", true, SW_SHOWMINNOACTIVE, 100, 80, 600, 500, false, Expect::CentredInWorkArea},
    {"hidden owner", true, SW_HIDE, 100, 80, 600, 500, false, Expect::CentredInWorkArea},
    {"owner in the bottom right corner", true, SW_SHOWNORMAL, -60, -40, 120, 80, true,
     Expect::InsideWorkArea},
    {"owner off the top left", true, SW_SHOWNORMAL, -500, -400, 200, 150, false, Expect::InsideWorkArea},
};

TEST(Centring, DialogAtOriginIsCentredThenKeptInsideTheWorkArea)
{
    const RECT wa = WorkArea();
    for (const CentreCase& c : kCentreCases) {
        SCOPED_TRACE(c.name);
        HWND hOwner = nullptr;
        if (c.hasOwner) {
            const int x = (c.fromRight ? wa.right : wa.left) + c.dx;
            const int y = (c.fromRight ? wa.bottom : wa.top) + c.dy;
            hOwner = MakeOwner(x, y, c.w, c.h, c.show);
        }
        MainWindow* main = hOwner ? new MainWindow(hOwner) : nullptr;
        RECT ownerRect = {}, rc = {};
        ScriptDlg dlg(IDD_SIGNAL_DIALOG);
        dlg.onShown = [&](ScriptDlg& d) {
            if (hOwner)
                ::GetWindowRect(hOwner, &ownerRect);
            d.GetWindowRect(&rc);
            d.EndDialog(IDCANCEL);
        };
        dlg.DoModal();
        const int w = rc.right - rc.left, h = rc.bottom - rc.top;
        switch (c.expect) {
        case Expect::CentredOnOwner:
            EXPECT_EQ(rc.left, (ownerRect.left + ownerRect.right) / 2 - w / 2);
            EXPECT_EQ(rc.top, (ownerRect.top + ownerRect.bottom) / 2 - h / 2);
            break;
        case Expect::CentredInWorkArea:
            EXPECT_EQ(rc.left, (wa.left + wa.right) / 2 - w / 2);
            EXPECT_EQ(rc.top, (wa.top + wa.bottom) / 2 - h / 2);
            break;
        case Expect::InsideWorkArea:
            break;
        }
        EXPECT_GE(rc.left, wa.left);
        EXPECT_GE(rc.top, wa.top);
        EXPECT_LE(rc.right, wa.right);
        EXPECT_LE(rc.bottom, wa.bottom);
        if (c.expect == Expect::InsideWorkArea) {
            // Pushed against the edge it would have crossed.
            EXPECT_TRUE(rc.right == wa.right || rc.left == wa.left);
            EXPECT_TRUE(rc.bottom == wa.bottom || rc.top == wa.top);
        }
        delete main;
    }
}

// --- font and layout ---------------------------------------------------------------------

std::optional<DialogTemplateInfo> RawTemplate(UINT id)
{
    HRSRC res = ::FindResourceW(nullptr, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(5));
    if (!res)
        return std::nullopt;
    const auto* p = static_cast<const uint8_t*>(::LockResource(::LoadResource(nullptr, res)));
    return ParseDialogTemplate(p, ::SizeofResource(nullptr, res));
}

TEST(FontFallback, MissingFaceIsReplacedAndTheLayoutStaysInDialogUnits)
{
    const auto tmpl = RawTemplate(IDD_SIGNAL_DIALOG);
    ASSERT_TRUE(tmpl);
    const std::wstring templateFace(tmpl->faceName.begin(), tmpl->faceName.end());
    const bool haveOwn = AfxIsFontFaceAvailable(templateFace.c_str());
    const wchar_t* fallback = AfxFallbackGothicFace();
    if (!haveOwn) {
        ASSERT_NE(fallback, nullptr) << "no Japanese Gothic face installed (fonts-ipafont-gothic)";
    }
    const std::wstring expectedFace = haveOwn ? templateFace : fallback;

    LOGFONTW lf = {};
    int dpiY = 0;
    std::vector<std::string> mismatches;
    ScriptDlg dlg(IDD_SIGNAL_DIALOG);
    dlg.onShown = [&](ScriptDlg& d) {
        HFONT font = reinterpret_cast<HFONT>(d.SendMessage(WM_GETFONT));
        ::GetObjectW(font, sizeof lf, &lf);
        HDC hdc = ::GetDC(d.m_hWnd);
        dpiY = ::GetDeviceCaps(hdc, LOGPIXELSY);
        ::ReleaseDC(d.m_hWnd, hdc);
        // Children in template order, each where its dialog units put it.
        HWND child = ::GetWindow(d.m_hWnd, GW_CHILD);
        for (const DialogItemInfo& item : tmpl->items) {
            const std::string at = "item " + std::to_string(static_cast<int>(item.id));
            if (!child) {
                mismatches.push_back(at + ": missing");
                break;
            }
            // Position and size map separately, as the dialog manager maps them.
            RECT pos = {item.x, item.y, item.x, item.y}, size = {0, 0, item.cx, item.cy};
            ::MapDialogRect(d.m_hWnd, &pos);
            ::MapDialogRect(d.m_hWnd, &size);
            RECT got;
            ::GetWindowRect(child, &got);
            ::MapWindowPoints(nullptr, d.m_hWnd, reinterpret_cast<POINT*>(&got), 2);
            if (got.left != pos.left || got.top != pos.top || got.right - got.left != size.right ||
                got.bottom - got.top != size.bottom)
                mismatches.push_back(at + ": rectangle");
            if ((::GetDlgCtrlID(child) & 0xFFFF) != static_cast<int>(item.id & 0xFFFF))
                mismatches.push_back(at + ": id");
            wchar_t text[64] = {};
            ::GetWindowTextW(child, text, 64);
            if (std::u16string(text, text + wcslen(text)) != item.title)
                mismatches.push_back(at + ": text");
            child = ::GetWindow(child, GW_HWNDNEXT);
        }
        d.EndDialog(IDCANCEL);
    };
    dlg.DoModal();
    EXPECT_EQ(std::wstring(lf.lfFaceName), expectedFace);
    EXPECT_EQ(lf.lfHeight, -::MulDiv(9, dpiY, 72));  // still 9 points
    EXPECT_TRUE(mismatches.empty()) << ::testing::PrintToString(mismatches);
}

}  // namespace
