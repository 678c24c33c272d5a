/*
 * Holds the primary and alternate grids of a terminal and applies glyph writes, scrolls, erases
 * and resizes to them, while lines pushed off the top of the primary go to a scrollback. Each grid
 * is a ring with its own index of the top row, so a scroll of the whole screen only moves that
 * index; code that needs screen order in the vector calls straighten() first. Writing the last
 * column leaves a pending wrap, which the next glyph confirms or cancels, and scrolls carry it
 * along with its row. Edits widen one damage rectangle, which takeDamage() hands over and empties.
 * Wide characters take two cells, and combining marks live in a list beside the cells, so every
 * edit has to keep cells, flags and marks in step.
 */
#include "TerminalScreen.h"

#include <algorithm>
#include <cstring>

namespace {

// VTermScreen keeps at most six code points per cell; a longer cluster is cut there too.
constexpr int maxMarks = 5;

std::vector<TerminalLine> blankLines(int rows, int columns)
{
    std::vector<TerminalLine> lines(static_cast<std::size_t>(rows));
    for (TerminalLine &line : lines)
        line.reset(columns, TerminalCell());
    return lines;
}

} // namespace

// The two grids are built from m_rows and m_columns, so those members must be declared before them
// in the class. Sizes below 1 become 1, which keeps a row 0 and a column 0 in existence.
TerminalScreen::TerminalScreen(int rows, int columns, int scrollbackLimit)
    : m_rows(std::max(rows, 1))
    , m_columns(std::max(columns, 1))
    , m_primary(blankLines(m_rows, m_columns))
    , m_alternate(blankLines(m_rows, m_columns))
    , m_scrollback(scrollbackLimit)
{
}

// The index runs through the scrollback first and then the screen: with 100 lines in the
// scrollback, 99 is the line just above the screen and 100 is screen row 0.
const TerminalLine &TerminalScreen::line(int index) const
{
    const int inScrollback = m_scrollback.size();
    if (index < inScrollback)
        return m_scrollback.at(index);
    return row(index - inScrollback);
}

TerminalCell TerminalScreen::eraseCell() const
{
    // Erased cells take the pen's background (xterm's background colour erase).
    TerminalCell cell;
    cell.bg = m_pen.bg;
    return cell;
}

QRect TerminalScreen::takeDamage()
{
    // The bounds are half open, with INT_MAX and INT_MIN standing for no damage. Rows 3 to 5 and
    // columns 10 to 14 give a QRect at (10, 3), 4 wide and 2 high.
    if (m_damageTop >= m_damageBottom)
        return {};
    const int top = std::clamp(m_damageTop, 0, m_rows);
    const int bottom = std::clamp(m_damageBottom, 0, m_rows);
    const int left = std::clamp(m_damageLeft, 0, m_columns);
    const int right = std::clamp(m_damageRight, 0, m_columns);
    // Emptied before the second check, so damage that lies wholly outside the grid is discarded
    // and does not linger.
    m_damageTop = m_damageLeft = INT_MAX;
    m_damageBottom = m_damageRight = INT_MIN;
    if (top >= bottom || left >= right)
        return {};
    return QRect(left, top, right - left, bottom - top);
}

// A wrap is pending either in a screen row (m_wrapRow >= 0) or in the newest scrollback line
// (m_wrapInScrollback). Both must be cleared to leave none.
void TerminalScreen::cancelWrap()
{
    m_wrapRow = -1;
    m_wrapInScrollback = false;
}

void TerminalScreen::breakWideAcross(TerminalLine &line, int boundary)
{
    // Where an erase, move or copy meets cells it left alone, a wide character across that edge
    // lost one half (or got the half of another one): both halves become blanks.
    const int columns = line.columns();
    // The boundary is the column just right of the edge. At 0 there is no cell to its left, and at
    // the line's width none to its right, so each half is checked on its own.
    if (boundary > 0 && boundary <= columns) {
        TerminalCell &head = line.cells[std::size_t(boundary - 1)];
        if (head.has(TerminalAttr::Wide)) {
            if (head.has(TerminalAttr::Combining))
                line.dropMarks(boundary - 1, boundary);
            head.ch = 0;
            head.attrs &= ~(TerminalAttr::Wide | TerminalAttr::Combining);
        }
    }
    if (boundary >= 0 && boundary < columns)
        line.cells[std::size_t(boundary)].attrs &= ~TerminalAttr::WideTail;
}

