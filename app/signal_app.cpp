#include "app/signal_app.h"
#include "app/signal_dlg.h"

CSignalApp::CSignalApp() {}

CSignalApp theApp;

BOOL CSignalApp::InitInstance()
{
    AfxEnableControlContainer();
    Enable3dControlsStatic();

    CSignalDlg dlg;
    m_pMainWnd = &dlg;
    dlg.DoModal();

    // No message loop of our own: the run is over when the dialog closes.
    return FALSE;
}
