#pragma once
#include "framework/afxwin.h"
#include "res/resource.h"

// The version box opened from the system menu. OK and cancel take the
// framework's default handling: they only end the box.
class CAboutDlg : public CDialog {
public:
    CAboutDlg();
    ~CAboutDlg() override;
    enum { IDD = IDD_ABOUTBOX };

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    DECLARE_MESSAGE_MAP()
};
