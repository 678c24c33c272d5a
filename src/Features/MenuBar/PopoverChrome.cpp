/*
 * Paints the band behind page headers and builds two preset buttons for the popover. The band is
 * painted in layers, back to front: background, wash, bottom line. Both button functions return a
 * widget without a parent and with no click handler, so the caller places and connects it.
 */
#include "Features/MenuBar/PopoverChrome.h"

#include "Views/BrandMark.h"
#include "Views/SubtleButton.h"
#include "Views/ViewStyle.h"

#include <QLinearGradient>
#include <QPainter>

// The options are bits to be combined: brandWash | bottomLine gives 3 and paints both extras,
// plain gives neither.
HeaderBackdrop::HeaderBackdrop(int options, QWidget *parent)
    : QWidget(parent)
    , m_options(options)
{}

void HeaderBackdrop::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QRectF area(rect());
    // Half transparent, so whatever lies behind the band shines through.
    painter.fillRect(area, ViewStyle::withAlpha(palette().color(QPalette::Base), 0.5));
    if (m_options & brandWash) {
        QLinearGradient wash(area.topLeft(), area.bottomRight());
        wash.setColorAt(0, ViewStyle::withAlpha(BrandMark::indigo(), 0.1));
        wash.setColorAt(1, ViewStyle::withAlpha(BrandMark::cyan(), 0.05));
        painter.fillRect(area, wash);
    }
    // The same grey as the dividers between the parts of a window, at half their strength.
    if (m_options & bottomLine)
        painter.fillRect(QRectF(0, area.height() - 1, area.width(), 1),
                         ViewStyle::withAlpha(QColor(128, 128, 128), 0.5 * 0.35));
}

SubtleButton *pageBackButton()
{
    auto *back = new SubtleButton(QStringLiteral("Zurück"));
    back->setObjectName(QStringLiteral("backButton"));
    back->setFont(ViewStyle::sizedFont(12));
    back->setSymbol(QStringLiteral("chevron.left"), 10, QStringLiteral("‹"));
    back->setSpacing(3);
    back->setForeground(&ViewStyle::secondary);
    return back;
}

SubtleButton *plateButton(const QString &title, const QMargins &padding)
{
    auto *button = new SubtleButton(title);
    button->setFont(ViewStyle::sizedFont(12, QFont::Medium));
    button->setPadding(padding);
    // The plate colours are functions of the palette rather than fixed colours, unlike the brand
    // tints of the header wash.
    button->setPlate(
        8, [](const QPalette &palette) { return ViewStyle::faint(palette, 0.06); },
        [](const QPalette &palette) { return ViewStyle::faint(palette, 0.08); });
    return button;
}
