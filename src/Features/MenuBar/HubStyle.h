#pragma once

#include <QColor>
#include <QPalette>
#include <QString>
#include <QVariant>

class QPainter;
class QRectF;
class QWidget;

// What the popover's hub and dictation pages add to the shared look (Views/ViewStyle): the
// faintest text strength, the desktop's named colours they use, symbols drawn in a paint, and
// keeping the keyboard focus across a rebuild.
namespace HubStyle {
// The window text below the tertiary strength: a line of a row that cannot be used.
QColor quaternary(const QPalette &palette);

QColor blue();
QColor cyan();
QColor red();
QColor purple();


// Which control inside a page that is about to be rebuilt has the keyboard focus, so that the
// rebuilt page gives it back: the control's object name and its row key (the property
// `keyProperty`, else its accessible name).
struct FocusMark {
    QString name;
    QVariant key;
};
inline constexpr const char *keyProperty = "hubRowKey";
FocusMark focusWithin(const QWidget *container);
void restoreFocus(QWidget *container, const FocusMark &mark);

// Draws a symbol centred in `box` in one colour; where the icon theme has no picture, nothing.
void paintSymbol(QPainter &painter, const QString &symbol, const QColor &colour, const QRectF &box, int size);
} // namespace HubStyle
