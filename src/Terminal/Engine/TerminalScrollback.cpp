/*
 * Keeps a bounded history in which the i-th oldest line sits at (m_head + i) modulo the vector's
 * size. A push raises m_dropped + m_count by one and a pop lowers it by one. Clearing or changing
 * the limit leaves that sum alone, so line numbering continues across both.
 */
#include "TerminalScrollback.h"

#include <algorithm>

TerminalScrollback::TerminalScrollback(int limit)
    : m_limit(std::size_t(std::max(limit, 0)))
{
}

void TerminalScrollback::setLimit(int limit)
{
    const std::size_t newLimit = std::size_t(std::max(limit, 0));
    if (newLimit == m_limit)
        return;
    // Re-pack oldest-first so that the ring starts at index 0 again.
    std::vector<TerminalLine> lines;
    const std::size_t keep = std::min(m_count, newLimit);
    lines.reserve(keep);
    // With 5 lines and a new limit of 3, i runs from 2 to 4 and m_dropped grows by 2.
    for (std::size_t i = m_count - keep; i < m_count; ++i)
        lines.push_back(std::move(m_lines[(m_head + i) % m_lines.size()]));
    m_dropped += std::int64_t(m_count - keep);
    m_lines = std::move(lines);
    m_head = 0;
    m_count = keep;
    m_limit = newLimit;
}

void TerminalScrollback::push(const TerminalLine &line)
{
    if (m_limit == 0) {
        ++m_dropped;
        return;
    }
    TerminalLine *slot;
    if (m_count < m_lines.size()) {
        // After a pop the ring has a free slot behind the newest line.
        slot = &m_lines[(m_head + m_count) % m_lines.size()];
        ++m_count;
    } else if (m_lines.size() < m_limit) {
        // Appending keeps the order because m_head leaves 0 only once the vector has reached
        // m_limit.
        slot = &m_lines.emplace_back();
        ++m_count;
    } else {
        slot = &m_lines[m_head];
        m_head = (m_head + 1) % m_lines.size();
        ++m_dropped;
    }
    const std::size_t used = std::size_t(line.usedLength());
    // A recycled slot keeps its buffer unless it is far larger than this line needs.
    if (slot->cells.capacity() > 2 * used + 16)
        std::vector<TerminalCell>().swap(slot->cells);
    slot->cells.assign(line.cells.begin(), line.cells.begin() + std::ptrdiff_t(used));
    slot->marks = line.marks;
    slot->wrapped = line.wrapped;
}

bool TerminalScrollback::popNewest(TerminalLine &into)
{
    if (m_count == 0)
        return false;
    // Must precede the decrement, since newest() finds its slot through m_count. The cells come
    // back without the trailing blanks that push() cut.
    TerminalLine &line = newest();
    into.cells = std::move(line.cells);
    into.marks = std::move(line.marks);
    into.wrapped = line.wrapped;
    line = TerminalLine();
    --m_count;
    return true;
}

void TerminalScrollback::clear()
{
    m_dropped += std::int64_t(m_count);
    m_lines.clear();
    m_head = 0;
    m_count = 0;
}
