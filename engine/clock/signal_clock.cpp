#include "engine/clock/signal_clock.h"

#include <cstdio>

std::string FormatTitle(const LocalTime& t, bool minimised)
{
    if (!minimised)
        return "TKR";
    char text[24];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", t.wHour, t.wMinute, t.wSecond);
    return text;
}

TickText FormatClockText(const LocalTime& t)
{
    TickText out;
    std::snprintf(out.chars, sizeof out.chars, "%04d/%02d/%02d %02d:%02d:%02d JST", t.wYear, t.wMonth, t.wDay,
                  t.wHour, t.wMinute, t.wSecond);
    return out;
}

TickText FormatTraceLine(unsigned wmsec, unsigned prevMsec)
{
    TickText out;
    std::snprintf(out.chars, sizeof out.chars, "wmsec = %d, m_wPrevMsec = %d. return.\n",
                  static_cast<int>(wmsec), static_cast<int>(prevMsec));
    return out;
}

void SignalTick(TickPlatform& platform, uint16_t& prevMsec)
{
    const LocalTime now = platform.ReadClock();
    platform.PublishNow(now);
    const uint16_t wmsec = now.wMilliseconds;

    if (!(wmsec < prevMsec)) {
        const uint16_t previous = prevMsec;
        prevMsec = wmsec;
        if (platform.TraceRead())
            platform.Trace(FormatTraceLine(wmsec, previous).chars);
        return;
    }

    platform.HandOverClockText(FormatClockText(now).chars);
    const SoundId marker = SelectSecondMarker(now.wSecond, now.wMinute, platform.ReadMarkerSettings());
    if (marker != SOUND_NONE)
        platform.PlaySound(marker);
    prevMsec = wmsec;
    platform.HandOverTitle(FormatTitle(now, platform.IsMinimised()));
}
