#include "app/signal_app.h"
#include "app/power_policy.h"
#include "app/signal_dlg.h"
#include "app/start_trace.h"

namespace {

// Keeps Windows 11 from dropping the 1 ms timer resolution and slowing the
// threads while the window is minimised or hidden. The function exists from
// Windows 8 on, the policies from Windows 10 and 11; where either is
// missing the call fails and nothing changes.
void OptOutOfPowerThrottling()
{
    using SetInfo = BOOL(WINAPI*)(HANDLE, int, void*, DWORD);
    auto set = reinterpret_cast<SetInfo>(reinterpret_cast<void*>(
        ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "SetProcessInformation")));
    if (!set)
        return;
    for (PowerThrottlingState state : kPowerThrottlingOptOuts)
        set(::GetCurrentProcess(), ProcessPowerThrottling, &state, sizeof state);
}

}  // namespace

CSignalApp::CSignalApp() {}

CSignalApp theApp;

BOOL CSignalApp::InitInstance()
{
    OptOutOfPowerThrottling();
    AfxEnableControlContainer();
    Enable3dControlsStatic();

    CSignalDlg dlg;
    m_pMainWnd = &dlg;
    // A window that could not be made leaves the only sign there is.
    if (dlg.DoModal() == -1)
        TraceStartStop("TKR: the main window could not be created (error %lu)\n",
                       static_cast<unsigned long>(::GetLastError()));
    // The dialog object goes when this returns: nothing may reach it after.
    m_pMainWnd = nullptr;

    // No message loop of our own: the run is over when the dialog closes.
    return FALSE;
}
