/*
 * Turns a terminal snapshot into pixels on a grid of whole-pixel cells. A style built from a font
 * supplies the cell size and the font variants; paint() fills the exposed area with the default
 * background, draws the exposed rows and puts the cursor on top. Within a row the backgrounds come
 * first and the text after, both gathered into runs to keep the number of painter calls low. The
 * fonts are spaced out or squeezed to the cell width, which is what keeps a run of characters in
 * line with the columns.
 */
#include "Terminal/View/TerminalPainter.h"

#include "Terminal/TerminalColors.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QtMath>

#include <algorithm>

namespace {

struct CellColors {
    QColor foreground;
    QColor background;
};

// Selection and the Inverse attribute each swap the two colours, so a selected inverse cell is
// swapped twice and shows its plain colours, which sets it apart from unselected inverse cells
// beside it.
CellColors colorsOf(const TerminalCell &cell, bool selected, const QColor &defaultForeground,
                    const QColor &defaultBackground)
{
    CellColors colors{TerminalPainter::resolve(cell.fg, defaultForeground),
                      TerminalPainter::resolve(cell.bg, defaultBackground)};
    if (cell.has(TerminalAttr::Inverse))
        std::swap(colors.foreground, colors.background);
    if (selected)
        std::swap(colors.foreground, colors.background);
    return colors;
}

// Characters whose glyph in a monospaced font has the cell's advance, so a run of them can be
// drawn with one call. Anything else (wide, combined, symbols that may come from a fallback font
// with another advance) is drawn on its own at its cell.
bool drawsInRuns(char32_t ch)
{
    // The ranges leave out the control codes 0x7F to 0x9F, and everything accepted fits in one
    // UTF-16 unit, which paintRow relies on when it appends to a run.
    return (ch >= 0x20 && ch < 0x7F) || (ch >= 0xA0 && ch < 0x180);
}

void drawDecorations(QPainter &painter, int x, int y, int width, int underline, bool strike,
                     const TerminalPaintStyle &style, const QColor &color)
{
    if (underline == 0 && !strike)
        return;
    const int thickness = std::max(1, style.cellHeight / 16);
    if (underline != 0) {
        // The line sits below the baseline but is held inside the cell, so it does not run into
        // the next row. With ascent 12 and height 16 the thickness is 1 and the line lies at y +
        // 13.
        const int lineY = std::min(y + style.ascent + thickness, y + style.cellHeight - thickness);
        painter.fillRect(x, lineY, width, thickness, color);
        // The second line of a double underline goes above the first, where there is room: at y +
        // 11 in the same example.
        if (underline == 2)
            painter.fillRect(x, std::max(y, lineY - 2 * thickness), width, thickness, color);
    }
    if (strike)
        painter.fillRect(x, y + style.cellHeight / 2, width, thickness, color);
}

// `font` with the letter spacing that makes its advance `cellWidth`.
QFont fittedToCell(QFont font, int cellWidth)
{
    // With an advance of 8.4 and a cell of 8 the spacing is -0.4, so 80 characters cover 640
    // pixels and not 672.
    const qreal advance = QFontMetricsF(font).horizontalAdvance(QLatin1Char('M'));
    font.setLetterSpacing(QFont::AbsoluteSpacing, cellWidth - advance);
    return font;
}

} // namespace

// The colours keep their defaults here; a caller that replaces a style for a new font has to carry
// its colours over, as TerminalView::changeEvent does.
TerminalPaintStyle TerminalPaintStyle::forFont(const QFont &font)
{
    TerminalPaintStyle style;
    QFont base = font;
    // Kerning would move pairs of letters off the grid, and spacing already set in the caller's
    // font would be measured as part of the cell.
    base.setKerning(false);
    base.setLetterSpacing(QFont::AbsoluteSpacing, 0);
    const QFontMetricsF metrics(base);
    // Cell sizes are used as divisors, so they must not be 0 even for a font without usable
    // metrics.
    style.cellWidth = std::max(1, qRound(metrics.horizontalAdvance(QLatin1Char('M'))));
    style.ascent = qCeil(metrics.ascent());
    // Both parts are rounded up so that neither is cut off: 11.2 and 3.1 give 12 + 4 = 16.
    style.cellHeight = std::max(1, style.ascent + qCeil(metrics.descent()));
    style.regular = fittedToCell(base, style.cellWidth);
    return style;
}

