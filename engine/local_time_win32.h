#pragma once
// The platform's local clock as a LocalTime (SYSTEMTIME field for field),
// through GetLocalTime, which cannot fail. The PC's local time as it is set,
// whatever its time zone: no conversion, no other clock.
#include "engine/local_time.h"

#include <windows.h>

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
