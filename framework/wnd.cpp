// CWnd: binding a window to its object (a window property and a subclassed
// window procedure), the message map dispatch, Default(), the child control
// wrappers, data exchange and centring. It binds windows made elsewhere
// (CDialog's): no window classes or window creation of its own. A file
// failure thrown out of a handler is shown here, once, and the program goes
// on.
#include "framework/afxwin.h"

namespace {
const wchar_t kObjectProp[] = L"TKR.CWnd";
}

// --- the path of a message: SubclassProc -> WindowProc -> map entry -> On... --

LRESULT CALLBACK CWnd::SubclassProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    CWnd* self = static_cast<CWnd*>(::GetPropW(hWnd, kObjectProp));
    if (!self)
        return ::DefWindowProcW(hWnd, message, wParam, lParam);
    return self->OnWndMsg(message, wParam, lParam);
}

LRESULT CWnd::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam)
{
    const MSG saved = m_msgCur;  // handlers nest (a modal box inside a handler)
    m_msgCur = MSG{m_hWnd, message, wParam, lParam, 0, {0, 0}};
    const LRESULT result = WindowProc(message, wParam, lParam);
    if (message == WM_NCDESTROY)
        Unbind();
    else
        m_msgCur = saved;
    return result;
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    const AFX_MSGMAP_ENTRY* entry = FindEntry(message, wParam);
    if (!entry)
        return Default();
    try {
        return entry->pfn(this, message, wParam, lParam);
    } catch (CFileException* e) {
        // The handler's own objects have closed the file while unwinding.
        AfxMessageBox(e->GetErrorMessage(), MB_OK | MB_ICONSTOP);
        e->Delete();
        return 0;
    }
}

const AFX_MSGMAP_ENTRY* CWnd::FindEntry(UINT message, WPARAM wParam) const
{
    if (message >= WM_CTLCOLORMSGBOX && message <= WM_CTLCOLORSTATIC)
        message = AFX_WM_CTLCOLOR;
    for (const AFX_MSGMAP* map = GetMessageMap(); map;
         map = map->pfnGetBaseMap ? map->pfnGetBaseMap() : nullptr) {
        for (const AFX_MSGMAP_ENTRY* e = map->lpEntries; e->pfn; ++e) {
            if (e->nMessage != message)
                continue;
            if (message == WM_COMMAND && (e->nCode != HIWORD(wParam) || e->nID != LOWORD(wParam)))
                continue;
            return e;
        }
    }
    return nullptr;
}

LRESULT CWnd::Default()
{
    if (!m_pfnSuper)
        return ::DefWindowProcW(m_hWnd, m_msgCur.message, m_msgCur.wParam, m_msgCur.lParam);
    return ::CallWindowProcW(m_pfnSuper, m_hWnd, m_msgCur.message, m_msgCur.wParam, m_msgCur.lParam);
}

const AFX_MSGMAP* CWnd::GetThisMessageMap()
{
    static const AFX_MSGMAP_ENTRY entries[] = {{0, 0, 0, nullptr}};
    static const AFX_MSGMAP messageMap = {nullptr, entries};
    return &messageMap;
}

const AFX_MSGMAP* CWnd::GetMessageMap() const
{
    return GetThisMessageMap();
}

// --- binding ---------------------------------------------------------------------

void CWnd::SubclassWindow(HWND hWnd)
{
    m_hWnd = hWnd;
    ::SetPropW(hWnd, kObjectProp, this);
    m_pfnSuper = reinterpret_cast<WNDPROC>(
        ::SetWindowLongPtrW(hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CWnd::SubclassProc)));
}

void CWnd::Unbind()
{
    if (m_hWnd && m_pfnSuper) {
        ::SetWindowLongPtrW(m_hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_pfnSuper));
        ::RemovePropW(m_hWnd, kObjectProp);
    }
    m_pfnSuper = nullptr;
    m_hWnd = nullptr;
    m_msgCur = MSG{};
    // The wrappers stay allocated (pointers to them stay valid) but no longer
    // name a window.
    for (auto& child : m_children)
        child->m_hWnd = nullptr;
    m_sysMenu.m_hMenu = nullptr;
}

CWnd::~CWnd()
{
    if (m_hWnd && m_pfnSuper) {
        // No message may reach a half-destroyed object: unbind first.
        HWND hWnd = m_hWnd;
        Unbind();
        ::DestroyWindow(hWnd);
    }
}

CWnd* CWnd::FromHandlePermanent(HWND hWnd)
{
    return hWnd ? static_cast<CWnd*>(::GetPropW(hWnd, kObjectProp)) : nullptr;
}

