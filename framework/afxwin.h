#pragma once
// Windows, dialogs and the message map of our small window framework.
//
// How a message reaches a handler: DoModal creates the dialog and, when it
// initialises, replaces its window procedure with CWnd::SubclassProc.
// Every message then goes to CWnd::WindowProc, which looks the message up in
// the class's message map (BEGIN_MESSAGE_MAP ... END_MESSAGE_MAP, each map
// chained to its base class's map) and calls the entry's small function;
// that function casts the window to the class and calls its On... member.
// A message without an entry, and any handler that calls Default(), goes on
// to the dialog's original window procedure (the system's dialog handling).
#include "framework/afx.h"

#include <memory>
#include <vector>

class CWnd;
class CDataExchange;

// --- graphics and menus ------------------------------------------------------

// A device context handed to a handler; it does not own the DC.
class CDC {
public:
    explicit CDC(HDC hDC = nullptr) : m_hDC(hDC) {}
    virtual ~CDC() = default;
    CDC(const CDC&) = delete;
    CDC& operator=(const CDC&) = delete;

    HDC GetSafeHdc() const { return m_hDC; }
    operator HDC() const { return m_hDC; }
    int SetBkMode(int nBkMode) { return ::SetBkMode(m_hDC, nBkMode); }
    COLORREF SetBkColor(COLORREF cr) { return ::SetBkColor(m_hDC, cr); }
    COLORREF SetTextColor(COLORREF cr) { return ::SetTextColor(m_hDC, cr); }

    HDC m_hDC;
};

// BeginPaint in the constructor, EndPaint in the destructor.
class CPaintDC : public CDC {
public:
    explicit CPaintDC(CWnd* pWnd);
    ~CPaintDC() override;
    PAINTSTRUCT m_ps;

private:
    HWND m_hWndPaint;
};

// Owns its GDI brush: created once, deleted with the object.
class CBrush {
public:
    CBrush() = default;
    ~CBrush() { DeleteObject(); }
    CBrush(const CBrush&) = delete;
    CBrush& operator=(const CBrush&) = delete;

    BOOL CreateSolidBrush(COLORREF cr);
    BOOL DeleteObject();
    operator HBRUSH() const { return m_hObject; }

    HBRUSH m_hObject = nullptr;
};

// A menu handle; the menu itself belongs to its window.
class CMenu {
public:
    operator HMENU() const { return m_hMenu; }
    BOOL AppendMenu(UINT nFlags, UINT_PTR nIDNewItem = 0, const wchar_t* lpszNewItem = nullptr)
    {
        return ::AppendMenuW(m_hMenu, nFlags, nIDNewItem, lpszNewItem);
    }
    int GetMenuItemCount() const { return ::GetMenuItemCount(m_hMenu); }

    HMENU m_hMenu = nullptr;
};

// --- message map ---------------------------------------------------------------

// One entry: which message (for WM_COMMAND also which notification of which
// control) and the function that unpacks it and calls the handler.
using AFX_PMSG = LRESULT (*)(CWnd* pWnd, UINT nMsg, WPARAM wParam, LPARAM lParam);
struct AFX_MSGMAP_ENTRY {
    UINT nMessage;
    UINT nCode;    // WM_COMMAND: notification code
    UINT nID;      // WM_COMMAND: control identifier
    AFX_PMSG pfn;  // nullptr ends the table
};
struct AFX_MSGMAP {
    const AFX_MSGMAP* (*pfnGetBaseMap)();  // nullptr at the root
    const AFX_MSGMAP_ENTRY* lpEntries;
};

// Stands for every WM_CTLCOLORxxx message in a map (the 16-bit value).
constexpr UINT AFX_WM_CTLCOLOR = 0x0019;

#define DECLARE_MESSAGE_MAP()                     \
protected:                                        \
    static const AFX_MSGMAP* GetThisMessageMap(); \
    const AFX_MSGMAP* GetMessageMap() const override;

#define BEGIN_MESSAGE_MAP(theClass, baseClass)        \
    const AFX_MSGMAP* theClass::GetMessageMap() const \
    {                                                 \
        return GetThisMessageMap();                   \
    }                                                 \
    const AFX_MSGMAP* theClass::GetThisMessageMap()   \
    {                                                 \
        using ThisClass [[maybe_unused]] = theClass;  \
        using TheBaseClass = baseClass;               \
        static const AFX_MSGMAP_ENTRY entries[] = {
#define END_MESSAGE_MAP()                                                             \
    {                                                                                 \
        0, 0, 0, nullptr                                                              \
    }                                                                                 \
    }                                                                                 \
    ;                                                                                 \
    static const AFX_MSGMAP messageMap = {&TheBaseClass::GetThisMessageMap, entries}; \
    return &messageMap;                                                               \
    }

