#include "keylog/log_line.h"

#include <cstdio>

namespace tkr::keylog {

std::string FormatLogLine(const LocalTime& t, unsigned keyCode)
{
    // Room for every 16-bit field at full width, so no reading can overflow.
    char buf[64];
    int n =
        std::snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d.%03d %c\r\n", t.wYear, t.wMonth, t.wDay,
                      t.wHour, t.wMinute, t.wSecond, t.wMilliseconds, static_cast<int>(keyCode & 0xFFu));
    return std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
}

}  // namespace tkr::keylog
