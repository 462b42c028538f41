#pragma once
// Local readings for a caller that reads every millisecond. The platform's
// own local reading (its time-zone conversion and its split into fields) is
// taken once per second of the system clock; the readings in between add
// the bias it showed to the system clock's count and keep that second's
// fields. The milliseconds always come from the system clock itself, so a
// step of the clock shows at once; a change of time zone shows from the next
// second on.
#include "localtime/local_time.h"

#include <cstdint>

// The platform's count of the system clock: 100 ns units since 1601-01-01.
constexpr int64_t kTimeCountPerMs = 10'000;
constexpr int64_t kTimeCountPerSecond = 10'000'000;
constexpr int64_t kTimeCountPerMinute = 60 * kTimeCountPerSecond;

// The count of a reading's fields (wDayOfWeek unused), as if it were UTC.
constexpr int64_t LocalTimeCount(const LocalTime& t)
{
    // Days since 1601-01-01 of the proleptic Gregorian calendar, from
    // years that start in March so that the leap day comes last.
    const int64_t y = static_cast<int64_t>(t.wYear) - (t.wMonth <= 2 ? 1 : 0);
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yearOfEra = y - era * 400;
    const int64_t m = t.wMonth;
    const int64_t dayOfYear = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + t.wDay - 1;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    const int64_t daysFrom1601 = era * 146097 + dayOfEra - 584694;  // 584694: 0000-03-01 to 1601-01-01
    const int64_t seconds = ((daysFrom1601 * 24 + t.wHour) * 60 + t.wMinute) * 60 + t.wSecond;
    return seconds * kTimeCountPerSecond + t.wMilliseconds * kTimeCountPerMs;
}

class LocalTimeCache {
public:
    // systemNow: the system clock's count now. platformReading(before): the
    // platform's local reading, with the system clock's count read right
    // before it in before; asked when systemNow lies in another local
    // second than the last one asked.
    template <class Platform>
    LocalTime Read(int64_t systemNow, Platform&& platformReading)
    {
        const int64_t local = systemNow + m_bias;
        if (m_known && FloorDiv(local, kTimeCountPerSecond) == m_second) {
            LocalTime t = m_fields;
            t.wMilliseconds =
                static_cast<uint16_t>((local - m_second * kTimeCountPerSecond) / kTimeCountPerMs);
            return t;
        }
        int64_t before = 0;
        const LocalTime t = platformReading(before);
        const int64_t count = LocalTimeCount(t);
        // Time-zone biases are whole minutes; the two readings lie
        // microseconds apart.
        m_bias =
            FloorDiv(count - before + kTimeCountPerMinute / 2, kTimeCountPerMinute) * kTimeCountPerMinute;
        m_second = FloorDiv(count, kTimeCountPerSecond);
        m_fields = t;
        m_known = true;
        return t;
    }

private:
    static constexpr int64_t FloorDiv(int64_t a, int64_t b) { return a / b - (a % b < 0 ? 1 : 0); }

    bool m_known = false;
    int64_t m_bias = 0;
    int64_t m_second = 0;
    LocalTime m_fields;
};