// The reference points into this style, so a variant keeps its address while the style lives;
// paintRow compares these addresses to tell fonts apart.
const QFont &TerminalPaintStyle::fontFor(bool isBold, bool isItalic) const
{
    if (!isBold && !isItalic)
        return regular;
    std::optional<QFont> &variant = m_variants[std::size_t(isBold && isItalic ? 2 : isItalic ? 1 : 0)];
    if (!variant) {
        QFont font = regular;
        // A variant's own advance may differ from the regular one, so the regular spacing is
        // removed and a new one worked out.
        font.setLetterSpacing(QFont::AbsoluteSpacing, 0);
        font.setBold(isBold);
        font.setItalic(isItalic);
        variant = fittedToCell(font, cellWidth);
    }
    return *variant;
}

QColor TerminalPainter::resolve(TerminalColor color, const QColor &fallback)
{
    if (color.isDefault())
        return fallback;
    return QColor::fromRgb(TerminalColors::resolve(color, 0));
}

void TerminalPainter::paint(QPainter &painter, const TerminalSnapshot &snapshot, const TerminalPaintStyle &style,
                            const TerminalPaintState &state, const QRect &exposed) const
{
    // DECSCNM turns the whole screen's default colours around.
    const QColor defaultForeground = snapshot.reverseVideo ? style.background : style.foreground;
    const QColor defaultBackground = snapshot.reverseVideo ? style.foreground : style.background;
    painter.fillRect(exposed, defaultBackground);
    const int firstRow = std::max(0, exposed.top() / style.cellHeight);
    // QRect::bottom() is the last pixel inside, so 32 exposed pixels from the top with cells of 16
    // end at row 1. The size is made signed first: an empty snapshot gives -1 and no row is drawn.
    const int lastRow = std::min(int(snapshot.lines.size()) - 1, exposed.bottom() / style.cellHeight);
    for (int row = firstRow; row <= lastRow; ++row)
        paintRow(painter, snapshot.lines[std::size_t(row)], row, snapshot.columns, style, state, defaultForeground,
                 defaultBackground);
    // Comes after the rows because a block cursor covers the text under it; the test also keeps
    // paintCursor's access to `lines` in range.
    if (snapshot.cursorRow >= firstRow && snapshot.cursorRow <= lastRow)
        paintCursor(painter, snapshot, style, state, defaultBackground);
}

void TerminalPainter::paintRow(QPainter &painter, const TerminalLine &line, int row, int columns,
                               const TerminalPaintStyle &style, const TerminalPaintState &state,
                               const QColor &defaultForeground, const QColor &defaultBackground) const
{
    const int y = row * style.cellHeight;
    const int cw = style.cellWidth;
    // A line may hold fewer cells than the screen has columns. The background loop goes on over
    // blank cells, so a selection shows past the line's end; the text loop stops at the last real
    // cell.
    const int lineColumns = std::min(line.columns(), columns);
    std::pair<int, int> selected{0, 0};
    if (std::size_t(row) < state.selection.size())
        selected = state.selection[std::size_t(row)];
    const TerminalCell blank;
    auto cellAt = [&](int column) -> const TerminalCell & {
        return column < lineColumns ? line.cells[std::size_t(column)] : blank;
    };
    auto isSelected = [&](int column) { return column >= selected.first && column < selected.second; };

    // Backgrounds in runs of one colour.
    for (int column = 0; column < columns;) {
        // All backgrounds are down before any text, or a glyph that reaches past its cell would be
        // cut off by its neighbour's fill.
        const QColor background = colorsOf(cellAt(column), isSelected(column), defaultForeground, defaultBackground)
                                      .background;
        int end = column + 1;
        while (end < columns
               && colorsOf(cellAt(end), isSelected(end), defaultForeground, defaultBackground).background == background)
            ++end;
        if (background != defaultBackground)
            painter.fillRect(column * cw, y, (end - column) * cw, style.cellHeight, background);
        column = end;
    }

    // Text in runs of one style; each run starts at its cell, so the grid holds.
    QString run;
    int runStart = 0;
    int runEnd = 0;
    QColor runColor;
    const QFont *runFont = nullptr;
    int runUnderline = 0;
    bool runStrike = false;
    const int baseline = y + style.ascent;
    auto flush = [&] {
        if (run.isEmpty())
            return;
        painter.setFont(*runFont);
        painter.setPen(runColor);
        painter.drawText(QPointF(runStart * cw, baseline), run);
        drawDecorations(painter, runStart * cw, y, (runEnd - runStart) * cw, runUnderline, runStrike, style, runColor);
        run.clear();
    };
    for (int column = 0; column < lineColumns; ++column) {
        const TerminalCell &cell = line.cells[std::size_t(column)];
        if (cell.has(TerminalAttr::WideTail))
            continue;
        const char32_t ch = cell.ch == 0 ? U' ' : char32_t(cell.ch);
        const int underline = cell.underline();
        const bool strike = cell.has(TerminalAttr::Strike);
        // A plain blank has nothing left to draw and ends the run: "ls -l" becomes "ls" at column
        // 0 and "-l" at column 3. Underlined or struck blanks go on, as their lines must show.
        if (ch == U' ' && underline == 0 && !strike) {
            flush();
            continue;
        }
        const QColor color = colorsOf(cell, isSelected(column), defaultForeground, defaultBackground).foreground;
        const QFont &font = style.fontFor(cell.has(TerminalAttr::Bold), cell.has(TerminalAttr::Italic));
        const bool wide = cell.has(TerminalAttr::Wide);
        if (drawsInRuns(ch) && !wide && !cell.has(TerminalAttr::Combining)) {
            // Any change of style, or a gap since the last cell, draws what was gathered and
            // starts anew at this column.
            if (run.isEmpty() || runEnd != column || runColor != color || runFont != &font || runUnderline != underline
                || runStrike != strike) {
                flush();
                runStart = column;
                runColor = color;
                runFont = &font;
                runUnderline = underline;
                runStrike = strike;
            }
            run.append(QChar(char16_t(ch)));
            runEnd = column + 1;
            continue;
        }
        // A glyph drawn on its own ends the run; the next character starts a new one at its own
        // cell, whatever this glyph's real advance is.
        flush();
        QString glyph = QString::fromUcs4(&ch, 1);
        if (cell.has(TerminalAttr::Combining)) {
            if (const std::u32string *marks = line.marksAt(column))
                glyph += QString::fromUcs4(marks->data(), qsizetype(marks->size()));
        }
        painter.setFont(font);
        painter.setPen(color);
        painter.drawText(QPointF(column * cw, baseline), glyph);
        drawDecorations(painter, column * cw, y, (wide ? 2 : 1) * cw, underline, strike, style, color);
    }
    flush();
}

