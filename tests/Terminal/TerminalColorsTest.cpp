/*
 * Pins colour lookup to known values: a basic colour, both ends of the colour cube and the first
 * grey.
 */
#include "Terminal/TerminalColors.h"

#include <gtest/gtest.h>

TEST(TerminalColorsTest, PaletteFollowsXterm)
{
    // 208 is the index libvterm's own table gets wrong.
    EXPECT_EQ(TerminalColors::paletteRgb(208), 0xFF8700u);
    EXPECT_EQ(TerminalColors::paletteRgb(1), 0xCD0000u);
    EXPECT_EQ(TerminalColors::paletteRgb(16), 0x000000u);
    EXPECT_EQ(TerminalColors::paletteRgb(231), 0xFFFFFFu);
    EXPECT_EQ(TerminalColors::paletteRgb(232), 0x080808u);
    // An unset colour gives the fallback; a direct one ignores it.
    EXPECT_EQ(TerminalColors::resolve({}, 0x123456), 0x123456u);
    EXPECT_EQ(TerminalColors::resolve(TerminalColor::rgb(1, 2, 3), 0), 0x010203u);
}
