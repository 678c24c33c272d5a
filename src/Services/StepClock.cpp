/*
 * Runs each delayed step on a single-shot timer of its own, found by id in a table until it fires
 * or is cancelled. Whichever comes first takes the entry out, so the other finds nothing to do.
 */
#include "Services/StepClock.h"

#include <QCoreApplication>
#include <QHash>
#include <QTimer>

namespace {

class SystemStepClock final : public StepClock {
public:
    Id schedule(double seconds, std::function<void()> step) override
    {
        const Id id = ++m_next;
        auto *timer = new QTimer(QCoreApplication::instance());
        timer->setSingleShot(true);
        timer->setTimerType(Qt::PreciseTimer);
        QObject::connect(timer, &QTimer::timeout, timer, [this, id, step = std::move(step)] {
            // Taken out before the step runs, so a step that cancels its own id does nothing. The
            // timer is still emitting here, hence `deleteLater`.
            if (QTimer *done = m_timers.take(id))
                done->deleteLater();
            step();
        });
        m_timers.insert(id, timer);
        // Rounds to the nearest millisecond: 0.0126 s becomes 13.1 and is cut to 13.
        timer->start(int(seconds * 1000 + 0.5));
        return id;
    }

    void cancel(Id id) override
    {
        if (QTimer *timer = m_timers.take(id)) {
            timer->stop();
            timer->deleteLater();
        }
    }

private:
    Id m_next = 0;
    QHash<Id, QTimer *> m_timers;
};

} // namespace

StepClock &StepClock::system()
{
    static SystemStepClock clock;
    return clock;
}
