#include "script_dlg.h"

TestApp g_app;

BEGIN_MESSAGE_MAP(ScriptDlg, CDialog)
    ON_MESSAGE(WM_TEST_SHOWN, OnShown)
    ON_MESSAGE(WM_TIMER, OnWatchdog)
END_MESSAGE_MAP()