#define ON_WM_SYSCOMMAND()                                                     \
    {WM_SYSCOMMAND, 0, 0, [](CWnd* w, UINT, WPARAM wp, LPARAM lp) -> LRESULT { \
         static_cast<ThisClass*>(w)->OnSysCommand(static_cast<UINT>(wp), lp);  \
         return 0;                                                             \
     }},
#define ON_WM_PAINT()                                               \
    {WM_PAINT, 0, 0, [](CWnd* w, UINT, WPARAM, LPARAM) -> LRESULT { \
         static_cast<ThisClass*>(w)->OnPaint();                     \
         return 0;                                                  \
     }},
#define ON_WM_QUERYDRAGICON()                                                             \
    {WM_QUERYDRAGICON, 0, 0, [](CWnd* w, UINT, WPARAM, LPARAM) -> LRESULT {               \
         return reinterpret_cast<LRESULT>(static_cast<ThisClass*>(w)->OnQueryDragIcon()); \
     }},
#define ON_WM_DESTROY()                                               \
    {WM_DESTROY, 0, 0, [](CWnd* w, UINT, WPARAM, LPARAM) -> LRESULT { \
         static_cast<ThisClass*>(w)->OnDestroy();                     \
         return 0;                                                    \
     }},
// All WM_CTLCOLORxxx messages; nCtlColor is CTLCOLOR_MSGBOX ... CTLCOLOR_STATIC.
#define ON_WM_CTLCOLOR()                                                               \
    {AFX_WM_CTLCOLOR, 0, 0, [](CWnd* w, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {     \
         CDC dc(reinterpret_cast<HDC>(wp));                                            \
         CWnd* ctl = w->WrapChild(reinterpret_cast<HWND>(lp));                         \
         return reinterpret_cast<LRESULT>(                                             \
             static_cast<ThisClass*>(w)->OnCtlColor(&dc, ctl, m - WM_CTLCOLORMSGBOX)); \
     }},
#define ON_MESSAGE(message, memberFxn)                                   \
    {message, 0, 0, [](CWnd* w, UINT, WPARAM wp, LPARAM lp) -> LRESULT { \
         return static_cast<ThisClass*>(w)->memberFxn(wp, lp);           \
     }},
#define ON_COMMAND(id, memberFxn) ON_CONTROL(BN_CLICKED, id, memberFxn)
#define ON_BN_CLICKED(id, memberFxn) ON_CONTROL(BN_CLICKED, id, memberFxn)
#define ON_CONTROL(code, id, memberFxn)                                   \
    {WM_COMMAND, code, id, [](CWnd* w, UINT, WPARAM, LPARAM) -> LRESULT { \
         static_cast<ThisClass*>(w)->memberFxn();                         \
         return 0;                                                        \
     }},

// --- windows -------------------------------------------------------------------

class CWnd {
public:
    CWnd() = default;
    virtual ~CWnd();
    CWnd(const CWnd&) = delete;
    CWnd& operator=(const CWnd&) = delete;

    HWND GetSafeHwnd() const { return m_hWnd; }
    operator HWND() const { return m_hWnd; }

    // The wrapper of a child control; owned by this window object and valid
    // while it lives. nullptr when there is no such control.
    CWnd* GetDlgItem(int nID);
    int GetDlgCtrlID() const { return ::GetDlgCtrlID(m_hWnd); }

    // ANSI: the texts set are bytes (the log, the clock).
    void SetWindowText(const char* psz) { ::SetWindowTextA(m_hWnd, psz); }

    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0)
    {
        return ::SendMessageW(m_hWnd, message, wParam, lParam);
    }
    BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0)
    {
        return ::PostMessageW(m_hWnd, message, wParam, lParam);
    }

    BOOL IsIconic() const { return ::IsIconic(m_hWnd); }
    void GetClientRect(LPRECT lpRect) const { ::GetClientRect(m_hWnd, lpRect); }
    void GetWindowRect(LPRECT lpRect) const { ::GetWindowRect(m_hWnd, lpRect); }

    // The window's own copy of the system menu (bRevert FALSE); the wrapper
    // stays valid while this object lives. nullptr when there is none.
    CMenu* GetSystemMenu(BOOL bRevert);

    // Runs DoDataExchange: TRUE reads the controls into the members, FALSE
    // shows the members in the controls.
    BOOL UpdateData(BOOL bSaveAndValidate = TRUE);

    // Centres over the owner when it is visible and not minimised, otherwise
    // in the primary screen's work area; then keeps the window wholly inside
    // the work area of the screen it ends up on.
    void CenterWindow(CWnd* pAlternateOwner = nullptr);

    // Called by the modal loop for each message aimed at this window or its
    // children, before it is dispatched; TRUE means "handled, do not dispatch".
    virtual BOOL PreTranslateMessage(MSG* pMsg);

    // The window object bound to hWnd by the framework, or nullptr.
    static CWnd* FromHandlePermanent(HWND hWnd);
    // This window for its own handle, else the wrapper of a child window.
    CWnd* WrapChild(HWND hWnd);

    HWND m_hWnd = nullptr;

