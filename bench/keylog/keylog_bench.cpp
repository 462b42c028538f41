// Time to handle one logged key on a real log control, with 1,000, 10,000 and
// 100,000 lines already in the log: the append used by the dialog against
// setting the whole text again, counting the lines and scrolling by them.
//
//   keylog_bench [--hidden] [--keys N]
//
// N, the keys timed per log size for the append, is a whole number from 1 to
// 100,000 (default 300); anything else is refused before a window opens.
// The window is shown (under Wine: on the X display) unless --hidden. Paint
// messages are handled between keys and not counted, as the dialog's own
// message loop handles them once no key is waiting.
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "localtime/local_time_win32.h"
#include "keylog/keylog_win32.h"
#include "keylog/log_line.h"

namespace {

double NowMs()
{
    static LARGE_INTEGER freq = [] {
        LARGE_INTEGER f;
        ::QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER c;
    ::QueryPerformanceCounter(&c);
    return static_cast<double>(c.QuadPart) * 1000.0 / static_cast<double>(freq.QuadPart);
}

void Pump()
{
    MSG msg;
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
        ::DispatchMessageW(&msg);
}

unsigned KeyFor(unsigned i)
{
    static const unsigned keys[] = {'A', 'S', 'D', 0x0D, 'F', 0x20, 0x90, 'J', 'K', 'L'};
    return keys[i % (sizeof keys / sizeof keys[0])];
}

struct Stats {
    double median, p10, p90, min, max;
    size_t n;
};

Stats Summarise(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    auto at = [&](double q) { return v[static_cast<size_t>(q * static_cast<double>(v.size() - 1) + 0.5)]; };
    return {at(0.5), at(0.1), at(0.9), v.front(), v.back(), v.size()};
}

struct Bench {
    HWND top = nullptr;
    HWND edit = nullptr;

    explicit Bench(bool visible)
    {
        top =
            ::CreateWindowExW(0, L"STATIC", L"keylog bench", WS_OVERLAPPEDWINDOW | (visible ? WS_VISIBLE : 0),
                              0, 0, 420, 300, nullptr, nullptr, nullptr, nullptr);
        // The main dialog's log control: 143 x 58 dialog units at 9 points.
        edit = ::CreateWindowExW(0, L"EDIT", L"",
                                 WS_CHILD | WS_VISIBLE | WS_BORDER | WS_VSCROLL | WS_TABSTOP | ES_MULTILINE |
                                     ES_AUTOVSCROLL | ES_AUTOHSCROLL | ES_READONLY,
                                 10, 10, 215, 95, top, nullptr, nullptr, nullptr);
        HFONT font =
            ::CreateFontW(-12, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, L"IPAPGothic");
        ::SendMessageW(edit, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
        PrepareKeyLogControl(edit);
        Pump();
    }
    ~Bench() { ::DestroyWindow(top); }

    // A log of `lines` lines, shown in the control and scrolled to its end.
    std::string Fill(size_t lines)
    {
        std::string log;
        log.reserve((lines + 4096) * tkr::keylog::kLogLineBytes);
        LocalTime t = ReadLocalTime();
        for (size_t i = 0; i < lines; ++i)
            log += tkr::keylog::FormatLogLine(t, KeyFor(static_cast<unsigned>(i)));
        ::SetWindowTextA(edit, log.c_str());
        ::SendMessageW(edit, EM_LINESCROLL, 0, ::SendMessageW(edit, EM_GETLINECOUNT, 0, 0));
        Pump();
        return log;
    }

    // What the dialog does per key: its own time reading, the line, the held
    // log grown by it, the line appended to the control.
    std::vector<double> Append(std::string& log, int keys)
    {
        std::vector<double> ms;
        for (int i = 0; i < keys; ++i) {
            double t0 = NowMs();
            const std::string line =
                tkr::keylog::FormatLogLine(ReadLocalTime(), KeyFor(static_cast<unsigned>(i)));
            log += line;
            AppendKeyLogText(edit, line.c_str());
            ms.push_back(NowMs() - t0);
            Pump();
        }
        return ms;
    }

    // The whole-text refresh: a new copy of the log with the line, set as the
    // control's text, the lines counted and scrolled by.
    std::vector<double> Refresh(std::string& log, int keys)
    {
        std::vector<double> ms;
        for (int i = 0; i < keys; ++i) {
            double t0 = NowMs();
            const std::string line =
                tkr::keylog::FormatLogLine(ReadLocalTime(), KeyFor(static_cast<unsigned>(i)));
            std::string grown = log + line;
            log.swap(grown);
            ::SetWindowTextA(edit, log.c_str());
            LRESULT count = ::SendMessageW(edit, EM_GETLINECOUNT, 0, 0);
            ::SendMessageW(edit, EM_LINESCROLL, 0, count);
            ms.push_back(NowMs() - t0);
            Pump();
        }
        return ms;
    }
};

// The control must hold exactly the log after the run, or the figures mean nothing.
bool ControlHolds(HWND edit, const std::string& log)
{
    int n = ::GetWindowTextLengthA(edit);
    std::string text(static_cast<size_t>(n) + 1, '\0');
    n = ::GetWindowTextA(edit, text.data(), n + 1);
    text.resize(static_cast<size_t>(n));
    return text == log;
}

void Print(const char* what, size_t lines, const Stats& s)
{
    std::printf("%-8s %7zu lines  n=%4zu  median %9.3f ms  p10 %9.3f  p90 %9.3f  min %9.3f  max %9.3f\n",
                what, lines, s.n, s.median, s.p10, s.p90, s.min, s.max);
}

constexpr long kMaxKeys = 100000;

int Usage(const char* why)
{
    std::fprintf(stderr, "keylog_bench: %s\nusage: keylog_bench [--hidden] [--keys N]  (N: 1 to %ld)\n", why,
                 kMaxKeys);
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    bool visible = true;
    int keys = 300;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--hidden") == 0) {
            visible = false;
        } else if (std::strcmp(argv[i], "--keys") == 0) {
            if (i + 1 >= argc)
                return Usage("--keys needs a number");
            // Every figure is a median over these keys: none would index an
            // empty list.
            const char* text = argv[++i];
            char* end = nullptr;
            errno = 0;
            const long n = std::strtol(text, &end, 10);
            if (end == text || *end != '\0' || errno == ERANGE || n < 1 || n > kMaxKeys) {
                const std::string why = std::string("--keys ") + text + ": not a whole number from 1 to " +
                                        std::to_string(kMaxKeys);
                return Usage(why.c_str());
            }
            keys = static_cast<int>(n);
        } else {
            return Usage((std::string("unknown argument ") + argv[i]).c_str());
        }
    }
    std::printf("keylog bench: %s window, %d keys per size for the append\n", visible ? "shown" : "hidden",
                keys);

    const size_t sizes[] = {1000, 10000, 100000};
    // The whole-text refresh costs seconds per key on a long log: fewer keys.
    const int refreshKeys[] = {std::max(keys / 5, 5), std::max(keys / 20, 5), 5};
    bool ok = true;
    std::vector<Stats> append, refresh;
    for (size_t k = 0; k < 3; ++k) {
        Bench b(visible);
        std::string log = b.Fill(sizes[k]);
        append.push_back(Summarise(b.Append(log, keys)));
        ok = ControlHolds(b.edit, log) && ok;
        Print("append", sizes[k], append.back());

        Bench r(visible);
        std::string log2 = r.Fill(sizes[k]);
        refresh.push_back(Summarise(r.Refresh(log2, refreshKeys[k])));
        ok = ControlHolds(r.edit, log2) && ok;
        Print("refresh", sizes[k], refresh.back());
        std::fflush(stdout);
    }
    std::printf("\nmedian ms per key     append    refresh   refresh/append\n");
    for (size_t k = 0; k < 3; ++k)
        std::printf("%7zu lines     %9.3f  %9.3f  %9.1f\n", sizes[k], append[k].median, refresh[k].median,
                    refresh[k].median / append[k].median);
    std::printf("append growth 1,000 -> 100,000 lines: x%.2f\n", append[2].median / append[0].median);
    std::printf("control text equals the held log: %s\n", ok ? "yes" : "NO");
    return ok ? 0 : 1;
}