// Decides whether the glyph now being written continues the row that was filled last. It does if
// it starts at column 0 of the row below, or of row 0 when the filled row has moved into the
// scrollback. With 24 rows, a fill of row 23 and a scroll by one leave m_wrapRow at 22, so a glyph
// at row 23, column 0 marks row 22 as wrapped.
void TerminalScreen::settleWrap(int row, int column, int width)
{
    if (column == 0 && (m_wrapInScrollback ? row == 0 : row == m_wrapRow + 1)) {
        if (m_wrapInScrollback) {
            if (m_scrollback.size() > 0) // a scrollback of no lines keeps nothing to mark
                m_scrollback.newest().wrapped = true;
        } else {
            rowAt(m_wrapRow).wrapped = true;
        }
        cancelWrap();
    } else if (!(row == m_wrapRow && column + std::max(width, 1) >= m_columns)) {
        // Same spot again is a late combining mark for the last glyph; anything else is no wrap.
        cancelWrap();
    }
}

void TerminalScreen::putAscii(const char *text, int count, int row, int column)
{
    // The run must end before the last column, because this path does not record a pending wrap.
    // With 80 columns, 9 characters from column 70 are written and 10 are ignored. The unsigned
    // comparison also rejects negative rows.
    if (unsigned(row) >= unsigned(m_rows) || column < 0 || count <= 0 || column + count >= m_columns)
        return;
    TerminalCell *cells = rowAt(row).cells.data() + column;
    for (int k = 0; k < count; ++k) {
        TerminalCell &cell = cells[k];
        const std::uint32_t ch = static_cast<unsigned char>(text[k]);
        // One test covers everything the plain copy cannot handle: half of a wide character, marks
        // to drop, or a pending wrap. m_wrapRow + 1 is 0 exactly when no row is pending. The slow
        // path settles the wrap on the first character, so the rest of the run can go fast again.
        if ((cell.attrs & (TerminalAttr::Wide | TerminalAttr::WideTail | TerminalAttr::Combining))
            | std::uint32_t(m_wrapRow + 1) | std::uint32_t(m_wrapInScrollback)) [[unlikely]] {
            const std::uint32_t chars[2] = {ch, 0};
            putGlyphSlow(chars, 1, row, column + k, false);
            continue;
        }
        cell = m_pen;
        cell.ch = ch;
    }
    damage(row, row + 1, column, column + count);
}

