/*
 * Shows today's dictations, all dictations and their estimated cost as three tiles on one card.
 * The constructor builds the tiles with statTile() and keeps just their value labels; refresh()
 * writes the numbers into them, once at the start and again at each countsChanged. The cost is
 * derived from the total count, not from today's.
 */
#include "Features/Enhancements/View/UsageSettingsView.h"

#include "Features/Enhancements/UsageTracker.h"
#include "Views/BrandMark.h"
#include "Views/RoundedPanel.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace {

// One tile: the value in bold above its label, centred, taking an equal share of the width.
QLabel *statTile(QHBoxLayout *row, const QString &label)
{
    auto *tile = new QWidget;
    auto *layout = new QVBoxLayout(tile);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(3);
    auto *value = new QLabel;
    QFont valueFont = value->font();
    valueFont.setPixelSize(15);
    valueFont.setBold(true);
    value->setFont(valueFont);
    value->setAlignment(Qt::AlignCenter);
    auto *caption = new QLabel(label);
    QFont captionFont = caption->font();
    captionFont.setPixelSize(10);
    caption->setFont(captionFont);
    caption->setForegroundRole(QPalette::PlaceholderText);
    caption->setAlignment(Qt::AlignCenter);
    layout->addWidget(value);
    layout->addWidget(caption);
    // Each tile gets stretch 1 while the dividers get none, so the tiles share the width and the
    // dividers stay one pixel wide.
    row->addWidget(tile, 1);
    // The caption never changes after this, so the caller gets just the value label; the row's
    // widgets own both.
    return value;
}

QFrame *tileDivider()
{
    auto *line = new QFrame;
    line->setFrameShape(QFrame::VLine);
    line->setFixedSize(1, 30);
    line->setStyleSheet(QStringLiteral("color: rgba(128, 128, 128, 0.35);"));
    return line;
}

} // namespace

UsageSettingsView::UsageSettingsView(UsageTracker *usage, QWidget *parent)
    : QWidget(parent)
    , m_usage(usage)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(14);

    // A function that makes colour functions: indigo(0.08) returns one for the fill and
    // indigo(0.12) one for the border. The opacity is captured by value because the panel can call
    // the result after this constructor has returned.
    const auto indigo = [](qreal opacity) {
        return [opacity](const QPalette &) {
            QColor colour = BrandMark::indigo();
            colour.setAlphaF(float(opacity));
            return colour;
        };
    };
    auto *card = new RoundedPanel(12, indigo(0.08), indigo(0.12));
    card->setObjectName(QStringLiteral("usageCard"));
    auto *row = new QHBoxLayout(card);
    row->setContentsMargins(0, 12, 0, 12);
    row->setSpacing(0);
    m_today = statTile(row, QStringLiteral("Heute"));
    row->addWidget(tileDivider());
    m_total = statTile(row, QStringLiteral("Gesamt"));
    row->addWidget(tileDivider());
    m_cost = statTile(row, QStringLiteral("Kosten (ca.)"));
    layout->addWidget(card);
    layout->addStretch(1);

    // The three value labels must be set before this point, since refresh() writes to them
    // unchecked.
    if (m_usage)
        connect(m_usage, &UsageTracker::countsChanged, this, &UsageSettingsView::refresh);
    refresh();
}

void UsageSettingsView::refresh()
{
    // Without a tracker the tiles show zeros; costText() is static and needs no tracker either.
    const qint64 today = m_usage ? m_usage->todayCount() : 0;
    const qint64 total = m_usage ? m_usage->totalCount() : 0;
    m_today->setText(QString::number(today));
    m_total->setText(QString::number(total));
    m_cost->setText(UsageTracker::costText(total));
}
