// The system's save dialog run through CFileDialog, answered by a timer on
// this thread as a user would answer it.
#include "script_dlg.h"

#include "framework/afxdlgs.h"

#include <gtest/gtest.h>

namespace {

struct SaveDialogSeen {
    HWND expectedOwner = nullptr;
    std::wstring typedName;
    bool found = false;
    HWND owner = nullptr;
    BOOL ownerEnabled = TRUE;
    std::wstring firstFilter;
    std::wstring initialName;
} g_seen;

BOOL CALLBACK FindSaveDialog(HWND hWnd, LPARAM lParam)
{
    wchar_t cls[16] = {};
    ::GetClassNameW(hWnd, cls, 16);
    if (std::wstring(cls) == L"#32770" && ::IsWindowVisible(hWnd) &&
        ::GetWindow(hWnd, GW_OWNER) == g_seen.expectedOwner) {
        *reinterpret_cast<HWND*>(lParam) = hWnd;
        return FALSE;
    }
    return TRUE;
}

void CALLBACK AnswerSaveDialog(HWND, UINT, UINT_PTR id, DWORD)
{
    HWND box = nullptr;
    ::EnumThreadWindows(::GetCurrentThreadId(), &FindSaveDialog, reinterpret_cast<LPARAM>(&box));
    if (!box)
        return;
    ::KillTimer(nullptr, id);
    g_seen.found = true;
    g_seen.owner = ::GetWindow(box, GW_OWNER);
    g_seen.ownerEnabled = ::IsWindowEnabled(g_seen.owner);
    wchar_t text[MAX_PATH] = {};
    ::SendDlgItemMessageW(box, cmb1, CB_GETLBTEXT, 0, reinterpret_cast<LPARAM>(text));
    g_seen.firstFilter = text;
    ::GetDlgItemTextW(box, cmb13, text, MAX_PATH);
    g_seen.initialName = text;
    ::SetDlgItemTextW(box, cmb13, g_seen.typedName.c_str());
    ::PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
}

TEST(FileDialog, SaveDialogOwnedByTheMainWindowAddsTheDefaultExtension)
{
    wchar_t temp[MAX_PATH];
    ::GetTempPathW(MAX_PATH, temp);
    const std::wstring base = std::wstring(temp) + L"tkr_fw_saved";
    ::DeleteFileW((base + L".txt").c_str());

    ScriptDlg dlg;
    g_app.m_pMainWnd = &dlg;
    INT_PTR result = 0;
    std::wstring path;
    dlg.onShown = [&](ScriptDlg& d) {
        g_seen = {};
        g_seen.expectedOwner = d.m_hWnd;
        g_seen.typedName = base;  // typed without an extension
        ::SetTimer(nullptr, 0, 100, &AnswerSaveDialog);
        CFileDialog fileDlg(FALSE, L"txt", L"taplog.txt", OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT,
                            L"ﾃｷｽﾄﾌｧｲﾙ(*.txt)|*.txt|", nullptr);
        result = fileDlg.DoModal();
        path = fileDlg.GetPathName();
        d.EndDialog(IDCANCEL);
    };
    dlg.DoModal();
    g_app.m_pMainWnd = nullptr;

    ASSERT_TRUE(g_seen.found) << "no save dialog appeared";
    EXPECT_EQ(g_seen.owner, g_seen.expectedOwner);
    EXPECT_FALSE(g_seen.ownerEnabled);
    EXPECT_EQ(g_seen.firstFilter, L"ﾃｷｽﾄﾌｧｲﾙ(*.txt)");
    EXPECT_EQ(g_seen.initialName, L"taplog.txt");
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(path, base + L".txt");
}

}  // namespace
