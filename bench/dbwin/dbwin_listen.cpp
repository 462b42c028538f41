// A debug-output listener for the bench, run in the program's Wine prefix
// (or on Windows beside it): it opens the DBWIN buffer as a debug-output
// viewer does and writes every line it receives to stdout, stamped.
//   dbwin_listen.exe [--seconds S]     (default 10)
// Output: "# open NS" once the buffer is open (or "# taken" when another
// listener holds it, exit 1), then one "NS<TAB>PID<TAB>TEXT" per line, NS the
// system clock in nanoseconds since 1970, TEXT without its line end; "# end
// NS LINES" last.
#include "bench/dbwin/dbwin_listener.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

long long NowNs()
{
    FILETIME ft;
    ::GetSystemTimePreciseAsFileTime(&ft);
    const long long count =
        static_cast<long long>((static_cast<unsigned long long>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
    return (count - 116'444'736'000'000'000LL) * 100;
}

}  // namespace

int main(int argc, char** argv)
{
    int seconds = 10;
    for (int i = 1; i + 1 < argc; i += 2)
        if (std::strcmp(argv[i], "--seconds") == 0)
            seconds = std::atoi(argv[i + 1]);

    DebugOutputListener listener;
    if (!listener.Open()) {
        std::printf("# taken\n");
        return 1;
    }
    std::printf("# open %lld\n", NowNs());
    std::fflush(stdout);
    const ULONGLONG end = ::GetTickCount64() + static_cast<ULONGLONG>(seconds) * 1000;
    long lines = 0;
    DWORD pid = 0;
    std::string text;
    while (::GetTickCount64() < end) {
        if (!listener.Next(50, pid, text))
            continue;
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        std::printf("%lld\t%lu\t%s\n", NowNs(), static_cast<unsigned long>(pid), text.c_str());
        ++lines;
    }
    std::printf("# end %lld %ld\n", NowNs(), lines);
    return 0;
}
