#include "TerminalCell.h"

#include <algorithm>
#include <cstring>

const std::u32string *TerminalLine::marksAt(int column) const
{
    for (const TerminalMarks &entry : marks) {
        if (entry.column == column)
            return &entry.marks;
    }
    return nullptr;
}

void TerminalLine::setMarks(int column, const std::uint32_t *codePoints, int count)
{
    for (TerminalMarks &entry : marks) {
        if (entry.column == column) {
            entry.marks.assign(codePoints, codePoints + count);
            return;
        }
    }
    marks.push_back({column, std::u32string(codePoints, codePoints + count)});
}

void TerminalLine::dropMarks(int from, int to)
{
    if (marks.empty())
        return;
    std::erase_if(marks, [&](const TerminalMarks &entry) { return entry.column >= from && entry.column < to; });
}

void TerminalLine::shiftMarks(int from, int to, int offset)
{
    if (marks.empty())
        return;
    std::vector<TerminalMarks> kept;
    kept.reserve(marks.size());
    for (TerminalMarks &entry : marks) {
        if (entry.column >= from && entry.column < to) {
            entry.column += offset;
            if (entry.column < from || entry.column >= to)
                continue; // pushed out of the range by the move
        }
        kept.push_back(std::move(entry));
    }
    marks = std::move(kept);
}

int TerminalLine::usedLength() const
{
    int length = int(cells.size());
    // Cells never written are zero bytes, blank and no part of a wide character: the run of them
    // after a line of output goes without looking at their fields.
    static constexpr unsigned char zero[sizeof(TerminalCell)] = {};
    while (length > 0 && std::memcmp(&cells[std::size_t(length - 1)], zero, sizeof zero) == 0)
        --length;
    // The second half of a wide character looks blank but must stay with its first half.
    while (length > 0 && cells[length - 1].isBlank()
           && !cells[length - 1].has(TerminalAttr::Combining | TerminalAttr::WideTail))
        --length;
    return length;
}

void TerminalLine::reset(int columns, const TerminalCell &blank)
{
    if (blank == TerminalCell()) {
        // Once per line of output (the row a scroll brings in): a never-written cell is all zero.
        cells.resize(std::size_t(columns));
        std::memset(static_cast<void *>(cells.data()), 0, cells.size() * sizeof(TerminalCell));
    } else {
        cells.assign(std::size_t(columns), blank);
    }
    marks.clear();
    wrapped = false;
}
