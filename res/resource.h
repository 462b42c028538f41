// Resource identifiers shared by tkr.rc and the code.
#pragma once

#define IDD_ABOUTBOX 100
#define IDS_ABOUTBOX 101
#define IDD_SIGNAL_DIALOG 102
#define IDR_MAINFRAME 128

#define IDC_CLOCK 1001
#define IDC_CHK_MINUTE 1002
#define IDC_KEYLOG 1003
#define IDC_COPY 1004
#define IDC_SAVE 1005
#define IDC_CHK_SECOND 1006
#define IDC_CHK_1KHZ 1007
#define IDC_CHK_DUT1 1008

#define IDM_ABOUTBOX 0x0010
