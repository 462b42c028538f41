#pragma once
// The tick's decisions, as plain code against a seam of the platform calls it
// makes, so tests drive it with a fake clock. The Win32 shell
// (signal_timer_win32.cpp) adapts the real calls and the dialog to it.
#include "engine/local_time.h"
#include "engine/marker.h"

#include <cstdint>
#include <string>

// A text composed by the tick; every text it makes fits with room to spare.
struct TickText {
    char chars[64];
};

// "%02d:%02d:%02d" of hour, minute, second while minimised, "TKR" otherwise.
std::string FormatTitle(const LocalTime& t, bool minimised);

// "%04d/%02d/%02d %02d:%02d:%02d JST": the local time unchanged, whatever
// the PC's time zone.
TickText FormatClockText(const LocalTime& t);

// "wmsec = %d, m_wPrevMsec = %d. return.\n"
TickText FormatTraceLine(unsigned wmsec, unsigned prevMsec);

// What one tick asks of the platform and of the dialog, in the order used.
class TickPlatform {
public:
    virtual LocalTime ReadClock() = 0;
    virtual void PublishNow(const LocalTime& now) = 0;
    virtual void Trace(const char* line) = 0;
    virtual void HandOverClockText(const char* text) = 0;
    virtual MarkerSettings ReadMarkerSettings() = 0;
    virtual void PlaySound(SoundId id) = 0;
    virtual bool IsMinimised() = 0;
    virtual void HandOverTitle(const std::string& title) = 0;

protected:
    ~TickPlatform() = default;
};

// One tick: a new second begins when the millisecond value falls below the
// previous tick's; the second field is never compared. prevMsec is the
// dialog's m_wPrevMsec.
void SignalTick(TickPlatform& platform, uint16_t& prevMsec);

#ifdef _WIN32
// The latest reading g_stNow, whole (defined by the Win32 shell).
LocalTime ReadSignalNow();
#endif
