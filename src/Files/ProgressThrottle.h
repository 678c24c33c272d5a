#pragma once

#include <QtGlobal>

// Which running byte counts of one transfer are worth a report to the main thread: one per step
// of the larger of 128 KiB and a hundredth of the total, and always the count that reaches the
// total. A large transfer so reports about a hundred times, a small one at most once per 128 KiB,
// whatever the size of the SSH layer's pieces. Made on the main thread; afterwards used only by
// the connection's I/O thread.
class ProgressThrottle {
public:
    static constexpr qint64 smallestStep = 128 * 1024;

    explicit ProgressThrottle(qint64 total);

    // Whether the count passes; a passing count becomes the one the next step is measured from.
    bool passes(qint64 bytes);
    qint64 step() const { return m_step; }

private:
    qint64 m_total;
    qint64 m_step;
    qint64 m_last = 0;
};
