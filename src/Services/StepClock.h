#pragma once

#include <QtGlobal>

#include <functional>

// Runs delayed steps on the main thread: the status item's return to rest, the clean-up after a
// delivered dictation. The system clock is monotonic (QTimer); tests put a clock of their own in
// its place and move it forward by hand.
class StepClock {
public:
    using Id = quint64;

    virtual ~StepClock() = default;

    // Runs `step` once after `seconds`; the id cancels it.
    virtual Id schedule(double seconds, std::function<void()> step) = 0;
    // Drops a pending step; an id that ran or is unknown is ignored.
    virtual void cancel(Id id) = 0;

    // The one QTimer-driven clock of the process.
    static StepClock &system();
};
