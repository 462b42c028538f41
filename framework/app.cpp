// The application object and the framework's entry into it: the one
// CWinApp, its name (the executable's file name), the common controls
// loaded, then InitInstance and ExitInstance. No message loop of its own
// (every window here is modal), no command line, no registry, no OLE.
#include "framework/afxwin.h"

#include <commctrl.h>

#include <vector>

namespace {

CWinApp* g_pApp = nullptr;

// The executable's file name without its extension.
CStringW ExeBaseName()
{
    std::vector<wchar_t> path(MAX_PATH);
    DWORD n;
    while ((n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()))) == path.size())
        path.resize(path.size() * 2);
    std::wstring name(path.data(), n);
    const size_t slash = name.find_last_of(L"\\/");
    if (slash != std::wstring::npos)
        name.erase(0, slash + 1);
    const size_t dot = name.find_last_of(L'.');
    if (dot != std::wstring::npos && dot > 0)
        name.erase(dot);
    return CStringW(name);
}

}  // namespace

CWinApp::CWinApp(const wchar_t* pszAppName) : m_strAppName(pszAppName ? CStringW(pszAppName) : ExeBaseName())
{
    m_pszAppName = m_strAppName;
    g_pApp = this;
}

CWinApp::~CWinApp()
{
    if (g_pApp == this)
        g_pApp = nullptr;
}

BOOL CWinApp::InitInstance()
{
    return TRUE;
}

int CWinApp::ExitInstance()
{
    return 0;
}

CWinApp* AfxGetApp()
{
    return g_pApp;
}

const wchar_t* AfxGetAppName()
{
    if (g_pApp)
        return g_pApp->m_pszAppName;
    static const CStringW name = ExeBaseName();
    return name;
}

// Called by WinMain (winmain.cpp).
int AfxWinMain()
{
    CWinApp* app = AfxGetApp();
    if (!app)
        return -1;
    // The manifest asks for Common Controls 6; loading it gives the
    // standard controls their current look.
    INITCOMMONCONTROLSEX icc = {sizeof icc, ICC_STANDARD_CLASSES | ICC_WIN95_CLASSES};
    ::InitCommonControlsEx(&icc);
    // The class library would run a message loop after a TRUE; no program
    // here leaves a window open past InitInstance.
    app->InitInstance();
    return app->ExitInstance();
}
