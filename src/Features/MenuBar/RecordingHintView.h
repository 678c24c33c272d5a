#pragma once

#include <QDateTime>
#include <QWidget>

#include <functional>

class QLabel;
class QTimer;

// Under a running recording: the time since the recording view appeared, redrawn every 0.2 s, and
// the hint that a click stops it.
class RecordingHintView : public QWidget {
    Q_OBJECT
public:
    using Clock = std::function<QDateTime()>;

    static constexpr int tickMs = 200;

    // Starts counting now, by `clock` (the system's wall clock when empty).
    explicit RecordingHintView(Clock clock = {}, QWidget *parent = nullptr);

    // Whole seconds as minutes without a leading zero and two-digit seconds ("0:07", "12:05");
    // a negative span (the clock was put back) reads 0:00.
    static QString elapsedText(qint64 milliseconds);

private:
    void tick();

    Clock m_clock;
    QDateTime m_start;
    QLabel *m_time;
    QTimer *m_timer;
};
