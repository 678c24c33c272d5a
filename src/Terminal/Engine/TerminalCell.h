#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A cell colour in 32 bits: the kind in the top byte, a palette index or 0xRRGGBB below. Default
// means "the theme's colour", which the view resolves when it paints.
class TerminalColor {
public:
    enum Kind : std::uint8_t { Default = 0, Indexed = 1, Rgb = 2 };

    constexpr TerminalColor() = default;
    static constexpr TerminalColor indexed(std::uint8_t index) { return TerminalColor(std::uint32_t(Indexed) << 24 | index); }
    static constexpr TerminalColor rgb(std::uint8_t red, std::uint8_t green, std::uint8_t blue)
    {
        return TerminalColor(std::uint32_t(Rgb) << 24 | std::uint32_t(red) << 16 | std::uint32_t(green) << 8 | blue);
    }

    constexpr Kind kind() const { return Kind(m_value >> 24); }
    constexpr bool isDefault() const { return m_value == 0; }
    constexpr std::uint8_t index() const { return std::uint8_t(m_value); }
    // 0xRRGGBB, meaningful for Rgb only.
    constexpr std::uint32_t rgbValue() const { return m_value & 0xFFFFFFu; }

    constexpr bool operator==(const TerminalColor &) const = default;

private:
    explicit constexpr TerminalColor(std::uint32_t value)
        : m_value(value)
    {
    }
    std::uint32_t m_value = 0;
};

// Cell attributes as bits; together with the code point they fill one 32-bit word.
namespace TerminalAttr {
enum : std::uint16_t {
    Bold = 1 << 0,
    Italic = 1 << 1,
    UnderlineMask = 3 << 2, // 0 none, 1 single, 2 double, 3 curly (libvterm's values)
    Blink = 1 << 4,
    Inverse = 1 << 5,
    Strike = 1 << 6,
    Wide = 1 << 7,      // first half of a double-width character
    WideTail = 1 << 8,  // second half: no character of its own
    Combining = 1 << 9, // the line keeps combining marks for this cell
    Protected = 1 << 10 // DECSCA: survives a selective erase
};
constexpr int UnderlineShift = 2;
constexpr std::uint16_t penMask = Bold | Italic | UnderlineMask | Blink | Inverse | Strike;
} // namespace TerminalAttr

// One character cell: 12 bytes, so that 10,000 lines of 200 columns stay near 24 MB.
struct TerminalCell {
    std::uint32_t ch : 21 = 0; // first code point; 0 = never written or erased (shows as a blank)
    std::uint32_t attrs : 11 = 0;
    TerminalColor fg;
    TerminalColor bg;

    bool has(std::uint16_t attr) const { return (attrs & attr) != 0; }
    int underline() const { return (attrs & TerminalAttr::UnderlineMask) >> TerminalAttr::UnderlineShift; }
    // Shows nothing: no character, nothing drawn over the default background.
    bool isBlank() const
    {
        return (ch == 0 || ch == ' ') && bg.isDefault()
            && !(attrs & (TerminalAttr::Inverse | TerminalAttr::UnderlineMask | TerminalAttr::Strike));
    }

    bool operator==(const TerminalCell &other) const
    {
        return ch == other.ch && attrs == other.attrs && fg == other.fg && bg == other.bg;
    }
};
static_assert(sizeof(TerminalCell) == 12, "a cell must stay compact");

// Combining marks after a cell's first code point; kept aside because they are rare.
struct TerminalMarks {
    int column = 0;
    std::u32string marks;
};

// One row of the screen or of the scrollback. A scrollback line keeps the width it had.
struct TerminalLine {
    std::vector<TerminalCell> cells;
    std::vector<TerminalMarks> marks; // only for cells flagged Combining
    bool wrapped = false;             // the text goes on in the next line (an automatic wrap)

    int columns() const { return int(cells.size()); }
    // The combining marks of a cell, or nullptr.
    const std::u32string *marksAt(int column) const;
    void setMarks(int column, const std::uint32_t *marks, int count);
    // Forgets the marks of the cells in [from, to).
    void dropMarks(int from, int to);
    // Moves the marks of the cells in [from, to) by `offset` columns along with their cells,
    // forgetting those that leave [from, to).
    void shiftMarks(int from, int to, int offset);
    // Number of cells up to the last one that is not a plain blank.
    int usedLength() const;
    // Makes this line `columns` blank cells with the given colours.
    void reset(int columns, const TerminalCell &blank);
};
