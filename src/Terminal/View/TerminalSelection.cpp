/*
 * Keeps a selection as an anchor, the cells first pressed on, and a current range that spans the
 * anchor and the latest drag position. begin() sets both, extend() works the range out afresh from
 * the anchor, and the painter and the clipboard read it through columnsOn() and text(). Lines are
 * counted from the start of the session's output, so each access to the emulator first subtracts
 * the lines it has dropped.
 */
#include "Terminal/View/TerminalSelection.h"

#include "Terminal/Engine/TerminalEmulator.h"

#include <algorithm>

namespace {

// Characters that keep a double-click selection going: words, paths, URLs and e-mail addresses
// are selected whole.
bool isWordCharacter(char32_t ch)
{
    if (ch == 0 || ch == U' ')
        return false;
    if (ch >= 0x80)
        return QChar::isLetterOrNumber(ch);
    if ((ch >= U'a' && ch <= U'z') || (ch >= U'A' && ch <= U'Z') || (ch >= U'0' && ch <= U'9'))
        return true;
    // The character is below 0x80 here, so the cast loses nothing. Quotes, brackets and semicolons
    // are not listed and end a word.
    return QStringView(u"-_./~:@%+#?=&,").contains(QChar(char16_t(ch)));
}

int lineIndex(const TerminalEmulator &emulator, qint64 line)
{
    return int(std::clamp<qint64>(line - emulator.droppedLines(), 0, std::max(emulator.lineCount() - 1, 0)));
}

} // namespace

std::pair<int, int> TerminalSelection::wordAt(const TerminalEmulator &emulator, int index, int column)
{
    const TerminalLine &line = emulator.line(index);
    const int columns = line.columns();
    // Past the line's last cell there is no text to look at, so the result is that one cell.
    if (column >= columns)
        return {column, column + 1};
    auto chAt = [&](int c) {
        const TerminalCell &cell = line.cells[std::size_t(c)];
        // The second half of a wide character belongs to the first.
        if (cell.has(TerminalAttr::WideTail) && c > 0)
            return char32_t(line.cells[std::size_t(c - 1)].ch);
        return char32_t(cell.ch);
    };
    if (!isWordCharacter(chAt(column))) {
        const bool wide = line.cells[std::size_t(column)].has(TerminalAttr::Wide);
        return {column, column + (wide ? 2 : 1)};
    }
    // In "cd /tmp; ls" a press on column 5 grows to [3, 7), the path without its semicolon.
    int start = column;
    while (start > 0 && isWordCharacter(chAt(start - 1)))
        --start;
    int end = column + 1;
    while (end < columns && isWordCharacter(chAt(end)))
        ++end;
    return {start, end};
}

void TerminalSelection::begin(Point at, Mode mode, const TerminalEmulator &emulator)
{
    m_mode = mode;
    m_active = true;
    if (mode == Mode::Character) {
        // Both ends are equal, so the selection counts as empty until a drag moves one of them.
        m_anchorStart = m_anchorEnd = at;
    } else if (mode == Mode::Word) {
        const auto [start, end] = wordAt(emulator, lineIndex(emulator, at.line), at.column);
        m_anchorStart = {at.line, start};
        m_anchorEnd = {at.line, end};
    } else {
        m_anchorStart = {at.line, 0};
        m_anchorEnd = {at.line, emulator.columns()};
    }
    m_start = m_anchorStart;
    m_end = m_anchorEnd;
}

void TerminalSelection::extend(Point to, const TerminalEmulator &emulator)
{
    if (!m_active)
        return;
    Point from = to;
    Point until = to;
    if (m_mode == Mode::Word) {
        const auto [start, end] = wordAt(emulator, lineIndex(emulator, to.line), to.column);
        from = {to.line, start};
        until = {to.line, end};
    } else if (m_mode == Mode::Line) {
        from = {to.line, 0};
        until = {to.line, emulator.columns()};
    }
    // Taking the outer bounds keeps the anchor selected in either direction. With the word [3, 7)
    // as anchor, a drag back to the word [0, 2) gives [0, 7), and one forward to [9, 11) gives [3,
    // 11).
    m_start = std::min(m_anchorStart, from);
    m_end = std::max(m_anchorEnd, until);
}

void TerminalSelection::select(Point from, Point to)
{
    m_mode = Mode::Character;
    m_active = true;
    m_anchorStart = m_start = std::min(from, to);
    m_anchorEnd = m_end = std::max(from, to);
}

void TerminalSelection::clear()
{
    m_active = false;
    m_start = m_end = m_anchorStart = m_anchorEnd = {};
}

bool TerminalSelection::isEmpty() const
{
    return !m_active || m_start == m_end;
}

std::pair<TerminalSelection::Point, TerminalSelection::Point> TerminalSelection::range() const
{
    return {m_start, m_end};
}

std::pair<int, int> TerminalSelection::columnsOn(qint64 line, int columns) const
{
    if (isEmpty() || line < m_start.line || line > m_end.line)
        return {0, 0};
    const int from = line == m_start.line ? m_start.column : 0;
    const int to = line == m_end.line ? m_end.column : columns;
    return {std::clamp(from, 0, columns), std::clamp(to, 0, columns)};
}

QString TerminalSelection::text(const TerminalEmulator &emulator) const
{
    if (isEmpty())
        return {};
    const qint64 dropped = emulator.droppedLines();
    const qint64 last = dropped + emulator.lineCount() - 1;
    if (m_end.line < dropped || m_start.line > last)
        return {};
    // The part that fell off the top of the scrollback is gone; copy what is left.
    const Point start = m_start.line < dropped ? Point{dropped, 0} : m_start;
    const Point end = m_end.line > last ? Point{last, emulator.columns()} : m_end;
    // The emulator takes line indexes and an inclusive last cell, so the boundaries 3 and 7 are
    // passed as cells 3 and 6.
    return emulator.text({int(start.line - dropped), start.column}, {int(end.line - dropped), end.column - 1});
}
