/*
 * Thins out byte counts: with a total of 1000000 the step is 131072, so 131071 fails.
 */
#include "Files/ProgressThrottle.h"

#include <algorithm>

ProgressThrottle::ProgressThrottle(qint64 total)
    : m_total(total)
    , m_step(std::max(smallestStep, total / 100))
{
}

bool ProgressThrottle::passes(qint64 bytes)
{
    if (bytes < m_total && bytes - m_last < m_step)
        return false;
    m_last = bytes;
    return true;
}