protected:
    virtual void DoDataExchange(CDataExchange* pDX);

    // Default processing of the message being handled now: the window's
    // original procedure, with the message's own parameters.
    LRESULT Default();

    // The handlers a map entry may bind when the class has none of its own.
    void OnSysCommand(UINT nID, LPARAM lParam);
    void OnPaint();
    HCURSOR OnQueryDragIcon();
    HBRUSH OnCtlColor(CDC* pDC, CWnd* pWnd, UINT nCtlColor);
    void OnDestroy();

    static const AFX_MSGMAP* GetThisMessageMap();
    virtual const AFX_MSGMAP* GetMessageMap() const;

    // Looks the message up in the maps and calls its handler, or Default().
    // A file exception out of a handler is reported to the user here.
    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);

    // Binds this object to a window and routes its messages to WindowProc.
    void SubclassWindow(HWND hWnd);
    // One message of the bound window: made the current one (for Default())
    // while WindowProc handles it.
    LRESULT OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam);

private:
    static LRESULT CALLBACK SubclassProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam);
    const AFX_MSGMAP_ENTRY* FindEntry(UINT message, WPARAM wParam) const;
    void Unbind();

    WNDPROC m_pfnSuper = nullptr;  // the original window procedure
    MSG m_msgCur{};                // the message being handled now
    std::vector<std::unique_ptr<CWnd>> m_children;
    CMenu m_sysMenu;
};

// The direction and the dialog of one data exchange.
class CDataExchange {
public:
    CDataExchange(CWnd* pDlgWnd, BOOL bSaveAndValidate)
        : m_bSaveAndValidate(bSaveAndValidate), m_pDlgWnd(pDlgWnd)
    {}
    HWND PrepareCtrl(int nIDC) const { return ::GetDlgItem(m_pDlgWnd->m_hWnd, nIDC); }

    BOOL m_bSaveAndValidate;  // TRUE: controls to members
    CWnd* m_pDlgWnd;
};

// A check box and an int-like member. Towards the box a value outside 0..2
// is first set to 0; from the box the member gets BM_GETCHECK (0 or 1).
void AfxDDXCheck(CDataExchange* pDX, int nIDC, int& value);
template <class T>
void DDX_Check(CDataExchange* pDX, int nIDC, T& value)
{
    const int before = static_cast<int>(value);
    int v = before;
    AfxDDXCheck(pDX, nIDC, v);
    if (v != before)
        value = v;
}

// A dialog built from a template in the executable's resources.
class CDialog : public CWnd {
public:
    explicit CDialog(UINT nIDTemplate, CWnd* pParentWnd = nullptr);

    // Creates the dialog, runs it modally and destroys its window; returns
    // the code given to EndDialog, or -1 when the template cannot be created.
    virtual INT_PTR DoModal();
    void EndDialog(int nResult);

    virtual BOOL OnInitDialog();  // shows the members in the controls
    virtual void OnOK();          // UpdateData(TRUE), then EndDialog(IDOK)
    virtual void OnCancel();      // EndDialog(IDCANCEL)
    // The dialog keyboard handling (IsDialogMessageW) of key messages.
    BOOL PreTranslateMessage(MSG* pMsg) override;

protected:
    UINT m_nIDTemplate;
    CWnd* m_pParentWnd;

    DECLARE_MESSAGE_MAP()

private:
    static INT_PTR CALLBACK DialogProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT HandleInitDialog(WPARAM, LPARAM);
    HWND PickOwner() const;

    bool m_bEndModal = false;
    INT_PTR m_nModalResult = -1;
    bool m_bAutoCenter = false;
};

// --- the application -------------------------------------------------------------

// The one application object. The framework's entry point (WinMain) calls
// InitInstance, which runs the program (TKR: its modal main dialog), then
// ExitInstance for the exit code. There is no message loop of the
// application's own: every window runs modally.
class CWinApp {
public:
    // No name: the executable's file name without its extension.
    explicit CWinApp(const wchar_t* pszAppName = nullptr);
    virtual ~CWinApp();
    CWinApp(const CWinApp&) = delete;
    CWinApp& operator=(const CWinApp&) = delete;

    virtual BOOL InitInstance();
    virtual int ExitInstance();
    // Three-dimensional controls are the system's own look today.
    static void Enable3dControlsStatic() {}

    CWnd* m_pMainWnd = nullptr;
    const wchar_t* m_pszAppName;

private:
    CStringW m_strAppName;
};

CWinApp* AfxGetApp();
// No OLE controls are hosted; kept for the familiar start-up sequence.
inline void AfxEnableControlContainer() {}
