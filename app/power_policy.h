#pragma once
// What the program asks of Windows' power management, free of <windows.h>
// so the tests can read the decisions.
//
// Windows 11 may ignore the timer resolution a minimised or hidden process
// asked for, and slow its threads (power throttling): exactly when TKR shows
// the time in its title and its markers must stay on time. A process opts
// out by naming each policy in ControlMask and leaving it off in StateMask;
// a policy named in both would opt in instead.
#include <array>
#include <cstdint>

struct PowerThrottlingState {  // PROCESS_POWER_THROTTLING_STATE, field for field
    uint32_t version;
    uint32_t controlMask;
    uint32_t stateMask;
};

inline constexpr uint32_t kPowerThrottlingVersion = 1;    // PROCESS_POWER_THROTTLING_CURRENT_VERSION
inline constexpr uint32_t kThrottleExecutionSpeed = 0x1;  // PROCESS_POWER_THROTTLING_EXECUTION_SPEED
inline constexpr uint32_t kThrottleIgnoreTimerResolution =
    0x4;  // PROCESS_POWER_THROTTLING_IGNORE_TIMER_RESOLUTION

// One call each (a system that knows only one of them refuses a call that
// names both): timer resolution first, it is what the markers need.
inline constexpr std::array<PowerThrottlingState, 2> kPowerThrottlingOptOuts = {{
    {kPowerThrottlingVersion, kThrottleIgnoreTimerResolution, 0},
    {kPowerThrottlingVersion, kThrottleExecutionSpeed, 0},
}};

// A power broadcast after which the sound device's stream says nothing of
// now (its clock stopped while the machine slept): the output opens anew.
// Resume from sleep always sends PBT_APMRESUMEAUTOMATIC; PBT_APMRESUMESUSPEND
// follows it only when a user is present, so it would be a second reopen.
inline constexpr uint32_t kResumeAutomatic = 0x12;  // PBT_APMRESUMEAUTOMATIC
inline constexpr bool ReopensSound(uint32_t powerEvent)
{
    return powerEvent == kResumeAutomatic;
}
