/*
 * Describes windows as JSON, with their geometry, styles, texts, children, icons, font, focus and
 * system menu, and finds a point that hit-tests to a given code. dump_window gathers what can be
 * asked from outside with plain Win32 calls and runs the probe once for the rest; its helpers take
 * that block, or a part of it, as a pointer that is null when the probe failed. The base units and
 * the focused window must be known before dump_children runs. dump_window_list and dump_texts do
 * without the probe. Messages sent from here go through send, whose timeout keeps a hung window
 * from holding the inspector.
 */
#include "window_dump.h"

#include <string>

#include "find.h"
#include "probe.h"
#include "text.h"

void dump_rect(Json& j, const RECT& r)
{
    j.begin_object()
        .field("left", r.left)
        .field("top", r.top)
        .field("right", r.right)
        .field("bottom", r.bottom)
        .field("width", r.right - r.left)
        .field("height", r.bottom - r.top)
        .end_object();
}

// Gives 0 when the window does not answer within 2 seconds, the same as a real 0: callers then see
// no icon, an unchecked button or no hit.
static LRESULT send(HWND h, UINT msg, WPARAM w = 0, LPARAM l = 0)
{
    DWORD_PTR result = 0;
    if (!SendMessageTimeoutW(h, msg, w, l, SMTO_ABORTIFHUNG, 2000, &result))
        return 0;
    return static_cast<LRESULT>(result);
}

static long long handle_value(const void* h)
{
    return static_cast<long long>(reinterpret_cast<INT_PTR>(h));
}

// Dialog base units: MapDialogRect of a 4 x 8 rectangle gives the pixels of
// 4 horizontal and 8 vertical dialog units. Wine answers it only inside the
// dialog's own process, so the probe asks there.
struct BaseUnits {
    // Divisors in dump_children, so usable only while known is true.
    int x = 0, y = 0;
    bool known = false;
};

static void dump_font(Json& j, const ProbeBlock* p)
{
    j.key("font");
    if (!p || !p->have_font) {
        j.null();
        return;
    }
    const LOGFONTW& lf = p->font;
    j.begin_object()
        .field("face", std::wstring(lf.lfFaceName))
        .field("height", lf.lfHeight)
        .field("weight", lf.lfWeight)
        .field("italic", lf.lfItalic != 0)
        .field("charset", lf.lfCharSet)
        .end_object();
}

static void dump_icon(Json& j, const char* name, HICON handle, const ProbeIcon* inside)
{
    j.key(name);
    // Null needs both sources to say no: the handle asked for from outside and the probe's answer
    // from inside the process.
    if (!handle && !(inside && inside->present)) {
        j.null();
        return;
    }
    j.begin_object().field("handle", handle_value(handle));
    // Width stays 0 when GetIconInfo failed there, and the size fields are then left out.
    if (inside && inside->width)
        j.field("width", inside->width).field("height", inside->height).field("bits", inside->bits);
    j.end_object();
}

static bool is_check_button(HWND h)
{
    if (class_name(h) != L"Button")
        return false;
    // Button types are numbers, not flags: BS_CHECKBOX is 2 and BS_AUTOCHECKBOX is 3, so the type
    // is masked out and compared whole.
    LONG type = GetWindowLongW(h, GWL_STYLE) & BS_TYPEMASK;
    return type == BS_CHECKBOX || type == BS_AUTOCHECKBOX || type == BS_3STATE || type == BS_AUTO3STATE ||
           type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON;
}

