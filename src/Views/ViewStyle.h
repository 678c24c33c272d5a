#pragma once

#include <QColor>
#include <QFont>
#include <QString>

#include <functional>

class QBoxLayout;
class QFrame;
class QHBoxLayout;
class QLabel;
class QLayout;
class QPainter;
class QPalette;
class QPlainTextEdit;
class QPushButton;
class QRectF;
class QScrollArea;
class QSplitter;
class QToolButton;
class QVBoxLayout;
class QWidget;

// Pieces of look the windows share.
namespace ViewStyle {
// A thin horizontal line between the parts of a window.
QFrame *divider();
// `text` as a tool tip that shows it as it stands: Qt takes a tool tip that looks like markup for
// rich text, and names and paths come from servers and other devices.
QString plainToolTip(const QString &text);
// A borderless scroll area, showing what lies under it, that gives `content` its width and scrolls
// it vertically where the height runs out. With `asksForContentHeight` the area wants the height
// the content needs at its width (a window sized from it shows everything where the screen has
// room); otherwise it is content with little.
QScrollArea *scrollArea(QWidget *content, bool asksForContentHeight = false);
// The filled accent look of the main button of a sheet.
void makeProminent(QPushButton *button);
// A borderless button that shows the symbol in its text colour (SymbolIcons::follow), with `help`
// as its tooltip and accessible name, and as its text where the icon theme has no picture.
QToolButton *symbolButton(const QString &symbol, const QString &help);
// A wrapping small text in the colour given, or, without one, in the secondary text colour.
QLabel *caption(const QString &text, int pixelSize, const QColor &colour = {});
// The font at the pixel size and weight given.
QFont sized(QFont font, int pixelSize, QFont::Weight weight = QFont::Normal);
// A frameless multi-line editor on a rounded card: the card filled and outlined in the text colour
// at the opacities given (an outline of 0.5 inside the shape), so it follows the look it is shown in.
QWidget *roundedEditor(QPlainTextEdit *editor, qreal radius, qreal fillAlpha, qreal borderAlpha);
// Takes every item out of the layout. Its widgets leave the window at once and are deleted later,
// since one of their buttons may be the one whose click is still being handled.
void clearLayout(QLayout *layout);

// The application's font at a size given in logical pixels (a half pixel rounds up: text the
// layouts measure never gets narrower than asked for) and a weight.
QFont sizedFont(qreal pixels, QFont::Weight weight = QFont::Normal);
// The window text at the strengths of the popover's text hierarchy; they follow light and dark.
// Whether the palette is a dark look (light text on a dark window).
bool isDark(const QPalette &palette);
// The keyboard focus around a row or button: a 2-pixel ring in a blue that stands out on the card
// in either theme, with a soft halo outside it.
void paintFocusRing(QPainter &painter, const QRectF &bounds, qreal radius, const QPalette &palette);

QColor primary(const QPalette &palette);
QColor secondary(const QPalette &palette);
QColor tertiary(const QPalette &palette);
// The window text at a low opacity, for the faint fills of cards and plates.
QColor faint(const QPalette &palette, qreal opacity);
// A colour at another opacity.
QColor withAlpha(QColor colour, qreal opacity);
// Keeps the widget's text colour at `tint` of the palette it inherits from its parent, also after
// the window it sits in changes between the light and the dark look.
void followTextColour(QWidget *widget, std::function<QColor(const QPalette &)> tint);
// A plain-text label at a size, a weight and a text strength (the window text when none is given).
QLabel *text(const QString &content, qreal pixels, QFont::Weight weight = QFont::Normal,
             std::function<QColor(const QPalette &)> tint = {});

// A horizontal split view, added to `into`, whose user-movable divider never collapses a side, and
// its left column: a vertical stack without margins or spacing, at least `leftMinimumWidth` wide.
struct SplitView {
    QSplitter *splitter;
    QWidget *left;
    QVBoxLayout *leftLayout;
};
SplitView splitView(QBoxLayout *into, int leftMinimumWidth);
// The row of borderless plus and minus buttons (named "add" and "remove") under an editable list,
// symbols drawn in the buttons' text colour.
struct ListFooter {
    QHBoxLayout *layout;
    QToolButton *add;
    QToolButton *remove;
};
ListFooter listFooter();
// The header row at the top of a window, added to `into` with a divider below it: 16 px all round,
// an accent symbol when one is named, the title (plain text, bold, 13 px), then room; widgets added
// to `layout` afterwards line up at the right end.
struct WindowHeader {
    QHBoxLayout *layout;
    QLabel *title;
};
WindowHeader windowHeader(QVBoxLayout *into, const QString &title, const QString &symbol = {});
// What an editor column shows while nothing is selected: a large secondary symbol above a
// secondary text (named "emptyEditor"), both centred.
QWidget *emptyState(const QString &symbol, const QString &text);
} // namespace ViewStyle
