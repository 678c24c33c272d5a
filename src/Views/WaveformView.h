#pragma once

#include <QColor>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>

// The bar heights of the waveform: 40 values from 0.03 to 1, oldest first, advanced 30 times a
// second while recording. The newest bar follows the level, with a little noise and a slow wave so
// that it keeps moving in silence.
class WaveformState : public QObject {
    Q_OBJECT
public:
    static constexpr int barCount = 40;
    static constexpr double restLevel = 0.03;
    static constexpr int frameIntervalMs = 1000 / 30;

    // `noise` draws from [−0.06, 0.06]; tests pass their own.
    explicit WaveformState(std::function<double()> noise = {}, QObject *parent = nullptr);

    const QList<double> &levels() const { return m_levels; }
    double phase() const { return m_phase; }
    float currentAudioLevel() const { return m_currentAudioLevel; }
    void setCurrentAudioLevel(float level) { m_currentAudioLevel = level; }
    bool isTimerRunning() const { return m_timer.isActive(); }

    // Starts the frame timer unless it runs.
    void startTimer();
    void stopTimer();
    // One frame: the oldest bar goes, a new one comes on the right.
    void tick();
    // Stops, then eases the bars back to rest over 0.4 s; the phase starts over.
    void settle();

signals:
    void levelsChanged();

private:
    void setLevels(QList<double> levels);

    QList<double> m_levels;
    float m_currentAudioLevel = 0;
    double m_phase = 0;
    QTimer m_timer;
    std::function<double()> m_noise;
    QPointer<QVariantAnimation> m_settling;
};

// The animated bar graph shown while a dictation records: 40 capsules 2.5 points wide and 2 apart,
// up to 40 points high, in the accent colour at an opacity that grows with the bar.
class WaveformView : public QWidget {
    Q_OBJECT
public:
    explicit WaveformView(QWidget *parent = nullptr);

    void setAudioLevel(float level);
    void setRecording(bool recording);
    void setAccentColor(const QColor &colour);

    float audioLevel() const { return m_audioLevel; }
    bool isRecording() const { return m_recording; }
    WaveformState *state() { return &m_state; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    WaveformState m_state;
    float m_audioLevel = 0;
    bool m_recording = false;
    QColor m_accent;
};
