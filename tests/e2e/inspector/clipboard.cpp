#include "clipboard.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "text.h"

// Another program may have the clipboard open for a moment; retry briefly.
static bool open_clipboard(double wait_seconds)
{
    const DWORD deadline = GetTickCount() + static_cast<DWORD>(wait_seconds * 1000);
    for (;;) {
        if (OpenClipboard(nullptr))
            return true;
        if (static_cast<LONG>(GetTickCount() - deadline) >= 0)
            return false;
        Sleep(20);
    }
}

void read_clipboard(Json& j, const Args& args)
{
    j.begin_object();
    if (!open_clipboard(args.real(L"wait", 1.0))) {
        j.field("open", false).field("last_error", GetLastError()).end_object();
        return;
    }
    j.field("open", true).key("formats").begin_array();
    for (UINT f = EnumClipboardFormats(0); f; f = EnumClipboardFormats(f))
        j.value(f);
    j.end_array();
    j.key("text");
    HANDLE h = GetClipboardData(CF_TEXT);
    const char* p = h ? static_cast<const char*>(GlobalLock(h)) : nullptr;
    if (!p) {
        j.null();
    } else {
        const size_t block = GlobalSize(h);
        const void* nul = std::memchr(p, 0, block);
        const size_t len = nul ? static_cast<size_t>(static_cast<const char*>(nul) - p) : block;
        j.begin_object()
            .field("hex", hex_of(p, len).c_str())
            .field("length", static_cast<unsigned long long>(len))
            .field("terminated", nul != nullptr)
            .field("block_size", static_cast<unsigned long long>(block))
            .end_object();
        GlobalUnlock(h);
    }
    CloseClipboard();
    j.end_object();
}

static std::string bytes_of_hex(const std::wstring& hex)
{
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(std::wstring(hex.substr(i, 2)), nullptr, 16));
    return out;
}

void set_clipboard(Json& j, const Args& args)
{
    // --hex: the CF_TEXT bytes (a terminating zero is added).
    const std::string bytes = bytes_of_hex(args.text(L"hex"));
    j.begin_object();
    if (!open_clipboard(args.real(L"wait", 1.0))) {
        j.field("ok", false).end_object();
        return;
    }
    EmptyClipboard();
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes.size() + 1);
    char* p = static_cast<char*>(GlobalLock(block));
    std::memcpy(p, bytes.data(), bytes.size());
    p[bytes.size()] = 0;
    GlobalUnlock(block);
    const bool ok = SetClipboardData(CF_TEXT, block) != nullptr;
    if (!ok)
        GlobalFree(block);
    CloseClipboard();
    j.field("ok", ok).end_object();
}

void hold_clipboard(const Args& args)
{
    // Announce the hold on stdout only once it is real, so the test can act
    // while it lasts.
    const bool held = open_clipboard(args.real(L"wait", 1.0));
    std::printf("{\"held\":%s}\n", held ? "true" : "false");
    std::fflush(stdout);
    if (!held)
        return;
    Sleep(static_cast<DWORD>(args.real(L"seconds", 5) * 1000));
    CloseClipboard();
    std::printf("{\"released\":true}\n");
    std::fflush(stdout);
}
