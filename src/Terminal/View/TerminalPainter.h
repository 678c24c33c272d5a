#pragma once

#include "Terminal/Engine/TerminalSnapshot.h"

#include <QColor>
#include <QFont>
#include <QRect>

#include <array>
#include <optional>
#include <utility>
#include <vector>

class QPainter;

// Fonts, cell metrics and theme colours of a terminal view: everything the painter needs besides
// the lines themselves.
struct TerminalPaintStyle {
    QFont regular;
    int cellWidth = 8;
    int cellHeight = 16;
    int ascent = 12;
    QColor foreground{235, 235, 235};
    QColor background{0, 0, 0};
    QColor caret{0, 209, 255};

    // Metrics and the regular variant of a monospaced font. Each variant gets letter spacing that
    // makes its advance exactly one whole cell, so a run of text drawn at once stays on the grid.
    static TerminalPaintStyle forFont(const QFont &font);
    // The bold, italic and bold italic variants are fitted when first asked for: loading a style
    // of a font takes tens of milliseconds, and many screens never show one.
    const QFont &fontFor(bool isBold, bool isItalic) const;

private:
    mutable std::array<std::optional<QFont>, 3> m_variants; // bold, italic, bold italic
};

// What changes from frame to frame besides the lines: selection, focus and the blink phase.
struct TerminalPaintState {
    // Per row of the snapshot: the selected cells [first, second), empty when first >= second.
    std::vector<std::pair<int, int>> selection;
    bool focused = false;
    bool cursorOn = true; // the blink phase; a cursor that does not blink is always on
};

// Draws a snapshot with QPainter. Holds no state of its own: the same inputs give the same pixels.
class TerminalPainter {
public:
    // Paints the rows that intersect `exposed` (pixels, origin at the first cell).
    void paint(QPainter &painter, const TerminalSnapshot &snapshot, const TerminalPaintStyle &style,
               const TerminalPaintState &state, const QRect &exposed) const;

    // The colour a cell's foreground or background shows as, before inversion and selection.
    static QColor resolve(TerminalColor color, const QColor &fallback);

private:
    void paintRow(QPainter &painter, const TerminalLine &line, int row, int columns, const TerminalPaintStyle &style,
                  const TerminalPaintState &state, const QColor &defaultForeground,
                  const QColor &defaultBackground) const;
    void paintCursor(QPainter &painter, const TerminalSnapshot &snapshot, const TerminalPaintStyle &style,
                     const TerminalPaintState &state, const QColor &defaultBackground) const;
};