// Row and column must already be inside the grid, and chars must end with a zero unless it holds
// six code points. The old contents are taken apart before the new cell is stored, since their
// flags tell which neighbours and marks are affected.
void TerminalScreen::putGlyphSlow(const std::uint32_t *chars, int width, int row, int column, bool protectedCell)
{
    if (m_wrapRow >= 0 || m_wrapInScrollback)
        settleWrap(row, column, width);
    TerminalLine &line = rowAt(row);
    TerminalCell *cells = line.cells.data();
    // A wide glyph in the last column has no room for its tail and is stored as a single cell.
    const bool wide = width == 2 && column + 1 < m_columns;

    // Writing over the right half of a wide character orphans its left half, which becomes a blank
    // in its old colours.
    if (cells[column].has(TerminalAttr::WideTail) && column > 0) {
        TerminalCell &head = cells[column - 1];
        if (head.has(TerminalAttr::Combining))
            line.dropMarks(column - 1, column);
        head.ch = 0;
        head.attrs &= ~(TerminalAttr::Wide | TerminalAttr::Combining);
    }
    const int after = column + (wide ? 2 : 1);
    // The cell behind the glyph may be the tail of a character whose head is being overwritten.
    if (after < m_columns && cells[after].has(TerminalAttr::WideTail))
        cells[after].attrs &= ~TerminalAttr::WideTail;

    std::uint32_t first = chars[0];
    if (first > 0x10FFFF)
        first = 0xFFFD;
    TerminalCell &cell = cells[column];
    if (cell.has(TerminalAttr::Combining))
        line.dropMarks(column, column + 1);
    cell.ch = first;
    cell.attrs = (m_pen.attrs & TerminalAttr::penMask) | (wide ? TerminalAttr::Wide : 0)
        | (protectedCell ? TerminalAttr::Protected : 0);
    cell.fg = m_pen.fg;
    cell.bg = m_pen.bg;
    if (chars[1] != 0) {
        // chars[0] is the base, so counting starts at the first mark. Stopping at maxMarks keeps
        // the loop from reading beyond chars[5].
        int count = 1;
        while (count < maxMarks && chars[1 + count] != 0)
            ++count;
        line.setMarks(column, chars + 1, count);
        cell.attrs |= TerminalAttr::Combining;
    }
    if (wide) {
        TerminalCell &tail = cells[column + 1];
        if (tail.has(TerminalAttr::Combining))
            line.dropMarks(column + 1, column + 2);
        tail.ch = 0;
        // Both halves share the protection, so a selective erase takes both or neither.
        tail.attrs = TerminalAttr::WideTail | (m_pen.attrs & TerminalAttr::penMask)
            | (protectedCell ? TerminalAttr::Protected : 0);
        tail.fg = m_pen.fg;
        tail.bg = m_pen.bg;
    }
    damage(row, row + 1, column, after);

    // A wide glyph at column 78 of 80 also ends at the edge. A wrap that is still pending here was
    // kept by settleWrap() for this same spot, so it is not recorded again.
    if (after >= m_columns && m_wrapRow < 0 && !m_wrapInScrollback) {
        m_wrapRow = row;
        m_wrapColumn = column;
    }
}

// Positive distances move the contents up or left, negative ones down or right; the cells opened
// on the other side are blanked.
void TerminalScreen::scrollRect(TerminalRect rect, int downward, int rightward)
{
    rect.top = std::clamp(rect.top, 0, m_rows);
    // The lower bound is the top already clamped, so an inverted rectangle becomes empty: top 5
    // and bottom 3 give 5 and 5.
    rect.bottom = std::clamp(rect.bottom, rect.top, m_rows);
    rect.left = std::clamp(rect.left, 0, m_columns);
    rect.right = std::clamp(rect.right, rect.left, m_columns);
    if (rect.top == rect.bottom || rect.left == rect.right)
        return;
    damage(rect.top, rect.bottom, rect.left, rect.right);
    if (rightward == 0 && rect.left == 0 && rect.right == m_columns)
        scrollRows(rect.top, rect.bottom, downward);
    else if (downward == 0)
        shiftColumns(rect, rightward);
    else
        scrollPartialRows(rect, downward);
}

// Rotates both grids until screen row 0 is element 0 of its vector. The order seen on screen does
// not change.
void TerminalScreen::straighten()
{
    std::rotate(m_primary.begin(), m_primary.begin() + std::ptrdiff_t(m_primaryTop), m_primary.end());
    std::rotate(m_alternate.begin(), m_alternate.begin() + std::ptrdiff_t(m_alternateTop), m_alternate.end());
    m_primaryTop = 0;
    m_alternateTop = 0;
}

