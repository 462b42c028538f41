#pragma once
// The one line a run writes to the debug-output channel when it goes
// without a close route: a main window that could not be made, or a session
// end. Beside the tick's lines, it is the only sign of why a start ended
// without a window (a debugger or DebugView shows it; Wine with
// WINEDEBUG=+debugstr).
#include <windows.h>

#include <cstdio>

inline void TraceStartStop(const char* format, unsigned long value)
{
    char line[160];
    std::snprintf(line, sizeof line, format, value);
    ::OutputDebugStringA(line);
}
