/*
 * Checks that PlaceIcon centres an icon in a client area, running each case once across and once
 * down while the other axis fits exactly.
 */
#include "app/icon_place.h"
#include <gtest/gtest.h>

struct IconCase {
    int client;
    int icon;
    // Equals (client - icon + 1) / 2: 37 and 32 give 6 / 2 = 3.
    int expected;
};

class IconPlaceTest : public ::testing::TestWithParam<IconCase> {};

TEST_P(IconPlaceTest, CentresWithTheOddPixelToTheRightAndTruncatesTowardZero)
{
    const IconCase c = GetParam();
    IconOrigin across = PlaceIcon(c.client, 32, c.icon, 32);
    IconOrigin down = PlaceIcon(32, c.client, 32, c.icon);
    EXPECT_EQ(across.x, c.expected);
    EXPECT_EQ(down.y, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, IconPlaceTest,
                         ::testing::Values(IconCase{36, 32, 2}, IconCase{37, 32, 3},
                                           IconCase{0, 32, -15},  // -31 / 2 rounds toward zero
                                           IconCase{1, 32, -15}, IconCase{32, 32, 0}));
