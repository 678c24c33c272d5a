/*
 * Shows the audio level as a row of bars that moves to the left while recording. On each timer
 * tick WaveformState drops the oldest level and appends a new one, and its levelsChanged signal
 * makes WaveformView repaint. The view runs the timer only while it is both recording and visible.
 * When recording ends, settle() replaces the ticking with a short animation back to the resting
 * row; timer and animation both write the levels, so starting one stops the other.
 */
#include "Views/WaveformView.h"

#include "Views/BrandMark.h"

#include <QPainter>
#include <QPainterPath>
#include <QRandomGenerator>

#include <algorithm>
#include <cmath>

namespace {

constexpr double barWidth = 2.5;
constexpr double barSpacing = 2;
constexpr double tallestBar = 40;

} // namespace

WaveformState::WaveformState(std::function<double()> noise, QObject *parent)
    : QObject(parent)
    , m_levels(barCount, restLevel)
    , m_noise(std::move(noise))
{
    if (!m_noise)
        m_noise = [] { return QRandomGenerator::global()->bounded(0.12) - 0.06; };
    m_timer.setInterval(frameIntervalMs);
    connect(&m_timer, &QTimer::timeout, this, &WaveformState::tick);
}

void WaveformState::startTimer()
{
    if (m_timer.isActive())
        return;
    // Stopped partway, the animation does not emit finished, so the row carries on from its
    // present levels instead of jumping to rest.
    if (m_settling)
        m_settling->stop();
    m_timer.start();
}

void WaveformState::stopTimer()
{
    m_timer.stop();
}

void WaveformState::tick()
{
    m_phase += 0.15;
    QList<double> levels = m_levels;
    levels.removeFirst();
    // A level of 0.5 with noise of 0.02 at the crest of the sine gives 0.5 + 0.02 + 0.03 = 0.55.
    // The sine repeats about every 42 ticks. The sum is then held between restLevel and 1.
    double value = double(m_currentAudioLevel) + m_noise() + std::sin(m_phase) * 0.03;
    value = std::max(std::min(value, 1.0), restLevel);
    levels.append(value);
    setLevels(std::move(levels));
}

void WaveformState::settle()
{
    stopTimer();
    m_phase = 0;
    // Every step is worked out from this copy. Starting from the current levels would apply the
    // easing again to values already eased.
    const QList<double> from = m_levels;
    auto *animation = new QVariantAnimation(this);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    animation->setDuration(400);
    animation->setEasingCurve(QEasingCurve::OutCubic);
    connect(animation, &QVariantAnimation::valueChanged, this, [this, from](const QVariant &value) {
        const double t = value.toDouble();
        QList<double> levels = from;
        for (double &level : levels)
            level = level + (restLevel - level) * t;
        setLevels(std::move(levels));
    });
    // Puts each bar exactly at rest, whatever rounding the last step left.
    connect(animation, &QVariantAnimation::finished, this, [this] { setLevels(QList<double>(barCount, restLevel)); });
    if (m_settling)
        m_settling->stop();
    m_settling = animation;
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

// Both callers keep the number of levels: tick() removes one and adds one, settle() only changes
// values.
void WaveformState::setLevels(QList<double> levels)
{
    m_levels = std::move(levels);
    emit levelsChanged();
}

WaveformView::WaveformView(QWidget *parent)
    : QWidget(parent)
    , m_accent(BrandMark::indigo())
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setAccessibleName(QStringLiteral("Pegel"));
    // update() has several overloads; this picks the one without arguments, which repaints the
    // whole widget.
    connect(&m_state, &WaveformState::levelsChanged, this, qOverload<>(&QWidget::update));
}

// Only stores the level; the bars show it from the next tick.
void WaveformView::setAudioLevel(float level)
{
    if (level == m_audioLevel)
        return;
    m_audioLevel = level;
    m_state.setCurrentAudioLevel(level);
}

void WaveformView::setRecording(bool recording)
{
    if (recording == m_recording)
        return;
    m_recording = recording;
    if (recording) {
        m_state.setCurrentAudioLevel(m_audioLevel);
        // While the view is hidden the timer stays off, and showEvent() starts it later.
        if (isVisible())
            m_state.startTimer();
    } else {
        m_state.settle();
    }
}

void WaveformView::setAccentColor(const QColor &colour)
{
    m_accent = colour;
    update();
}

QSize WaveformView::sizeHint() const
{
    // There is one gap fewer than there are bars: ten bars would need 10 * 2.5 + 9 * 2 = 43
    // pixels.
    const int width = int(std::ceil(WaveformState::barCount * barWidth + (WaveformState::barCount - 1) * barSpacing));
    return {width, int(tallestBar)};
}

void WaveformView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const QList<double> &levels = m_state.levels();
    const double rowWidth = levels.size() * barWidth + (levels.size() - 1) * barSpacing;
    double x = (width() - rowWidth) / 2;
    const double middle = height() / 2.0;
    for (const double level : levels) {
        // A level of 0.5 gives a bar 20 pixels high at an opacity of 0.625. The minimum of 2 keeps
        // quiet bars visible.
        const double barHeight = std::max(2.0, tallestBar * level);
        QColor colour = m_accent;
        colour.setAlphaF(float(std::clamp(0.25 + 0.75 * level, 0.0, 1.0)));
        QPainterPath capsule;
        capsule.addRoundedRect(QRectF(x, middle - barHeight / 2, barWidth, barHeight), barWidth / 2, barWidth / 2);
        painter.fillPath(capsule, colour);
        x += barWidth + barSpacing;
    }
}

void WaveformView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_state.setCurrentAudioLevel(m_audioLevel);
    if (m_recording)
        m_state.startTimer();
}

// The levels and the recording state are kept, so a view shown again while recording continues
// from the same row.
void WaveformView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_state.stopTimer();
}