void TerminalPainter::paintCursor(QPainter &painter, const TerminalSnapshot &snapshot, const TerminalPaintStyle &style,
                                  const TerminalPaintState &state, const QColor &defaultBackground) const
{
    // The blink phase counts only with focus; without it the outline below stays steady.
    if (!snapshot.cursorVisible || (state.focused && !state.cursorOn))
        return;
    const TerminalLine &line = snapshot.lines[std::size_t(snapshot.cursorRow)];
    // Keeps the cursor on the grid if its column lies past the last cell, and at 0 for a snapshot
    // without columns.
    const int column = std::clamp(snapshot.cursorColumn, 0, std::max(snapshot.columns - 1, 0));
    const TerminalCell cell = column < line.columns() ? line.cells[std::size_t(column)] : TerminalCell();
    const int width = (cell.has(TerminalAttr::Wide) ? 2 : 1) * style.cellWidth;
    const QRect cellRect(column * style.cellWidth, snapshot.cursorRow * style.cellHeight, width, style.cellHeight);
    if (!state.focused) {
        // Without focus the cursor only marks its place.
        painter.setPen(style.caret);
        painter.setBrush(Qt::NoBrush);
        // A one pixel pen draws a rectangle one pixel larger than its size, so it is shrunk to
        // stay inside the cell.
        painter.drawRect(cellRect.adjusted(0, 0, -1, -1));
        return;
    }
    const int thickness = std::max(2, style.cellHeight / 10);
    switch (snapshot.cursorShape) {
    case TerminalCursorShape::Underline:
        // For a cell from 32 to 47 and a thickness of 2 the bar starts at 46 and fills the last
        // two pixel rows.
        painter.fillRect(cellRect.left(), cellRect.bottom() + 1 - thickness, width, thickness, style.caret);
        break;
    case TerminalCursorShape::Bar:
        painter.fillRect(cellRect.left(), cellRect.top(), thickness, style.cellHeight, style.caret);
        break;
    case TerminalCursorShape::Block: {
        painter.fillRect(cellRect, style.caret);
        // The block has covered the character, so it is drawn again in the background colour to
        // stand out against the caret.
        if (cell.ch != 0 && cell.ch != U' ') {
            const char32_t ch = cell.ch;
            QString glyph = QString::fromUcs4(&ch, 1);
            if (const std::u32string *marks = line.marksAt(column))
                glyph += QString::fromUcs4(marks->data(), qsizetype(marks->size()));
            painter.setFont(style.fontFor(cell.has(TerminalAttr::Bold), cell.has(TerminalAttr::Italic)));
            painter.setPen(defaultBackground);
            painter.drawText(QPointF(cellRect.left(), cellRect.top() + style.ascent), glyph);
        }
        break;
    }
    }
}
