/*
 * Shows how long a recording has been running, above a hint on how to stop it. The start is taken
 * once at construction, and a timer then rewrites the label from the clock.
 */
#include "Features/MenuBar/RecordingHintView.h"

#include "Features/MenuBar/HubStyle.h"
#include "Views/BrandMark.h"
#include "Views/ViewStyle.h"

#include <QFontDatabase>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

// m_start is read from m_clock, so m_clock has to stay declared before it in the class.
RecordingHintView::RecordingHintView(Clock clock, QWidget *parent)
    : QWidget(parent)
    , m_clock(clock ? std::move(clock) : Clock([] { return QDateTime::currentDateTime(); }))
    , m_start(m_clock())
    , m_time(new QLabel)
    , m_timer(new QTimer(this))
{
    setObjectName(QStringLiteral("recordingHint"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    m_time->setObjectName(QStringLiteral("elapsed"));
    QFont digits = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    digits.setPixelSize(14);
    digits.setWeight(QFont::DemiBold);
    m_time->setFont(digits);
    QPalette indigo = m_time->palette();
    indigo.setColor(QPalette::WindowText, BrandMark::indigo());
    m_time->setPalette(indigo);
    m_time->setAlignment(Qt::AlignCenter);
    column->addWidget(m_time);
    auto *hint = ViewStyle::text(QStringLiteral("Ich höre zu … Klicke zum Stoppen."), 11, QFont::Normal, ViewStyle::tertiary);
    hint->setAlignment(Qt::AlignCenter);
    column->addWidget(hint);
    // Fills the label at once; the first timeout comes only after tickMs.
    tick();
    m_timer->setInterval(tickMs);
    connect(m_timer, &QTimer::timeout, this, &RecordingHintView::tick);
    m_timer->start();
}

QString RecordingHintView::elapsedText(qint64 milliseconds)
{
    // Cuts off, never rounds up: 7999 ms is 7 seconds and reads "0:07".
    const qint64 seconds = std::max<qint64>(0, milliseconds) / 1000;
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

void RecordingHintView::tick()
{
    // Measured from the start each time, so late or dropped ticks add no error.
    m_time->setText(elapsedText(m_start.msecsTo(m_clock())));
}