void TerminalScreen::scrollRows(int top, int bottom, int downward)
{
    const int height = bottom - top;
    const TerminalCell blank = eraseCell();
    const bool whole = top == 0 && bottom == m_rows;
    if (!whole)
        straighten(); // a scroll region moves rows within the vector
    std::vector<TerminalLine> &rows = *m_active;
    std::size_t &first = m_alternateActive ? m_alternateTop : m_primaryTop;
    if (downward > 0) {
        const int count = std::min(downward, height);
        // Like xterm, lines leaving the top of the primary screen (also from a scroll region that
        // starts at the top) go to the scrollback; the alternate screen keeps none.
        const bool keep = !m_alternateActive && top == 0;
        // Pushed from the top down and before any row is moved or reset, so the newest scrollback
        // line is the one that was at row count - 1. The wrap check below relies on that.
        if (keep) {
            for (int i = 0; i < count; ++i)
                m_scrollback.push(rowAt(i));
        }
        // The pending wrap follows its row. If the row was the last one pushed, it is now the
        // newest scrollback line; if it went further up or was lost, the wrap is dropped.
        if (m_wrapRow >= top && m_wrapRow < bottom) {
            if (m_wrapRow - count >= top)
                m_wrapRow -= count;
            else if (keep && m_wrapRow == top + count - 1)
                m_wrapRow = -1, m_wrapInScrollback = true;
            else
                cancelWrap();
        }
        if (whole)
            first = (first + std::size_t(count)) % rows.size(); // the top rows become the bottom ones
        else
            std::rotate(rows.begin() + top, rows.begin() + top + count, rows.begin() + bottom);
        // These are screen rows after the move, so the lines blanked are the ones that have just
        // left the top.
        for (int i = bottom - count; i < bottom; ++i)
            rowAt(i).reset(m_columns, blank);
    } else if (downward < 0) {
        const int count = std::min(-downward, height);
        if (m_wrapRow >= top && m_wrapRow < bottom) {
            if (m_wrapRow + count < bottom)
                m_wrapRow += count;
            else
                cancelWrap();
        }
        // Adding the size first keeps the unsigned subtraction from going below zero: with 24
        // rows, a top index of 1 and a count of 3 give 22.
        if (whole)
            first = (first + rows.size() - std::size_t(count)) % rows.size();
        else
            std::rotate(rows.begin() + top, rows.begin() + bottom - count, rows.begin() + bottom);
        for (int i = top; i < top + count; ++i)
            rowAt(i).reset(m_columns, blank);
    }
}

// The move can split a wide character at three places: both edges of the rectangle and the seam
// between moved cells and new blanks. Shifting left by one with a wide character at rect.left, for
// example, drops its head and leaves its tail there.
void TerminalScreen::shiftColumns(TerminalRect rect, int rightward)
{
    const int width = rect.right - rect.left;
    const int count = std::min(std::abs(rightward), width);
    const TerminalCell blank = eraseCell();
    for (int row = rect.top; row < rect.bottom; ++row) {
        TerminalLine &line = rowAt(row);
        TerminalCell *cells = line.cells.data() + rect.left;
        if (rightward > 0) {
            std::memmove(static_cast<void *>(cells), cells + count, sizeof(TerminalCell) * std::size_t(width - count));
            std::fill(cells + width - count, cells + width, blank);
        } else {
            std::memmove(static_cast<void *>(cells + count), cells, sizeof(TerminalCell) * std::size_t(width - count));
            std::fill(cells, cells + count, blank);
        }
        line.shiftMarks(rect.left, rect.right, -rightward);
        breakWideAcross(line, rect.left);
        breakWideAcross(line, rect.right);
        if (rightward > 0)
            breakWideAcross(line, rect.right - count);
        else
            breakWideAcross(line, rect.left + count);
    }
}

void TerminalScreen::scrollPartialRows(TerminalRect rect, int downward)
{
    // Only with left and right margins (DECSLRM): move the cells of each row one by one.
    const int height = rect.bottom - rect.top;
    const int count = std::min(std::abs(downward), height);
    auto copyRange = [&](int to, int from) {
        TerminalLine &target = rowAt(to);
        const TerminalLine &source = rowAt(from);
        std::copy(source.cells.begin() + rect.left, source.cells.begin() + rect.right,
                  target.cells.begin() + rect.left);
        // Marks belong to the line and not to the cell, so the copied Combining flags need their
        // entries brought along, and the target's old ones must go first.
        target.dropMarks(rect.left, rect.right);
        for (const TerminalMarks &entry : source.marks) {
            if (entry.column >= rect.left && entry.column < rect.right)
                target.marks.push_back(entry);
        }
        breakWideAcross(target, rect.left);
        breakWideAcross(target, rect.right);
    };
    // Rows are copied in the direction of the move, so each source is read before it is
    // overwritten. When count equals the height nothing is copied and the erase blanks the whole
    // rectangle.
    if (downward > 0) {
        for (int row = rect.top; row < rect.bottom - count; ++row)
            copyRange(row, row + count);
        erase({rect.bottom - count, rect.bottom, rect.left, rect.right}, false);
    } else {
        for (int row = rect.bottom - 1; row >= rect.top + count; --row)
            copyRange(row, row - count);
        erase({rect.top, rect.top + count, rect.left, rect.right}, false);
    }
}

