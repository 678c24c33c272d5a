#pragma once

#include "TerminalCell.h"

#include <cstdint>
#include <vector>

enum class TerminalCursorShape { Block, Underline, Bar };

// A copy of the lines in view at one moment: what the painter draws. Lines keep the width they
// were written with; the painter pads shorter ones with the background.
struct TerminalSnapshot {
    int rows = 0;
    int columns = 0;
    std::vector<TerminalLine> lines; // `rows` entries, top to bottom
    int firstLine = 0;               // line index of lines[0] (scrollback first, then the screen)

    // Row within `lines`, or -1 when the cursor's row is not in view.
    int cursorRow = -1;
    int cursorColumn = 0;
    bool cursorVisible = true;
    bool cursorBlinks = true;
    TerminalCursorShape cursorShape = TerminalCursorShape::Block;
    bool reverseVideo = false; // DECSCNM: default colours swapped for the whole screen
};
