#pragma once

#include "TerminalCell.h"
#include "TerminalScrollback.h"

#include <QRect>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <vector>

// A rectangle of cells, end row and end column exclusive (libvterm's convention).
struct TerminalRect {
    int top = 0;
    int bottom = 0;
    int left = 0;
    int right = 0;
};

// The cells behind the emulator: primary and alternate screen, scrollback, damage and soft-wrap
// marks. libvterm's state layer drives it through TerminalEmulator. We keep our own grid instead of
// libvterm's screen layer because that one copies the whole screen for every line feed; here each
// screen is a ring of rows, so a scroll of the whole screen moves where its first row is and
// copies one line into the scrollback.
class TerminalScreen {
public:
    TerminalScreen(int rows, int columns, int scrollbackLimit);

    int rows() const { return m_rows; }
    int columns() const { return m_columns; }
    bool isAlternate() const { return m_alternateActive; }

    TerminalScrollback &scrollback() { return m_scrollback; }
    const TerminalScrollback &scrollback() const { return m_scrollback; }

    // Lines by index: the scrollback, oldest first, then the rows of the active screen.
    int lineCount() const { return m_scrollback.size() + m_rows; }
    const TerminalLine &line(int index) const;
    const TerminalLine &row(int row) const { return (*m_active)[slot(row)]; }

    // The pen: attributes (TerminalAttr pen bits) and colours of the next glyphs.
    const TerminalCell &pen() const { return m_pen; }
    void setPen(const TerminalCell &pen) { m_pen = pen; }
    void resetPen() { m_pen = TerminalCell(); }
    void setPenAttr(std::uint16_t mask, std::uint16_t value) { m_pen.attrs = (m_pen.attrs & ~mask) | (value & mask); }
    void setPenForeground(TerminalColor color) { m_pen.fg = color; }
    void setPenBackground(TerminalColor color) { m_pen.bg = color; }

    // What libvterm's state asks of a screen. putGlyph runs for every character of the output.
    void putGlyph(const std::uint32_t *chars, int width, int row, int column, bool protectedCell);
    // Printable ASCII from `column` on, short of the row's last column: the same cells as putGlyph
    // for each character with an unprotected pen, the damage taken once.
    void putAscii(const char *text, int count, int row, int column);
    // Positive `downward` moves content up, positive `rightward` moves it left.
    void scrollRect(TerminalRect rect, int downward, int rightward);
    void erase(TerminalRect rect, bool selective);
    // The end of a run of text reports the cursor parked on the glyph in the last column (on the
    // first half of a wide one); a real move cancels a pending wrap.
    void cursorMoved(int row, int column)
    {
        if ((m_wrapRow >= 0 || m_wrapInScrollback) && !(row == m_wrapRow && column == m_wrapColumn))
            cancelWrap();
    }
    // A glyph reached the last column and the cursor has not left it since: libvterm may be
    // about to wrap (it may also not be, without autowrap or after a scroll).
    bool wrapPending() const { return m_wrapRow >= 0 || m_wrapInScrollback; }
    // `cursorRow` is the cursor at the switch, which libvterm saves for the primary screen.
    void setAlternate(bool on, int cursorRow);
    // Resizes both screens; lines leave for or come back from the scrollback so that the cursor's
    // line stays in view, and so does the primary's saved cursor behind the alternate screen.
    // Returns how many rows the cursor moves.
    int resize(int rows, int columns, int cursorRow);

    void damage(int top, int bottom, int left, int right)
    {
        if (top >= bottom || left >= right)
            return;
        m_damageTop = std::min(m_damageTop, top);
        m_damageBottom = std::max(m_damageBottom, bottom);
        m_damageLeft = std::min(m_damageLeft, left);
        m_damageRight = std::max(m_damageRight, right);
    }
    void damageAll() { damage(0, m_rows, 0, m_columns); }
    // The union of everything damaged since the last call, in cells (x = column, y = row).
    QRect takeDamage();

private:
    // Where a row of the active screen is in its ring.
    std::size_t slot(int row) const
    {
        const std::size_t at = (m_alternateActive ? m_alternateTop : m_primaryTop) + std::size_t(row);
        return at >= m_active->size() ? at - m_active->size() : at;
    }
    TerminalLine &rowAt(int row) { return (*m_active)[slot(row)]; }
    // Puts both rings in row order (first row at index 0), for the operations on whole screens.
    void straighten();
    void putGlyphSlow(const std::uint32_t *chars, int width, int row, int column, bool protectedCell);
    void settleWrap(int row, int column, int width);
    TerminalCell eraseCell() const;
    void scrollRows(int top, int bottom, int downward);
    void shiftColumns(TerminalRect rect, int rightward);
    void scrollPartialRows(TerminalRect rect, int downward);
    void breakWideAcross(TerminalLine &line, int boundary);
    void resizeColumns(std::vector<TerminalLine> &lines, int columns);
    void resizeRowsAtBottom(std::vector<TerminalLine> &lines, int rows);
    void pushTopRows(int count);
    int restoreTopRows(int count, bool blanksWhenEmpty);
    void cancelWrap();

    int m_rows;
    int m_columns;
    std::vector<TerminalLine> m_primary;
    std::vector<TerminalLine> m_alternate;
    std::vector<TerminalLine> *m_active = &m_primary;
    // Where row 0 of each screen is in its vector.
    std::size_t m_primaryTop = 0;
    std::size_t m_alternateTop = 0;
    bool m_alternateActive = false;
    // While the alternate screen is up: the primary's saved cursor row as it is now, and how many
    // of the primary's rows went to the scrollback since libvterm saved it (libvterm keeps the
    // saved row as it was and clamps it to the screen when it puts it back).
    int m_savedCursorRow = 0;
    int m_pushedBehindAlternate = 0;
    TerminalScrollback m_scrollback;
    TerminalCell m_pen;

    // A glyph in the last column may be followed by an automatic wrap; the line is marked as
    // wrapped only once the next glyph lands at the start of the next row with nothing between.
    int m_wrapRow = -1;
    int m_wrapColumn = -1; // where that glyph starts
    bool m_wrapInScrollback = false;

    // Nothing damaged: an empty range that any min/max widens.
    int m_damageTop = INT_MAX;
    int m_damageBottom = INT_MIN;
    int m_damageLeft = INT_MAX;
    int m_damageRight = INT_MIN;
};

inline void TerminalScreen::putGlyph(const std::uint32_t *chars, int width, int row, int column, bool protectedCell)
{
    if (unsigned(row) >= unsigned(m_rows) || unsigned(column) >= unsigned(m_columns)) [[unlikely]]
        return;
    TerminalCell &cell = (*m_active)[slot(row)].cells[std::size_t(column)];
    // Nearly every glyph is one narrow code point over a narrow cell with no wrap pending: no
    // neighbours to repair. One test for all of it keeps libvterm's per-glyph callback cheap.
    const std::uint32_t unusual = std::uint32_t(width ^ 1) | chars[1] | (chars[0] >> 21) | std::uint32_t(protectedCell)
        | (cell.attrs & (TerminalAttr::Wide | TerminalAttr::WideTail | TerminalAttr::Combining))
        | std::uint32_t(m_wrapRow + 1) | std::uint32_t(m_wrapInScrollback);
    if (unusual == 0) [[likely]] {
        cell = m_pen;
        cell.ch = chars[0];
        damage(row, row + 1, column, column + 1);
        if (column + 1 == m_columns) {
            m_wrapRow = row;
            m_wrapColumn = column;
        }
        return;
    }
    putGlyphSlow(chars, width, row, column, protectedCell);
}
