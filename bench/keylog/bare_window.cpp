// The bare window the key-stamp bench holds TKR against: one top-level
// window whose only work is to stamp each WM_KEYDOWN with the same clock
// reading and line as TKR's log, and to hand the lines over as CF_TEXT on
// Alt+C. A plain message loop, no controls, no timer, no sound: whatever it
// shows beyond the press is the platform's own delay.
//
//   keylog_bare_window
#include <windows.h>

#include <cstring>
#include <string>

#include "localtime/local_time_win32.h"
#include "keylog/log_line.h"

namespace {

std::string g_log;

void CopyLog(HWND hwnd)
{
    HGLOBAL block = ::GlobalAlloc(GMEM_MOVEABLE, g_log.size() + 1);
    if (!block)
        return;
    if (char* p = static_cast<char*>(::GlobalLock(block))) {
        std::memcpy(p, g_log.c_str(), g_log.size() + 1);
        ::GlobalUnlock(block);
    }
    if (::OpenClipboard(hwnd)) {
        ::EmptyClipboard();
        if (::SetClipboardData(CF_TEXT, block))
            block = nullptr;
        ::CloseClipboard();
    }
    if (block)
        ::GlobalFree(block);
}

LRESULT CALLBACK WindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp)
{
    switch (msg) {
    case WM_KEYDOWN:
        g_log += tkr::keylog::FormatLogLine(ReadLocalTime(), static_cast<unsigned>(wp));
        return 0;
    case WM_SYSKEYDOWN:
        if (wp == 'C') {
            CopyLog(hwnd);
            return 0;
        }
        break;
    case WM_DESTROY:
        ::PostQuitMessage(0);
        return 0;
    }
    return ::DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int)
{
    WNDCLASSW wc = {};
    wc.lpfnWndProc = WindowProc;
    wc.hInstance = instance;
    wc.hCursor = ::LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));
    wc.hbrBackground = static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH));
    wc.lpszClassName = L"TkrBareKeyWindow";
    ::RegisterClassW(&wc);
    HWND hwnd = ::CreateWindowW(wc.lpszClassName, L"bare key window", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100,
                                100, 320, 120, nullptr, nullptr, instance, nullptr);
    if (!hwnd)
        return 1;
    MSG m;
    while (::GetMessageW(&m, nullptr, 0, 0) > 0) {
        ::TranslateMessage(&m);
        ::DispatchMessageW(&m);
    }
    return 0;
}