CWnd* CWnd::WrapChild(HWND hWnd)
{
    if (!hWnd)
        return nullptr;
    if (hWnd == m_hWnd)
        return this;
    for (auto& child : m_children)
        if (child->m_hWnd == hWnd)
            return child.get();
    m_children.push_back(std::make_unique<CWnd>());
    m_children.back()->m_hWnd = hWnd;
    return m_children.back().get();
}

CWnd* CWnd::GetDlgItem(int nID)
{
    return WrapChild(::GetDlgItem(m_hWnd, nID));
}

CMenu* CWnd::GetSystemMenu(BOOL bRevert)
{
    m_sysMenu.m_hMenu = ::GetSystemMenu(m_hWnd, bRevert);
    return m_sysMenu.m_hMenu ? &m_sysMenu : nullptr;
}

BOOL CWnd::PreTranslateMessage(MSG*)
{
    return FALSE;
}

void CWnd::DoDataExchange(CDataExchange*) {}

BOOL CWnd::UpdateData(BOOL bSaveAndValidate)
{
    CDataExchange dx(this, bSaveAndValidate);
    DoDataExchange(&dx);
    return TRUE;
}

void CWnd::OnSysCommand(UINT, LPARAM)
{
    Default();
}
void CWnd::OnPaint()
{
    Default();
}
HCURSOR CWnd::OnQueryDragIcon()
{
    return reinterpret_cast<HCURSOR>(Default());
}
HBRUSH CWnd::OnCtlColor(CDC*, CWnd*, UINT)
{
    return reinterpret_cast<HBRUSH>(Default());
}
void CWnd::OnDestroy()
{
    Default();
}

// --- centring ----------------------------------------------------------------------

void CWnd::CenterWindow(CWnd* pAlternateOwner)
{
    RECT rcWnd;
    ::GetWindowRect(m_hWnd, &rcWnd);
    const int w = rcWnd.right - rcWnd.left;
    const int h = rcWnd.bottom - rcWnd.top;

    HWND hCenter = pAlternateOwner ? pAlternateOwner->m_hWnd : ::GetWindow(m_hWnd, GW_OWNER);
    RECT rcCenter;
    if (hCenter && ::IsWindowVisible(hCenter) && !::IsIconic(hCenter)) {
        ::GetWindowRect(hCenter, &rcCenter);
    } else {
        ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &rcCenter, 0);
    }
    int x = (rcCenter.left + rcCenter.right) / 2 - w / 2;
    int y = (rcCenter.top + rcCenter.bottom) / 2 - h / 2;

    // Wholly inside the work area of the screen it lands on; the top left
    // corner wins when the window is larger than the work area.
    const RECT rcAt = {x, y, x + w, y + h};
    MONITORINFO mi = {};
    mi.cbSize = sizeof mi;
    RECT rcWork;
    if (::GetMonitorInfoW(::MonitorFromRect(&rcAt, MONITOR_DEFAULTTONEAREST), &mi))
        rcWork = mi.rcWork;
    else
        ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &rcWork, 0);
    if (x + w > rcWork.right)
        x = rcWork.right - w;
    if (x < rcWork.left)
        x = rcWork.left;
    if (y + h > rcWork.bottom)
        y = rcWork.bottom - h;
    if (y < rcWork.top)
        y = rcWork.top;

    ::SetWindowPos(m_hWnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// --- data exchange -------------------------------------------------------------------

void AfxDDXCheck(CDataExchange* pDX, int nIDC, int& value)
{
    HWND hCtl = pDX->PrepareCtrl(nIDC);
    if (pDX->m_bSaveAndValidate) {
        value = static_cast<int>(::SendMessageW(hCtl, BM_GETCHECK, 0, 0));
    } else {
        if (value < 0 || value > 2)
            value = 0;
        ::SendMessageW(hCtl, BM_SETCHECK, static_cast<WPARAM>(value), 0);
    }
}

// --- graphics ---------------------------------------------------------------------------

CPaintDC::CPaintDC(CWnd* pWnd) : m_hWndPaint(pWnd->m_hWnd)
{
    m_hDC = ::BeginPaint(m_hWndPaint, &m_ps);
}

CPaintDC::~CPaintDC()
{
    ::EndPaint(m_hWndPaint, &m_ps);
}

BOOL CBrush::CreateSolidBrush(COLORREF cr)
{
    DeleteObject();
    m_hObject = ::CreateSolidBrush(cr);
    return m_hObject != nullptr;
}

BOOL CBrush::DeleteObject()
{
    if (!m_hObject)
        return FALSE;
    const BOOL ok = ::DeleteObject(m_hObject);
    m_hObject = nullptr;
    return ok;
}
