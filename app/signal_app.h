#pragma once
#include "framework/afxwin.h"

// The application: runs the one main dialog modally; the process ends when
// it closes.
class CSignalApp : public CWinApp {
public:
    CSignalApp();
    BOOL InitInstance() override;
};

extern CSignalApp theApp;