// Walks the direct children only. focus may be null, and then no child is marked as focused.
static void dump_children(Json& j, HWND hwnd, const BaseUnits& bu, HWND focus)
{
    POINT origin{0, 0};
    ClientToScreen(hwnd, &origin);
    j.key("children").begin_array();
    // Z order is the dialog template's order, which is also the Tab order.
    for (HWND c = GetWindow(hwnd, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
        RECT r{};
        GetWindowRect(c, &r);
        // Screen to parent client coordinates: with the client origin at 100,130 a child at
        // 110,156 lands on 10,26. The size is unchanged.
        RECT rel{r.left - origin.x, r.top - origin.y, r.right - origin.x, r.bottom - origin.y};
        j.begin_object()
            .field("hwnd", handle_value(c))
            .field("id", static_cast<int>(GetWindowLongPtrW(c, GWLP_ID)))
            .field("class", class_name(c))
            .field("text", window_text(c))
            .field("style", static_cast<unsigned long>(GetWindowLongW(c, GWL_STYLE)))
            .field("exstyle", static_cast<unsigned long>(GetWindowLongW(c, GWL_EXSTYLE)));
        j.key("rect");
        dump_rect(j, r);
        j.key("client_rect");
        dump_rect(j, rel);
        j.key("dlu");
        if (bu.known) {
            // MulDiv rounds to the nearest unit. With base units of 6 and 13 pixels, left 42 gives
            // 42 * 4 / 6 = 28 and top 26 gives 26 * 8 / 13 = 16.
            j.begin_object()
                .field("x", MulDiv(rel.left, 4, bu.x))
                .field("y", MulDiv(rel.top, 8, bu.y))
                .field("cx", MulDiv(rel.right - rel.left, 4, bu.x))
                .field("cy", MulDiv(rel.bottom - rel.top, 8, bu.y))
                .end_object();
        } else {
            j.null();
        }
        j.key("check");
        if (is_check_button(c))
            j.value(static_cast<int>(send(c, BM_GETCHECK)));
        else
            j.null();
        j.field("visible", IsWindowVisible(c) != FALSE)
            .field("enabled", IsWindowEnabled(c) != FALSE)
            .field("focused", c == focus);
        j.end_object();
    }
    j.end_array();
}

// Asks by thread id, as GetFocus would answer for the inspector's own thread only. focus is reset
// first, so the caller gets null when no window of that thread has it.
static void dump_focus(Json& j, DWORD tid, HWND& focus)
{
    GUITHREADINFO gti{};
    gti.cbSize = sizeof gti;
    focus = nullptr;
    j.key("focus");
    if (!GetGUIThreadInfo(tid, &gti) || !gti.hwndFocus) {
        j.null();
        return;
    }
    focus = gti.hwndFocus;
    j.begin_object()
        .field("hwnd", handle_value(focus))
        .field("id", static_cast<int>(GetWindowLongPtrW(focus, GWLP_ID)))
        .field("class", class_name(focus))
        .field("active", handle_value(gti.hwndActive))
        .end_object();
}

static void dump_system_menu(Json& j, const ProbeBlock* p)
{
    j.key("sysmenu");
    if (!p) {
        j.null();
        return;
    }
    // The probe ran and found no menu, which is told apart from the null above for a probe that
    // did not run.
    if (p->menu_count < 0) {
        j.begin_object().field("error", "no system menu").end_object();
        return;
    }
    j.begin_object().key("items").begin_array();
    // menu_count can be above 32, but the probe stores no more than the first 32 items.
    for (int i = 0; i < p->menu_count && i < 32; ++i) {
        const ProbeMenuItem& m = p->menu[i];
        j.begin_object()
            .field("id", static_cast<unsigned long>(m.id))
            .field("separator", (m.type & MFT_SEPARATOR) != 0)
            .field("text", std::wstring(m.text))
            .field("state", static_cast<unsigned long>(m.state))
            .end_object();
    }
    j.end_array().end_object();
}

void dump_window(Json& j, HWND hwnd)
{
    DWORD pid = 0;
    DWORD tid = GetWindowThreadProcessId(hwnd, &pid);
    RECT wr{}, cr{};
    GetWindowRect(hwnd, &wr);
    GetClientRect(hwnd, &cr);
    POINT origin{0, 0};
    ClientToScreen(hwnd, &origin);
    // The client rectangle starts at 0,0, so adding the origin to its right and bottom gives the
    // screen position.
    RECT client{origin.x, origin.y, origin.x + cr.right, origin.y + cr.bottom};

    j.begin_object()
        .field("hwnd", handle_value(hwnd))
        .field("pid", pid)
        .field("tid", tid)
        .field("image", process_image(pid))
        .field("class", class_name(hwnd))
        .field("text", window_text(hwnd))
        .field("style", static_cast<unsigned long>(GetWindowLongW(hwnd, GWL_STYLE)))
        .field("exstyle", static_cast<unsigned long>(GetWindowLongW(hwnd, GWL_EXSTYLE)))
        .field("owner", handle_value(GetWindow(hwnd, GW_OWNER)));
    j.key("rect");
    dump_rect(j, wr);
    j.key("client");
    dump_rect(j, client);
    j.field("iconic", IsIconic(hwnd) != FALSE)
        .field("zoomed", IsZoomed(hwnd) != FALSE)
        .field("visible", IsWindowVisible(hwnd) != FALSE)
        .field("enabled", IsWindowEnabled(hwnd) != FALSE)
        .field("foreground", GetForegroundWindow() == hwnd)
        .field("xwindow",
               static_cast<long long>(reinterpret_cast<INT_PTR>(GetPropW(hwnd, L"__wine_x11_whole_window"))));

    ProbeBlock block{};
    // inside points at block, so block has to live until the last helper has used it.
    const ProbeBlock* inside = probe_window(hwnd, block) ? &block : nullptr;
    j.field("probed", inside != nullptr);

    j.key("icons").begin_object();
    dump_icon(j, "big", reinterpret_cast<HICON>(send(hwnd, WM_GETICON, ICON_BIG)),
              inside ? &inside->icon_big : nullptr);
    dump_icon(j, "small", reinterpret_cast<HICON>(send(hwnd, WM_GETICON, ICON_SMALL)),
              inside ? &inside->icon_small : nullptr);
    j.end_object();

    dump_font(j, inside);
    BaseUnits bu;
    if (inside && inside->have_base) {
        bu.x = inside->base_x;
        bu.y = inside->base_y;
        bu.known = true;
    }
    j.key("base_units");
    if (bu.known)
        j.begin_object().field("x", bu.x).field("y", bu.y).end_object();
    else
        j.null();

    HWND focus = nullptr;
    dump_focus(j, tid, focus);
    dump_children(j, hwnd, bu, focus);
    dump_system_menu(j, inside);

    // This is the primary monitor's work area, whichever monitor the window is on.
    RECT work{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    j.key("workarea");
    dump_rect(j, work);
    j.end_object();
}

void dump_window_list(Json& j, DWORD only_pid)
{
    j.begin_object().key("windows").begin_array();
    for (const auto& w : top_windows()) {
        if (w.pid == GetCurrentProcessId())
            continue;
        // An only_pid of 0 stands for no filter.
        if (only_pid && w.pid != only_pid)
            continue;
        j.begin_object()
            .field("hwnd", handle_value(w.hwnd))
            .field("pid", w.pid)
            .field("tid", w.tid)
            .field("owner", handle_value(w.owner))
            .field("class", w.cls)
            .field("text", w.title)
            .field("visible", w.visible)
            .field("image", w.image)
            .end_object();
    }
    j.end_array().end_object();
}

// Leaves out the probe and the geometry, so no hook is set in the program for it.
void dump_texts(Json& j, HWND hwnd)
{
    j.begin_object()
        .field("hwnd", handle_value(hwnd))
        .field("text", window_text(hwnd))
        .field("iconic", IsIconic(hwnd) != FALSE)
        .field("visible", IsWindowVisible(hwnd) != FALSE)
        .field("enabled", IsWindowEnabled(hwnd) != FALSE)
        .field("foreground", GetForegroundWindow() == hwnd);
    j.key("children").begin_array();
    for (HWND c = GetWindow(hwnd, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
        j.begin_object()
            .field("id", static_cast<int>(GetWindowLongPtrW(c, GWLP_ID)))
            .field("text", window_text(c));
        j.key("check");
        if (is_check_button(c))
            j.value(static_cast<int>(send(c, BM_GETCHECK)));
        else
            j.null();
        j.end_object();
    }
    j.end_array().end_object();
}

// Finds a screen point where the window answers WM_NCHITTEST with code, such as HTCLOSE, and
// writes it as x and y.
void find_hit_point(Json& j, HWND hwnd, int code)
{
    RECT r{};
    GetWindowRect(hwnd, &r);
    auto hit = [hwnd](int x, int y) {
        return static_cast<int>(send(hwnd, WM_NCHITTEST, 0, MAKELPARAM(x, y)));
    };
    // Caption buttons sit in the top band; scan it right to left, then take
    // the middle of the run of points that answer code on that row.
    for (int y = r.top + 1; y < r.top + 48 && y < r.bottom; y += 2) {
        // Rows and columns are scanned 2 pixels apart, which costs fewer messages; the walks below
        // go pixel by pixel. With r.top at 100 the rows are 101, 103 and so on up to 147.
        for (int x = r.right - 1; x >= r.left; x -= 2) {
            if (hit(x, y) != code)
                continue;
            int left = x, right = x;
            while (left - 1 >= r.left && hit(left - 1, y) == code)
                --left;
            int top = y, bottom = y;
            const int mid = (left + right) / 2;
            while (top - 1 >= r.top && hit(mid, top - 1) == code)
                --top;
            // r.bottom is one past the last row, hence the strict test, while r.top is itself a
            // row.
            while (bottom + 1 < r.bottom && hit(mid, bottom + 1) == code)
                ++bottom;
            // For a button on rows 104 to 123 with r.top at 100, row 105 hits first, top walks to
            // 104 and bottom to 123, and y is 113.
            j.begin_object().field("x", mid).field("y", (top + bottom) / 2).end_object();
            return;
        }
    }
    j.begin_object().field("error", "no such point").end_object();
}
