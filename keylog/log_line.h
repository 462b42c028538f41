#pragma once
// One line of the key input log: the local time to the millisecond and the
// key's virtual-key code as one raw byte, ending in CR LF; 27 bytes with a
// four-digit year.
#include <string>

#include "localtime/local_time.h"

namespace tkr::keylog {

inline constexpr std::size_t kLogLineBytes = 27;

std::string FormatLogLine(const LocalTime& t, unsigned keyCode);

}  // namespace tkr::keylog
