#pragma once

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QPalette>
#include <QString>
#include <QVariant>

#include <functional>

class QPainter;
class QRectF;

// The look the popover's pages share: text tones derived from the window text, so that they follow
// the light and the dark look; fonts by pixel size and weight; the desktop's named colours.
namespace HubStyle {
// The window text at an opacity ("primary" at 1).
QColor primary(const QPalette &palette, qreal alpha = 1.0);
QColor secondary(const QPalette &palette);
QColor tertiary(const QPalette &palette);
QColor quaternary(const QPalette &palette);
QFont font(qreal pixelSize, QFont::Weight weight = QFont::Normal);

QColor blue();
QColor cyan();
QColor green();
QColor orange();
QColor red();
QColor purple();

// Whether the palette is a dark look (light text on a dark window).
bool isDark(const QPalette &palette);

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

// A text whose colour is worked out from the palette it inherits, again whenever that changes: a
// secondary text stays secondary when the popover switches between light and dark.
class ToneLabel : public QLabel {
    Q_OBJECT
public:
    using Tone = std::function<QColor(const QPalette &)>;

    ToneLabel(const QString &text, qreal pixelSize, QFont::Weight weight, Tone tone, QWidget *parent = nullptr);

    void setTone(Tone tone);
    QColor colour() const { return palette().color(QPalette::WindowText); }

protected:
    void changeEvent(QEvent *event) override;

private:
    void applyTone();

    Tone m_tone;
    bool m_applying = false;
};
