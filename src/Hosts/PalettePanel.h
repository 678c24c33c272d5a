#pragma once

#include <QList>
#include <QPalette>
#include <QString>
#include <QWidget>

#include <functional>

class QHBoxLayout;
class QLabel;
class QLineEdit;
class QScrollArea;
class QVBoxLayout;

// The keyboard-first body shared by the floating palettes: a search row, a divider and a list of
// two-line rows with one highlighted. It keeps the query and the highlight; what the rows are and
// what choosing one does belongs to the palette that owns it.
class PalettePanel : public QWidget {
    Q_OBJECT

public:
    struct Row {
        QString symbol;
        QString title;
        QString subtitle;
        bool monospacedTitle = false; // commands: fixed-width, shortened in the middle
    };

    static constexpr int width = 560;
    static constexpr int maxListHeight = 320;

    PalettePanel(const QString &searchSymbol, const QString &placeholder, QWidget *parent = nullptr);

    QLineEdit *searchField() const { return m_search; }
    QString query() const;
    // Room for controls after the search field.
    QHBoxLayout *searchRow() const { return m_searchRow; }

    int rowCount() const { return int(m_rows.size()); }
    const QList<Row> &rows() const { return m_rows; }
    void setRows(const QList<Row> &rows);
    // Shown instead of the list while it is not empty.
    void setMessage(const QString &message);
    QString message() const;

    int selection() const { return m_selection; }
    void setSelection(int selection);

    // Blanks are Unicode space separators and the tab; the rest is lower-cased.
    static QString normalizedQuery(const QString &text);

    std::function<void()> onQueryChanged; // after the highlight went back to the first row
    std::function<void()> onRun;          // Return, or a click after it moved the highlight
    std::function<void()> onClose;        // Escape

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void rebuild();
    void restyle();
    void scrollToSelection();

    QLineEdit *m_search = nullptr;
    QHBoxLayout *m_searchRow = nullptr;
    QScrollArea *m_scroll = nullptr;
    QVBoxLayout *m_list = nullptr;
    QLabel *m_message = nullptr;
    QList<Row> m_rows;
    QList<QWidget *> m_rowWidgets;
    int m_selection = 0;
};

class QAbstractButton;

// Freedesktop icon names standing in for the symbol names the views use, tinted in one colour.
namespace SymbolIcons {
QPixmap pixmap(const QString &symbol, const QColor &colour, int size, qreal devicePixelRatio);
QColor accent();
// The window text at reduced strength, so it follows light and dark themes.
QColor secondary(const QPalette &palette);

// How a symbol takes its colour from the palette of the widget that shows it.
using Tint = std::function<QColor(const QPalette &)>;
Tint role(QPalette::ColorRole role);

// Shows the symbol on the button, tinted from the button's own palette and drawn for its pixel
// ratio, and again whenever either changes: a button made before it sits in a themed bar, or
// before the theme changes, still matches what it is shown on. While the button is checked the
// symbol takes `checked` instead, when one is given. Where the icon theme has no picture for the
// symbol, the button shows `fallback` as its text.
void follow(QAbstractButton *button, const QString &symbol, int size, Tint tint = role(QPalette::ButtonText),
            const QColor &checked = {}, const QString &fallback = {});
// The same for a label that shows only the symbol.
void follow(QLabel *label, const QString &symbol, int size, Tint tint = role(QPalette::WindowText));
} // namespace SymbolIcons

class QFrame;
class QPushButton;
class QBoxLayout;
class QSplitter;
class QToolButton;

// Pieces of look the windows of this folder share.
namespace ViewStyle {
// A thin horizontal line between the parts of a window.
QFrame *divider();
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
// What an editor column shows while nothing is selected: a large secondary symbol above a
// secondary text (named "emptyEditor"), both centred.
QWidget *emptyState(const QString &symbol, const QString &text);
} // namespace ViewStyle