void TerminalScreen::erase(TerminalRect rect, bool selective)
{
    rect.top = std::clamp(rect.top, 0, m_rows);
    rect.bottom = std::clamp(rect.bottom, rect.top, m_rows);
    rect.left = std::clamp(rect.left, 0, m_columns);
    rect.right = std::clamp(rect.right, rect.left, m_columns);
    if (rect.top == rect.bottom || rect.left == rect.right)
        return;
    const TerminalCell blank = eraseCell();
    for (int row = rect.top; row < rect.bottom; ++row) {
        TerminalLine &line = rowAt(row);
        TerminalCell *cells = line.cells.data();
        if (selective) {
            for (int column = rect.left; column < rect.right; ++column) {
                if (cells[column].has(TerminalAttr::Protected))
                    continue;
                // The flag has to be read before the cell is overwritten, or the marks would stay
                // behind without an owner.
                if (cells[column].has(TerminalAttr::Combining))
                    line.dropMarks(column, column + 1);
                cells[column] = blank;
            }
            // A protected wide character at an edge is still whole.
            if (!cells[rect.left].has(TerminalAttr::Protected))
                breakWideAcross(line, rect.left);
            if (!cells[rect.right - 1].has(TerminalAttr::Protected))
                breakWideAcross(line, rect.right);
        } else {
            std::fill(cells + rect.left, cells + rect.right, blank);
            line.dropMarks(rect.left, rect.right);
            // With its end erased, the row no longer runs on into the next one.
            if (rect.right == m_columns)
                line.wrapped = false;
            breakWideAcross(line, rect.left);
            breakWideAcross(line, rect.right);
        }
    }
    damage(rect.top, rect.bottom, rect.left, rect.right);
}

void TerminalScreen::setAlternate(bool on, int cursorRow)
{
    if (on == m_alternateActive)
        return;
    // The pending wrap names a row of the grid being left, so it must not be applied to the other
    // one.
    cancelWrap();
    m_alternateActive = on;
    m_savedCursorRow = std::clamp(cursorRow, 0, m_rows - 1);
    // The count covers a single stay on the alternate screen; resize() uses it to know how many
    // lines it may bring back.
    m_pushedBehindAlternate = 0;
    m_active = on ? &m_alternate : &m_primary;
    if (on) {
        for (TerminalLine &line : m_alternate)
            line.reset(m_columns, TerminalCell());
    }
    damageAll();
}

void TerminalScreen::resizeColumns(std::vector<TerminalLine> &lines, int columns)
{
    // Each line is compared by its own width, because lines restored from the scrollback may have
    // been stored at another one. Text is cut or padded, not reflowed.
    for (TerminalLine &line : lines) {
        const int old = line.columns();
        if (old == columns)
            continue;
        line.cells.resize(std::size_t(columns), TerminalCell());
        if (columns < old) {
            line.dropMarks(columns, old);
            line.wrapped = false;
            breakWideAcross(line, columns);
        }
    }
}

void TerminalScreen::resizeRowsAtBottom(std::vector<TerminalLine> &lines, int rows)
{
    const std::size_t old = lines.size();
    lines.resize(std::size_t(rows));
    for (std::size_t i = old; i < lines.size(); ++i)
        lines[i].reset(m_columns, TerminalCell());
}

