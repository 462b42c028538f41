#pragma once
// The platform's local clock as a LocalTime (SYSTEMTIME field for field).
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
