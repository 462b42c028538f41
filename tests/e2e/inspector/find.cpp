#include "find.h"

#include <cwctype>

std::wstring window_text(HWND hwnd)
{
    // WM_GETTEXT with a timeout: a hung target must not hang the test.
    wchar_t buf[4096];
    DWORD_PTR len = 0;
    if (!SendMessageTimeoutW(hwnd, WM_GETTEXT, sizeof buf / sizeof buf[0], reinterpret_cast<LPARAM>(buf),
                             SMTO_ABORTIFHUNG, 2000, &len))
        return {};
    return std::wstring(buf, len);
}

std::wstring class_name(HWND hwnd)
{
    wchar_t buf[256];
    int n = GetClassNameW(hwnd, buf, 256);
    return std::wstring(buf, n > 0 ? static_cast<size_t>(n) : 0);
}

std::wstring process_image(DWORD pid)
{
    HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!h)
        return {};
    wchar_t buf[1024];
    DWORD n = 1024;
    std::wstring path;
    if (QueryFullProcessImageNameW(h, 0, buf, &n))
        path.assign(buf, n);
    CloseHandle(h);
    return path;
}

static BOOL CALLBACK collect(HWND hwnd, LPARAM lp)
{
    auto* out = reinterpret_cast<std::vector<TopWindow>*>(lp);
    TopWindow w{};
    w.hwnd = hwnd;
    w.tid = GetWindowThreadProcessId(hwnd, &w.pid);
    w.owner = GetWindow(hwnd, GW_OWNER);
    w.cls = class_name(hwnd);
    w.visible = IsWindowVisible(hwnd) != FALSE;
    out->push_back(w);
    return TRUE;
}

std::vector<TopWindow> top_windows()
{
    std::vector<TopWindow> all;
    EnumWindows(collect, reinterpret_cast<LPARAM>(&all));
    for (auto& w : all) {
        // Texts and paths only for windows of other programs' real windows:
        // asking Wine's hidden helper windows costs time and says nothing.
        if (w.pid == GetCurrentProcessId())
            continue;
        w.title = window_text(w.hwnd);
        w.image = process_image(w.pid);
    }
    return all;
}

static std::wstring lower(std::wstring s)
{
    for (auto& c : s)
        c = static_cast<wchar_t>(std::towlower(c));
    return s;
}

static HWND find_once(const Args& args)
{
    if (args.has(L"hwnd")) {
        HWND h = reinterpret_cast<HWND>(static_cast<INT_PTR>(args.number(L"hwnd")));
        return IsWindow(h) ? h : nullptr;
    }
    const bool by_title = args.has(L"title"), by_pid = args.has(L"pid"), by_exe = args.has(L"exe");
    const std::wstring want_exe = lower(args.text(L"exe"));
    const HWND want_owner = reinterpret_cast<HWND>(static_cast<INT_PTR>(args.number(L"owner")));
    for (const auto& w : top_windows()) {
        if (w.pid == GetCurrentProcessId())
            continue;
        if (w.owner != want_owner)
            continue;
        if (args.has(L"class") && w.cls != args.text(L"class"))
            continue;
        if (by_title && w.title != args.text(L"title"))
            continue;
        if (by_pid && w.pid != static_cast<DWORD>(args.number(L"pid")))
            continue;
        if (by_exe && lower(w.image) != want_exe)
            continue;
        if (!by_title && !by_pid && !by_exe && !args.has(L"owner"))
            continue;
        if (!w.visible && !args.has(L"hidden"))
            continue;
        return w.hwnd;
    }
    return nullptr;
}

HWND find_target(const Args& args, std::wstring& error)
{
    const DWORD deadline = GetTickCount() + static_cast<DWORD>(args.real(L"wait", 0) * 1000);
    for (;;) {
        if (HWND h = find_once(args))
            return h;
        if (static_cast<LONG>(GetTickCount() - deadline) >= 0)
            break;
        Sleep(50);
    }
    error = L"no such window";
    return nullptr;
}
