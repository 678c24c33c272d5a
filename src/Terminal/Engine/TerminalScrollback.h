#pragma once

#include "TerminalCell.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// The lines that scrolled off the top of the primary screen, oldest first, in a ring of at most
// `limit` lines. A pushed line is copied without its trailing blanks, so short lines stay small,
// and a slot that falls off the top is reused for the next line.
class TerminalScrollback {
public:
    explicit TerminalScrollback(int limit = 10000);

    int size() const { return int(m_count); }
    int limit() const { return int(m_limit); }
    // Drops the oldest lines when the new limit is smaller.
    void setLimit(int limit);
    // How many lines have fallen off the top since the start: the number of the oldest kept line
    // in the stream of all lines ever pushed.
    std::int64_t dropped() const { return m_dropped; }

    // 0 = oldest.
    const TerminalLine &at(int index) const { return m_lines[(m_head + std::size_t(index)) % m_lines.size()]; }
    TerminalLine &newest() { return m_lines[(m_head + m_count - 1) % m_lines.size()]; }

    void push(const TerminalLine &line);
    // Takes the newest line back out (a screen that grows pulls lines down again).
    bool popNewest(TerminalLine &into);
    void clear();

private:
    std::vector<TerminalLine> m_lines; // grows to m_limit, then used as a ring
    std::size_t m_head = 0;
    std::size_t m_count = 0;
    std::size_t m_limit;
    std::int64_t m_dropped = 0;
};
