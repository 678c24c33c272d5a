#pragma once

#include <QString>
#include <QtGlobal>

#include <compare>
#include <utility>

class TerminalEmulator;

// The selected text of a terminal view. Positions are boundaries between cells on numbered lines
// of the session's whole output (TerminalEmulator::droppedLines() + line index), so a selection
// stays on its text while new output scrolls it up.
class TerminalSelection {
public:
    enum class Mode { Character, Word, Line };

    struct Point {
        qint64 line = 0;
        int column = 0; // boundary: 0 is before the first cell

        constexpr auto operator<=>(const Point &) const = default;
    };

    // Starts at a press. In Character mode `at` is the boundary nearest the pointer; in Word and
    // Line mode it is the cell under it, and its word or line is selected at once.
    void begin(Point at, Mode mode, const TerminalEmulator &emulator);
    // Moves the loose end to a drag position (a boundary or a cell, as for begin); Word and Line
    // modes grow by whole words or lines.
    void extend(Point to, const TerminalEmulator &emulator);
    // Selects exactly [from, to) (a search result).
    void select(Point from, Point to);
    void clear();

    bool isEmpty() const;
    // Start and end boundary, ordered.
    std::pair<Point, Point> range() const;
    // The selected cells [first, second) of a line with `columns` cells; empty when none.
    std::pair<int, int> columnsOn(qint64 line, int columns) const;
    QString text(const TerminalEmulator &emulator) const;

    // Boundaries of the word around the cell at `column` of a line, by index.
    static std::pair<int, int> wordAt(const TerminalEmulator &emulator, int lineIndex, int column);

private:
    Point m_anchorStart; // the cells first pressed on: [m_anchorStart, m_anchorEnd)
    Point m_anchorEnd;
    Point m_start;
    Point m_end;
    Mode m_mode = Mode::Character;
    bool m_active = false;
};
