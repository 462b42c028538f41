#pragma once
// A local-time reading, field for field the platform's SYSTEMTIME (all 16-bit
// unsigned, same order), so the portable code can work on readings without
// including <windows.h>. wDayOfWeek is carried but never used.
#include <cstdint>

struct LocalTime {
    uint16_t wYear = 0;
    uint16_t wMonth = 0;
    uint16_t wDayOfWeek = 0;
    uint16_t wDay = 0;
    uint16_t wHour = 0;
    uint16_t wMinute = 0;
    uint16_t wSecond = 0;
    uint16_t wMilliseconds = 0;
};
