// Window handlers and the start-up and shut-down sequences of the main dialog.
// The engine, settings and key-log member functions live in their own folders.
#include "app/signal_dlg.h"
#include "app/about_dlg.h"
#include "app/icon_place.h"
#include "app/power_policy.h"
#include "engine/stream_win32.h"
#include "engine/signal_clock.h"
#include "keylog/keylog_win32.h"

#include <imm.h>

namespace {
const COLORREF kClockBack = RGB(0, 0, 0);
const COLORREF kClockText = RGB(255, 128, 64);
}

CSignalDlg::CSignalDlg(CWnd* pParent)
    : CDialog(CSignalDlg::IDD, pParent)
{
    m_hIcon = ::LoadIconW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDR_MAINFRAME));
    m_brClockBack.CreateSolidBrush(kClockBack);
}

CSignalDlg::~CSignalDlg() {}

BEGIN_MESSAGE_MAP(CSignalDlg, CDialog)
    ON_WM_SYSCOMMAND()
    ON_WM_PAINT()
    ON_WM_QUERYDRAGICON()
    ON_BN_CLICKED(IDC_COPY, OnCopy)
    ON_BN_CLICKED(IDC_SAVE, OnSave)
    ON_BN_CLICKED(IDC_CHK_MINUTE, OnChkSwitch)
    ON_BN_CLICKED(IDC_CHK_1KHZ, OnChkSwitch)
    ON_BN_CLICKED(IDC_CHK_DUT1, OnChkDut1)
    ON_BN_CLICKED(IDC_CHK_SECOND, OnChkSwitch)
    ON_WM_CTLCOLOR()
    ON_MESSAGE(WM_SIGNAL_TEXTS, OnSignalTexts)
    ON_MESSAGE(WM_POWERBROADCAST, OnPowerBroadcast)
    ON_MESSAGE(WM_ENDSESSION, OnEndSession)
    ON_WM_DESTROY()
END_MESSAGE_MAP()

void CSignalDlg::DoDataExchange(CDataExchange* pDX)
{
    CDialog::DoDataExchange(pDX);
    DDX_Check(pDX, IDC_CHK_MINUTE, m_bMinuteNotice);
    DDX_Check(pDX, IDC_CHK_1KHZ, m_b1kHz);
    DDX_Check(pDX, IDC_CHK_DUT1, m_bDut1);
    DDX_Check(pDX, IDC_CHK_SECOND, m_bSecond);
}

BOOL CSignalDlg::OnInitDialog()
{
    CDialog::OnInitDialog();

    // The About entry goes last in the system menu, after a separator.
    if (CMenu* pSysMenu = GetSystemMenu(FALSE)) {
        const wchar_t* text = nullptr;
        int len = ::LoadStringW(::GetModuleHandleW(nullptr), IDS_ABOUTBOX,
                                reinterpret_cast<LPWSTR>(&text), 0);
        if (len > 0) {
            CStringW about(std::wstring(text, static_cast<size_t>(len)).c_str());
            pSysMenu->AppendMenu(MF_SEPARATOR, 0, nullptr);
            pSysMenu->AppendMenu(MF_STRING, IDM_ABOUTBOX, about);
        }
    }

    SendMessage(WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_hIcon));
    SendMessage(WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_hIcon));

    LoadSettings();

    m_pClockText = GetDlgItem(IDC_CLOCK);
    m_pKeyLogEdit = GetDlgItem(IDC_KEYLOG);
    PrepareKeyLogControl(m_pKeyLogEdit ? m_pKeyLogEdit->GetSafeHwnd() : nullptr);
    // With a Japanese input method on, every key-down would reach the
    // window as VK_PROCESSKEY and be logged as that: the method is kept out
    // of this window and its controls, so keys log their own codes.
    ::ImmAssociateContextEx(GetSafeHwnd(), nullptr, IACE_CHILDREN);

    LoadSignalSounds();
    StartSignalTimer();

    UpdateData(FALSE);
    return TRUE;
}

void CSignalDlg::OnCancel()
{
    StopSignalTimer();
    StopSignalSound();
    UpdateData(TRUE);
    SaveSettings();
    CDialog::OnCancel();
}

// The framework's OK handling (reachable only by the dialog keyboard, e.g.
// Ctrl+Enter on a check box) keeps its meaning: the boxes are read back and
// nothing is saved. The signal stops first, as on every closing route; the
// window may take a while to go, and a marker must not play on meanwhile.
void CSignalDlg::OnOK()
{
    StopSignalTimer();
    StopSignalSound();
    CDialog::OnOK();
}

// After a sleep the sound device's stream and its clock say nothing of now:
// the output drops it and opens a new one.
LRESULT CSignalDlg::OnPowerBroadcast(WPARAM event, LPARAM)
{
    if (ReopensSound(static_cast<uint32_t>(event))) ReopenMarkerStream();
    return TRUE;
}

// A log-off or shut-down ends the program without any close route: the
// switches are written here as a close writes them.
LRESULT CSignalDlg::OnEndSession(WPARAM ending, LPARAM)
{
    if (ending) {
        StopSignalTimer();
        StopSignalSound();
        UpdateData(TRUE);
        SaveSettings();
    }
    return 0;
}

// Whatever else ends the modal run, no tick may outlive the window and no
// marker may play on after it; both stops are idempotent.
void CSignalDlg::OnDestroy()
{
    StopSignalTimer();
    StopSignalSound();
    Default();
}

void CSignalDlg::OnSysCommand(UINT nID, LPARAM lParam)
{
    (void)lParam;  // default processing reads it from the current message
    if ((nID & 0xFFF0) == IDM_ABOUTBOX) {
        CAboutDlg dlgAbout;
        dlgAbout.DoModal();
        return;
    }
    if (nID == SC_MINIMIZE) {
        std::string title = FormatTitle(ReadSignalNow(), true);
        SetWindowText(title.c_str());
    } else if (nID == SC_RESTORE) {
        std::string title = FormatTitle(ReadSignalNow(), false);
        SetWindowText(title.c_str());
    }
    Default();
}

void CSignalDlg::OnPaint()
{
    if (!IsIconic()) {
        Default();
        return;
    }
    CPaintDC dc(this);
    SendMessage(WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc.GetSafeHdc()), 0);
    RECT rect;
    GetClientRect(&rect);
    IconOrigin at = PlaceIcon(rect.right - rect.left, rect.bottom - rect.top,
                              ::GetSystemMetrics(SM_CXICON), ::GetSystemMetrics(SM_CYICON));
    ::DrawIcon(dc.GetSafeHdc(), at.x, at.y, m_hIcon);
}

HCURSOR CSignalDlg::OnQueryDragIcon()
{
    return static_cast<HCURSOR>(m_hIcon);
}

void CSignalDlg::OnChkSwitch()
{
    UpdateData(TRUE);
}

void CSignalDlg::OnChkDut1()
{
    UpdateData(TRUE);
}

HBRUSH CSignalDlg::OnCtlColor(CDC* pDC, CWnd* pWnd, UINT nCtlColor)
{
    (void)nCtlColor;
    HBRUSH hbr = reinterpret_cast<HBRUSH>(Default());
    if (pWnd && pWnd->GetDlgCtrlID() == IDC_CLOCK) {
        pDC->SetBkMode(OPAQUE);
        pDC->SetBkColor(kClockBack);
        pDC->SetTextColor(kClockText);
        return m_brClockBack;
    }
    return hbr;
}
