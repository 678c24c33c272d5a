#pragma once

#include "Terminal/Engine/TerminalCell.h"

#include <cstdint>

// xterm's 256-colour table. libvterm's own table differs from xterm's in places (index 208 comes
// out as rgb(255,102,0) instead of xterm's rgb(255,135,0)), and programs pick indices by xterm's.
namespace TerminalColors {

// 0xRRGGBB of a palette index: the 16 system colours, the 6x6x6 cube, then 24 greys.
std::uint32_t paletteRgb(std::uint8_t index);

// 0xRRGGBB of a cell colour; a Default colour gives `defaultRgb`.
inline std::uint32_t resolve(TerminalColor color, std::uint32_t defaultRgb)
{
    switch (color.kind()) {
    case TerminalColor::Indexed:
        return paletteRgb(color.index());
    case TerminalColor::Rgb:
        return color.rgbValue();
    default:
        return defaultRgb;
    }
}

} // namespace TerminalColors
