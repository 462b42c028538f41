#pragma once
// The platform's local clock as a LocalTime (SYSTEMTIME field for field),
// through GetLocalTime, which cannot fail. The PC's local time as it is set,
// whatever its time zone: no conversion, no other clock; and the system
// clock's count that GetLocalTime reads.
#include "localtime/local_time.h"

#include <windows.h>

#include <cstdint>

inline LocalTime ReadLocalTime()
{
    SYSTEMTIME st;
    ::GetLocalTime(&st);
    LocalTime t;
    t.wYear = st.wYear;
    t.wMonth = st.wMonth;
    t.wDayOfWeek = st.wDayOfWeek;
    t.wDay = st.wDay;
    t.wHour = st.wHour;
    t.wMinute = st.wMinute;
    t.wSecond = st.wSecond;
    t.wMilliseconds = st.wMilliseconds;
    return t;
}

// The clock GetLocalTime reads, as its count: GetSystemTimeAsFileTime (not
// the precise variant, which runs ahead of it by up to a clock interrupt).
inline int64_t ReadSystemTimeCount()
{
    FILETIME ft;
    ::GetSystemTimeAsFileTime(&ft);
    return static_cast<int64_t>((static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
}
