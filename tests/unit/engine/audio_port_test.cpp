#include "engine/output/audio_port.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(MarkerChannels, FrontLeftAndRightOrElseTheCentreCarryTheMarker)
{
    struct Case {
        int channels;
        uint32_t mask;
        const char* carries;  // one digit per channel
    } cases[] = {
        {1, 0, "1"},
        {2, 0, "11"},
        {6, 0, "110000"},        // no mask: the first two
        {1, 0x4, "1"},           // front centre alone
        {3, 0x7, "110"},         // left, right, centre
        {6, 0x3f, "110000"},     // 5.1: FL FR FC LFE BL BR
        {8, 0x63f, "11000000"},  // 7.1: and SL SR
        {4, 0x107, "1100"},      // FL FR FC BC
        {4, 0x00c, "1000"},      // centre and LFE, two channels unnamed
        {2, 0x30, "10"},         // rears only: the first
    };
    for (const Case& c : cases) {
        uint8_t out[8] = {9, 9, 9, 9, 9, 9, 9, 9};
        MarkerChannels(c.channels, c.mask, out);
        std::string got;
        for (int i = 0; i < c.channels; ++i)
            got += static_cast<char>('0' + out[i]);
        EXPECT_EQ(got, c.carries) << c.channels << " channels, mask " << std::hex << c.mask;
    }
}

}  // namespace
