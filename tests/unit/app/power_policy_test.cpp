/*
 * Pins the process's power throttling opt-outs and which power event reopens the sound. Expected
 * values are written as plain numbers, so the checks need no Windows header; on Windows the
 * opt-outs are also compared with the system's own constants and structure size.
 */
#include "app/power_policy.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

TEST(PowerPolicy, OptsOutOfBothThrottlingPoliciesOneCallEach)
{
    // Named in ControlMask, off in StateMask: the system must not throttle.
    for (const PowerThrottlingState& s : kPowerThrottlingOptOuts) {
        EXPECT_EQ(s.version, 1u);
        EXPECT_NE(s.controlMask, 0u);
        EXPECT_EQ(s.stateMask & s.controlMask, 0u);
    }
    // The union would be the same with the entries swapped; the Windows comparisons below fix
    // which comes first.
    EXPECT_EQ(kPowerThrottlingOptOuts[0].controlMask | kPowerThrottlingOptOuts[1].controlMask, 0x5u);
#ifdef _WIN32
    static_assert(sizeof(PowerThrottlingState) == sizeof(PROCESS_POWER_THROTTLING_STATE));
    EXPECT_EQ(kPowerThrottlingOptOuts[0].controlMask,
              static_cast<uint32_t>(PROCESS_POWER_THROTTLING_IGNORE_TIMER_RESOLUTION));
    EXPECT_EQ(kPowerThrottlingOptOuts[1].controlMask,
              static_cast<uint32_t>(PROCESS_POWER_THROTTLING_EXECUTION_SPEED));
    EXPECT_EQ(kPowerThrottlingVersion, static_cast<uint32_t>(PROCESS_POWER_THROTTLING_CURRENT_VERSION));
#endif
}

TEST(PowerPolicy, OnlyTheAutomaticResumeReopensTheSound)
{
    struct Case {
        uint32_t event;
        bool reopens;
    };
    const Case cases[] = {
        {0x12, true},     // PBT_APMRESUMEAUTOMATIC
        {0x7, false},     // PBT_APMRESUMESUSPEND: follows the automatic one
        {0x4, false},     // PBT_APMSUSPEND
        {0xA, false},     // PBT_APMPOWERSTATUSCHANGE
        {0x8013, false},  // PBT_POWERSETTINGCHANGE
    };
    // A failure prints the event in decimal, so 0x8013 shows as 32787.
    for (const Case& c : cases)
        EXPECT_EQ(ReopensSound(c.event), c.reopens) << c.event;
}