// Element 0 must be the top row, so the grid has to be straightened beforehand. The vector is left
// shorter, and the caller brings it to its final height.
void TerminalScreen::pushTopRows(int count)
{
    for (int i = 0; i < count; ++i)
        m_scrollback.push(m_primary[std::size_t(i)]);
    m_primary.erase(m_primary.begin(), m_primary.begin() + count);
}

int TerminalScreen::restoreTopRows(int count, bool blanksWhenEmpty)
{
    // Lines come back from the scrollback above the current ones, as VTermScreen does.
    std::vector<TerminalLine> restored;
    TerminalLine line;
    while (int(restored.size()) < count && m_scrollback.popNewest(line)) {
        restored.push_back(std::move(line));
        // A moved-from line has no defined contents, so the next pop gets a fresh one.
        line = TerminalLine();
    }
    while (blanksWhenEmpty && int(restored.size()) < count) {
        restored.emplace_back();
        restored.back().reset(m_columns, TerminalCell());
    }
    // Lines were popped newest first, with blanks after them; reversed, the oldest is on top and
    // the blanks are above it.
    std::reverse(restored.begin(), restored.end());
    m_primary.insert(m_primary.begin(), std::make_move_iterator(restored.begin()),
                     std::make_move_iterator(restored.end()));
    return int(restored.size());
}

// Returns how many rows the primary's contents moved down, negative for up, so the cursor can
// follow. It is 0 while the alternate screen is active, where m_savedCursorRow is adjusted
// instead.
int TerminalScreen::resize(int rows, int columns, int cursorRow)
{
    rows = std::max(rows, 1);
    columns = std::max(columns, 1);
    cancelWrap();
    straighten();
    int delta = 0;
    if (m_alternateActive) {
        // Behind a full-screen program the primary shrinks around its saved cursor, which must
        // land on its own line when the program ends: libvterm puts it back clamped to the last
        // row, so the rows that leave are exactly those that keep it there, and they are the
        // first to come back when the screen grows again.
        if (rows < m_rows) {
            // Going from 24 rows to 10 with the saved cursor on row 20 pushes 11 lines and puts
            // the cursor on row 9. Growing back to 24 restores min(14, 11) lines and returns it to
            // row 20.
            const int overflow = std::max(m_savedCursorRow + 1 - rows, 0);
            pushTopRows(overflow);
            m_savedCursorRow -= overflow;
            m_pushedBehindAlternate += overflow;
        } else if (rows > m_rows && m_pushedBehindAlternate > 0) {
            // A scrollback that lost them in between gives blank lines, so the cursor row still fits.
            const int back = restoreTopRows(std::min(rows - m_rows, m_pushedBehindAlternate), true);
            m_savedCursorRow += back;
            m_pushedBehindAlternate -= back;
        }
        resizeRowsAtBottom(m_primary, rows);
    } else if (rows < m_rows) {
        // Keep the cursor's line in view: blank lines below it are dropped first, then lines
        // above it go to the scrollback, never more than there are above it (libvterm would move
        // the cursor off the top).
        int row = m_rows - 1;
        for (; row >= rows; --row) {
            if (m_primary[std::size_t(row)].usedLength() > 0 || row == cursorRow)
                break;
        }
        // From 24 rows to 10 with the cursor and the last text on row 20, 11 lines are pushed and
        // the cursor lands on row 9. With text down to row 23 but the cursor on row 5, the 14
        // needed are limited to 5, and the rest is cut off at the bottom.
        const int overflow = std::clamp(row + 1 - rows, 0, std::max(cursorRow, 0));
        pushTopRows(overflow);
        delta -= overflow;
        m_primary.resize(std::size_t(rows));
    } else if (rows > m_rows) {
        delta += restoreTopRows(rows - m_rows, false);
        resizeRowsAtBottom(m_primary, rows);
    } else {
        resizeRowsAtBottom(m_primary, rows);
    }
    resizeRowsAtBottom(m_alternate, rows);
    m_rows = rows;
    m_columns = columns;
    // Runs after the row changes, since rows added above still have the old width and restored
    // ones may have any.
    resizeColumns(m_primary, columns);
    resizeColumns(m_alternate, columns);
    damageAll();
    return delta;
}
