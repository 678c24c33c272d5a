#include "Hosts/View/SearchBar.h"

#include "Hosts/TerminalTab.h"
#include "Platform/SymbolIcons.h"
#include "Terminal/LocalSession.h"
#include "Terminal/View/QuorvaneTerminalView.h"
#include "Views/ViewStyle.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

struct Arrow {
    const char *symbol;
    const char *fallback; // where the icon theme has no picture for the symbol
};

QPushButton *symbolButton(const Arrow &arrow, const QString &name)
{
    auto *button = new QPushButton;
    button->setAccessibleName(name);
    button->setProperty("symbol", QString::fromLatin1(arrow.symbol));
    button->setProperty("fallback", QString::fromUtf8(arrow.fallback));
    button->setFocusPolicy(Qt::TabFocus);
    return button;
}

} // namespace

SearchBar::SearchBar(std::shared_ptr<TerminalTab> tab, QWidget *parent)
    : QWidget(parent)
    , m_tab(std::move(tab))
{
    TerminalTab *owner = m_tab.get();
    m_target = {[owner] { return owner->searchTerm(); }, [owner](const QString &term) { owner->setSearchTerm(term); },
                [owner] { owner->setSearchVisible(false); },
                [owner]() -> TerminalView * {
                    // Only looked up: a bar never makes the view it searches.
                    TerminalSessionController *controller = owner->controller();
                    return controller ? QuorvaneTerminalView::existingFor(controller) : nullptr;
                }};
    build();
    connect(owner, &TerminalTab::searchTermChanged, this, &SearchBar::showTerm);
}

SearchBar::SearchBar(LocalSession *session, TerminalView *view, QWidget *parent)
    : QWidget(parent)
{
    const QPointer<LocalSession> owner(session);
    const QPointer<TerminalView> searched(view);
    m_target = {[owner] { return owner ? owner->searchTerm() : QString(); },
                [owner](const QString &term) {
                    if (owner)
                        owner->setSearchTerm(term);
                },
                [owner] {
                    if (owner)
                        owner->setSearchVisible(false);
                },
                [searched]() -> TerminalView * { return searched; }};
    build();
    connect(session, &LocalSession::searchTermChanged, this, &SearchBar::showTerm);
}

void SearchBar::build()
{
    setObjectName(QStringLiteral("SearchBar"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(10, 6, 10, 6);
    row->setSpacing(8);

    m_symbol = new QLabel;
    row->addWidget(m_symbol);
    m_field = new QLineEdit;
    m_field->setObjectName(QStringLiteral("searchField"));
    m_field->setPlaceholderText(QStringLiteral("Im Terminal suchen…"));
    m_field->setAccessibleName(QStringLiteral("Im Terminal suchen"));
    m_field->setText(m_target.term());
    row->addWidget(m_field, 1);
    m_previous = symbolButton({"chevron.up", "\u2191"}, QStringLiteral("Vorheriger Treffer"));
    m_next = symbolButton({"chevron.down", "\u2193"}, QStringLiteral("Nächster Treffer"));
    m_close = symbolButton({"xmark", "\u00d7"}, QStringLiteral("Suche schließen"));
    row->addWidget(m_previous);
    row->addWidget(m_next);
    row->addWidget(m_close);
    restyle();

    connect(m_field, &QLineEdit::textEdited, this, [this](const QString &text) { m_target.setTerm(text); });
    // The field swallows nothing else: Return is the bar's only key, and only inside its field.
    connect(m_field, &QLineEdit::returnPressed, this, &SearchBar::findNext);
    connect(m_previous, &QPushButton::clicked, this, &SearchBar::findPrevious);
    connect(m_next, &QPushButton::clicked, this, &SearchBar::findNext);
    connect(m_close, &QPushButton::clicked, this, &SearchBar::dismiss);
}

void SearchBar::showTerm()
{
    if (m_field->text() != m_target.term())
        m_field->setText(m_target.term());
}

void SearchBar::findNext()
{
    find(false);
}

void SearchBar::findPrevious()
{
    find(true);
}

void SearchBar::dismiss()
{
    m_target.close();
}

QWidget *SearchBar::insertRow(SearchBar *bar, QVBoxLayout *column)
{
    auto *row = new QWidget;
    auto *rows = new QVBoxLayout(row);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    rows->addWidget(bar);
    rows->addWidget(ViewStyle::divider());
    column->insertWidget(0, row);
    // Shown now (a layout would show it only on the next turn), since a hidden widget cannot take
    // the focus.
    if (column->parentWidget() && column->parentWidget()->isVisible())
        row->show();
    bar->field()->setFocus(Qt::ShortcutFocusReason);
    return row;
}

void SearchBar::removeRow(QWidget *row, QWidget *terminal)
{
    // Typing goes back to the shell rather than nowhere.
    const bool hadFocus = row->isAncestorOf(QApplication::focusWidget());
    // Later, not now: the bar's own close button is still delivering its click.
    row->hide();
    row->deleteLater();
    if (hadFocus && terminal)
        terminal->setFocus(Qt::OtherFocusReason);
}

void SearchBar::find(bool backwards)
{
    // The keyboard stays in the field, so that the next Return finds the next match instead of
    // reaching the shell.
    TerminalView *view = m_target.view();
    if (!view)
        return;
    // No match shows nothing: the view keeps its selection as it was.
    if (backwards)
        view->findPrevious(m_target.term(), TerminalSearchOptions{}, true);
    else
        view->findNext(m_target.term(), TerminalSearchOptions{}, true);
}

void SearchBar::keyPressEvent(QKeyEvent *event)
{
    // Escape anywhere in the bar closes it; the field ignores the key, so it arrives here.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        dismiss();
        return;
    }
    QWidget::keyPressEvent(event);
}

void SearchBar::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        restyle();
}

void SearchBar::restyle()
{
    // The bar takes the colours of whatever it sits on (a themed chrome, light or dark); the field,
    // the buttons and the tinted symbols follow, so that none of them ends light on light or dark
    // on dark.
    const QPalette bar = palette();
    const QColor back = bar.color(QPalette::Window);
    const QColor text = bar.color(QPalette::WindowText);
    const QColor raised =
        QColor::fromRgbF(back.redF() * 0.85f + text.redF() * 0.15f, back.greenF() * 0.85f + text.greenF() * 0.15f,
                         back.blueF() * 0.85f + text.blueF() * 0.15f);
    QPalette fieldPalette = m_field->palette();
    fieldPalette.setColor(QPalette::Base, raised);
    fieldPalette.setColor(QPalette::Text, text);
    fieldPalette.setColor(QPalette::PlaceholderText, SymbolIcons::secondary(bar));
    m_field->setPalette(fieldPalette);

    const qreal ratio = devicePixelRatioF();
    m_symbol->setPixmap(SymbolIcons::pixmap(QStringLiteral("magnifyingglass"), SymbolIcons::secondary(bar), 14, ratio));
    for (QPushButton *button : {m_previous, m_next, m_close}) {
        QPalette buttonPalette = button->palette();
        buttonPalette.setColor(QPalette::Button, raised);
        buttonPalette.setColor(QPalette::ButtonText, text);
        button->setPalette(buttonPalette);
        const QPixmap picture = SymbolIcons::pixmap(button->property("symbol").toString(), text, 14, ratio);
        button->setIcon(QIcon(picture));
        button->setText(picture.isNull() ? button->property("fallback").toString() : QString());
    }
}
