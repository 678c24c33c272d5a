/*
 * Builds the colour table at compile time and looks colours up in it, so paletteRgb is a single
 * array read with nothing to set up at run time.
 */
#include "Terminal/TerminalColors.h"

#include <array>

namespace {

constexpr std::uint32_t rgb(std::uint32_t red, std::uint32_t green, std::uint32_t blue)
{
    return red << 16 | green << 8 | blue;
}

constexpr std::array<std::uint32_t, 256> makePalette()
{
    std::array<std::uint32_t, 256> table{};
    // xterm's defaults for the 16 system colours (XTerm-col.ad).
    const std::uint32_t system[16] = {
        rgb(0, 0, 0),       rgb(205, 0, 0),     rgb(0, 205, 0),   rgb(205, 205, 0),
        rgb(0, 0, 238),     rgb(205, 0, 205),   rgb(0, 205, 205), rgb(229, 229, 229),
        rgb(127, 127, 127), rgb(255, 0, 0),     rgb(0, 255, 0),   rgb(255, 255, 0),
        rgb(92, 92, 255),   rgb(255, 0, 255),   rgb(0, 255, 255), rgb(255, 255, 255),
    };
    for (int i = 0; i < 16; ++i)
        table[i] = system[i];
    // The cube's steps are xterm's 256colres.pl values, not an even spread.
    const std::uint32_t steps[6] = {0, 95, 135, 175, 215, 255};
    // i counts in base 6 with blue as the lowest digit: entry 208 is i = 192, whose digits 5, 2, 0
    // pick 255, 135, 0.
    for (int i = 0; i < 216; ++i)
        table[16 + i] = rgb(steps[i / 36], steps[(i / 6) % 6], steps[i % 6]);
    // The ramp runs from 8 to 238; pure black and white are already in the cube.
    for (int i = 0; i < 24; ++i) {
        const std::uint32_t grey = 8 + 10 * std::uint32_t(i);
        table[232 + i] = rgb(grey, grey, grey);
    }
    return table;
}

constexpr std::array<std::uint32_t, 256> palette = makePalette();
static_assert(palette[208] == rgb(255, 135, 0));
static_assert(palette[255] == rgb(238, 238, 238));

} // namespace

std::uint32_t TerminalColors::paletteRgb(std::uint8_t index)
{
    // An 8-bit index cannot leave the 256 entries.
    return palette[index];
}
