#include "messages.h"

#include <windows.h>

#include <string>

#include "find.h"
#include "probe.h"
#include "text.h"

void send_message(Json& j, const Args& args)
{
    std::wstring error;
    HWND h = find_target(args, error);
    j.begin_object();
    if (!h) {
        j.field("error", error).end_object();
        return;
    }
    const UINT msg = static_cast<UINT>(args.number(L"msg"));
    const WPARAM w = static_cast<WPARAM>(args.number(L"wparam"));
    const LPARAM l = static_cast<LPARAM>(args.number(L"lparam"));
    if (args.has(L"send")) {
        // Waits for the handler; a command that opens a modal box would hold
        // the inspector until the box closes, which is why posting is the default.
        DWORD_PTR result = 0;
        const bool ok = SendMessageTimeoutW(h, msg, w, l, SMTO_ABORTIFHUNG,
                                            static_cast<UINT>(args.number(L"timeout", 5000)), &result) != 0;
        j.field("ok", ok).field("result", static_cast<long long>(result));
    } else {
        j.field("ok", PostMessageW(h, msg, w, l) != FALSE);
    }
    j.end_object();
}

static LRESULT send_a(HWND h, UINT msg, WPARAM w = 0, LPARAM l = 0)
{
    DWORD_PTR result = 0;
    if (!SendMessageTimeoutA(h, msg, w, l, SMTO_ABORTIFHUNG, 5000, &result))
        return -1;
    return static_cast<LRESULT>(result);
}

void read_edit(Json& j, const Args& args)
{
    std::wstring error;
    HWND h = find_target(args, error);
    j.begin_object();
    if (h && args.has(L"id"))
        h = GetDlgItem(h, static_cast<int>(args.number(L"id")));
    if (!h) {
        j.field("error", error.empty() ? std::wstring(L"no such control") : error).end_object();
        return;
    }
    // The A form of WM_GETTEXT: the control's text as bytes of the ANSI code
    // page, which is how the log is held.
    const LRESULT len = send_a(h, WM_GETTEXTLENGTH);
    std::string text(static_cast<size_t>(len > 0 ? len : 0) + 1, '\0');
    const LRESULT got = send_a(h, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()));
    text.resize(got > 0 ? static_cast<size_t>(got) : 0);
    const LRESULT lines = send_a(h, EM_GETLINECOUNT);
    const LRESULT last_start = send_a(h, EM_LINEINDEX, static_cast<WPARAM>(lines > 0 ? lines - 1 : 0));
    const LRESULT last_pos = send_a(h, EM_POSFROMCHAR, static_cast<WPARAM>(last_start));
    const LRESULT sel = send_a(h, EM_GETSEL);
    RECT cr{};
    GetClientRect(h, &cr);
    // The line height is the font's, known inside the program only; from it,
    // how many lines the view shows.
    ProbeBlock inside{};
    const long long line_height = probe_window(h, inside) ? inside.text_height : 0;
    j.field("hex", hex_of(text.data(), text.size()).c_str())
        .field("length", static_cast<long long>(text.size()))
        .field("first_visible_line", static_cast<long long>(send_a(h, EM_GETFIRSTVISIBLELINE)))
        .field("line_count", static_cast<long long>(lines))
        // Client y of the last line's first character (negative or beyond the
        // client height when scrolled out of view; -1 also for an empty last
        // line, which has no character).
        .field("last_line_y",
               last_pos == -1 ? -1LL : static_cast<long long>(static_cast<short>(HIWORD(last_pos))))
        .field("client_height", cr.bottom)
        .field("line_height", line_height)
        .field("visible_lines", line_height > 0 ? cr.bottom / line_height : 0LL)
        .field("sel_start", static_cast<long long>(LOWORD(sel)))
        .field("sel_end", static_cast<long long>(HIWORD(sel)))
        .end_object();
}

void local_time(Json& j)
{
    SYSTEMTIME lt{}, ut{};
    GetLocalTime(&lt);
    GetSystemTime(&ut);
    auto put = [&j](const char* name, const SYSTEMTIME& t) {
        j.key(name)
            .begin_object()
            .field("year", t.wYear)
            .field("month", t.wMonth)
            .field("day", t.wDay)
            .field("hour", t.wHour)
            .field("minute", t.wMinute)
            .field("second", t.wSecond)
            .field("ms", t.wMilliseconds)
            .end_object();
    };
    // The raw clocks too, read back to back: the bench checks that a faked
    // system clock moves the file times and leaves the counter alone.
    FILETIME ft{}, precise{};
    GetSystemTimeAsFileTime(&ft);
    GetSystemTimePreciseAsFileTime(&precise);
    LARGE_INTEGER qpc{}, qpf{};
    QueryPerformanceCounter(&qpc);
    QueryPerformanceFrequency(&qpf);
    auto ticks = [](const FILETIME& f) {
        return static_cast<long long>((static_cast<unsigned long long>(f.dwHighDateTime) << 32) |
                                      f.dwLowDateTime);
    };
    j.begin_object();
    put("local", lt);
    put("utc", ut);
    j.field("filetime", ticks(ft))
        .field("precise_filetime", ticks(precise))
        .field("qpc", static_cast<long long>(qpc.QuadPart))
        .field("qpf", static_cast<long long>(qpf.QuadPart));
    j.field("acp", GetACP()).field("oemcp", GetOEMCP());
    j.end_object();
}
