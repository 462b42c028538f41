// Finding windows: every top-level window with its process, and the one a
// command targets (by handle, title, process id or executable path).
#pragma once
#include <windows.h>

#include <string>
#include <vector>

#include "args.h"

struct TopWindow {
    HWND hwnd;
    DWORD pid;
    DWORD tid;
    HWND owner;
    std::wstring title;
    std::wstring cls;
    std::wstring image;  // full path of the process's executable, when known
    bool visible;
};

std::vector<TopWindow> top_windows();
std::wstring window_text(HWND hwnd);
std::wstring class_name(HWND hwnd);
std::wstring process_image(DWORD pid);

// Options: --hwnd H | --title T | --pid P | --exe PATH, narrowed by --class C
// and --owner H (an owned window such as a message box or the About box; by
// default only unowned windows match --title/--pid/--exe). --wait S polls up
// to S seconds. Returns null and sets error when nothing matches.
HWND find_target(const Args& args, std::wstring& error);
