// tkr_inspector: reports, as one line of JSON per command, what a user would
// see of a running program's windows, and acts on them as the platform would.
//
//   list [--pid P]                         top-level windows
//   window TARGET [--wait S]               one window: texts, styles, rects,
//                                          dialog units, children, focus,
//                                          system menu, work area
//   texts TARGET                           title, state, children's texts
//                                          and check states (quick, for polling)
//   hitpoint TARGET --code C               a point whose WM_NCHITTEST is C
//   clipboard                              raw CF_TEXT bytes (hex)
//   set-clipboard --hex BYTES              put CF_TEXT on the clipboard
//   hold-clipboard --seconds S             keep the clipboard open
//   send TARGET --msg M [--wparam W] [--lparam L] [--send]
//   edit TARGET [--id N]                   an edit control's text and view
//   output-stats TARGET                    the marker output's counters, read
//                                          in the program (TkrReadOutputStats)
//   now                                    local and UTC time, file times,
//                                          the performance counter, code pages
//   serve                                  read commands from stdin, one a line
//
// TARGET is --hwnd H, --title T, --pid P or --exe PATH (see find.h).
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "args.h"
#include "clipboard.h"
#include "find.h"
#include "json.h"
#include "messages.h"
#include "output_stats.h"
#include "text.h"
#include "window_dump.h"

static void emit(const Json& j) {
    std::fwrite(j.str().data(), 1, j.str().size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

static void error(const std::wstring& what) {
    Json j;
    j.begin_object().field("error", what).end_object();
    emit(j);
}

// Returns false for "quit".
static bool run(const std::vector<std::wstring>& argv) {
    Args args = Args::parse(argv);
    if (args.words.empty()) { error(L"no command"); return true; }
    const std::wstring& cmd = args.words[0];
    Json j;
    if (cmd == L"quit") return false;
    if (cmd == L"list") {
        dump_window_list(j, static_cast<DWORD>(args.number(L"pid")));
    } else if (cmd == L"window") {
        std::wstring why;
        HWND h = find_target(args, why);
        if (!h) { error(why); return true; }
        dump_window(j, h);
    } else if (cmd == L"texts" || cmd == L"hitpoint") {
        std::wstring why;
        HWND h = find_target(args, why);
        if (!h) { error(why); return true; }
        if (cmd == L"texts") dump_texts(j, h);
        else find_hit_point(j, h, static_cast<int>(args.number(L"code")));
    } else if (cmd == L"clipboard") {
        read_clipboard(j, args);
    } else if (cmd == L"set-clipboard") {
        set_clipboard(j, args);
    } else if (cmd == L"hold-clipboard") {
        hold_clipboard(args);
        return true;
    } else if (cmd == L"send") {
        send_message(j, args);
    } else if (cmd == L"edit") {
        read_edit(j, args);
    } else if (cmd == L"output-stats") {
        read_output_stats(j, args);
    } else if (cmd == L"now") {
        local_time(j);
    } else {
        error(L"unknown command: " + cmd);
        return true;
    }
    emit(j);
    return true;
}

static void serve() {
    // One command a line; the answer is one line too, so a test can keep one
    // inspector running instead of paying Wine's start-up for every question.
    std::string line;
    int c;
    for (;;) {
        line.clear();
        while ((c = std::fgetc(stdin)) != EOF && c != '\n') line += static_cast<char>(c);
        if (c == EOF && line.empty()) return;
        if (!run(Args::split_line(utf8_to_wide(line)))) return;
        if (c == EOF) return;
    }
}

int wmain(int argc, wchar_t** argv) {
    std::vector<std::wstring> words(argv + 1, argv + argc);
    if (!words.empty() && words[0] == L"serve") { serve(); return 0; }
    run(words);
    return 0;
}
