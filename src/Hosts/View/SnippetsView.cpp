/*
 * Shows the store's snippets in a list beside an editor form and writes each edit straight back.
 * Data runs in a loop: a handler copies the store's list, changes the copy and passes it to
 * setSnippets(); when the store reports snippetsChanged, rebuildList() and refreshEditor() redraw
 * from it. The selection is kept as a snippet id rather than a row, so it stays on its snippet
 * when rows move. m_updating is set while the view fills its own widgets, so that their change
 * signals are not taken for the user's edits.
 */
#include "Hosts/View/SnippetsView.h"

#include "Hosts/EditableText.h"
#include "Hosts/SnippetStore.h"
#include "Platform/SymbolIcons.h"
#include "Views/ViewStyle.h"

#include <QComboBox>
#include <QFontDatabase>
#include <QFormLayout>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QSplitter>
#include <QStackedWidget>
#include <QTextDocument>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

QString rowText(const Snippet &snippet)
{
    // The substitute text is only for the row; the snippet's title stays empty.
    return snippet.title.isEmpty() ? QStringLiteral("(ohne Titel)") : snippet.title;
}

// The names "branch" and "host" become "{{branch}} {{host}}".
QString braced(const QStringList &names)
{
    QStringList parts;
    for (const QString &name : names)
        parts << QStringLiteral("{{") + name + QStringLiteral("}}");
    return parts.join(QLatin1Char(' '));
}

// Rows are dragged inside the list only; the drop becomes one move of the store's list, and the
// list is then redrawn from the store.
class SnippetList final : public QListWidget {
public:
    std::function<void(qsizetype from, qsizetype to)> onMove;

protected:
    void dropEvent(QDropEvent *event) override
    {
        // The base class moves the dragged item and the current row goes with it, so reading the
        // row before and after the drop tells where it came from and where it landed.
        const qsizetype from = currentRow();
        QListWidget::dropEvent(event);
        const qsizetype to = currentRow();
        // Called last, because the move leads to the list being cleared and filled again, which
        // must not happen while the base class still works on its items. A drop on the item's own
        // place is no move.
        if (onMove && from >= 0 && to >= 0 && from != to)
            onMove(from, to);
    }
};

} // namespace

SnippetsView::SnippetsView(SnippetStore *store, QWidget *parent)
    : QWidget(parent)
    , m_store(store)
{
    setObjectName(QStringLiteral("SnippetsView"));
    setMinimumSize(600, 380);
    auto *root = new QHBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    // List column.
    const ViewStyle::SplitView columns = ViewStyle::splitView(root, 200);
    QSplitter *split = columns.splitter;
    QVBoxLayout *leftLayout = columns.leftLayout;
    auto *list = new SnippetList;
    m_list = list;
    m_list->setObjectName(QStringLiteral("list"));
    m_list->setAccessibleName(QStringLiteral("Snippets"));
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setDragDropMode(QAbstractItemView::InternalMove);
    m_list->setFrameShape(QFrame::NoFrame);
    // The drop reports the row where the item ended up, while move() wants a gap counted in the
    // old order, so a move down needs one more. In A B C, dragging row 0 to row 2 becomes
    // move({0}, 3); dragging row 2 to row 0 stays move({2}, 0).
    list->onMove = [this](qsizetype from, qsizetype to) { move({from}, to > from ? to + 1 : to); };
    connect(m_list, &QListWidget::currentRowChanged, this, [this](int row) {
        // Row -1 means that no row is current; it has no snippet to look up.
        if (m_updating || !m_store || row < 0 || row >= m_store->snippets().size())
            return;
        setSelection(m_store->snippets()[row].id);
    });
    leftLayout->addWidget(m_list, 1);
    leftLayout->addWidget(ViewStyle::divider());
    const ViewStyle::ListFooter footer = ViewStyle::listFooter();
    connect(footer.add, &QToolButton::clicked, this, &SnippetsView::addSnippet);
    m_remove = footer.remove;
    connect(m_remove, &QToolButton::clicked, this, &SnippetsView::removeSelected);
    leftLayout->addLayout(footer.layout);

    // Editor column.
    m_editor = new QStackedWidget;
    m_editor->setMinimumWidth(320);
    // Page 0 is the empty state and page 1, added below, the form. showsEditor() and
    // refreshEditor() use these numbers, so the pages must be added in this order.
    m_editor->addWidget(
        ViewStyle::emptyState(QStringLiteral("text.append"), QStringLiteral("Snippet wählen oder anlegen")));
    {
        auto *form = new QWidget;
        auto *layout = new QVBoxLayout(form);
        layout->setContentsMargins(16, 16, 16, 16);
        auto *titleRow = new QFormLayout;
        m_title = new QLineEdit;
        m_title->setObjectName(QStringLiteral("title"));
        titleRow->addRow(QStringLiteral("Titel"), m_title);
        layout->addLayout(titleRow);
        auto *commandBox = new QGroupBox(QStringLiteral("Befehl"));
        auto *commandLayout = new QVBoxLayout(commandBox);
        m_command = new QPlainTextEdit;
        m_command->setObjectName(QStringLiteral("command"));
        m_command->setAccessibleName(QStringLiteral("Befehl"));
        QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        mono.setPixelSize(13);
        m_command->setFont(mono);
        m_command->setMinimumHeight(160);
        // Tab leaves the field for the next one instead of typing a tab character into the
        // command.
        m_command->setTabChangesFocus(true);
        commandLayout->addWidget(m_command);
        layout->addWidget(commandBox);
        auto *triggerRow = new QFormLayout;
        m_trigger = new QComboBox;
        m_trigger->setObjectName(QStringLiteral("trigger"));
        // The position carries the meaning: 0 is manual, 1 is on connect. The handler below and
        // refreshEditor() both count on it.
        m_trigger->addItem(QStringLiteral("Manuell"));
        m_trigger->addItem(QStringLiteral("Beim Verbinden"));
        triggerRow->addRow(QStringLiteral("Auslöser"), m_trigger);
        layout->addLayout(triggerRow);
        m_onConnectHint = ViewStyle::caption(
            QStringLiteral("Wird automatisch ausgeführt, sobald eine Sitzung verbunden ist (nur ohne Platzhalter)."),
            11, SymbolIcons::secondary(palette()));
        m_onConnectHint->setObjectName(QStringLiteral("onConnectHint"));
        layout->addWidget(m_onConnectHint);
        auto *tip =
            ViewStyle::caption(QStringLiteral("Tipp: <code>\\n</code> am Ende führt aus. Platzhalter wie {{branch}} werden "
                                   "vor dem Senden abgefragt."),
                    12, SymbolIcons::secondary(palette()));
        tip->setTextFormat(Qt::RichText);
        layout->addWidget(tip);
        m_variables = ViewStyle::caption({}, 12, SymbolIcons::accent());
        m_variables->setObjectName(QStringLiteral("variables"));
        layout->addWidget(m_variables);
        layout->addStretch(1);
        m_editor->addWidget(form);

        // textEdited comes only from the user's typing, not from setText().
        connect(m_title, &QLineEdit::textEdited, this,
                [this](const QString &text) { changeSelected([&](Snippet &s) { s.title = text; }); });
        connect(m_command, &QPlainTextEdit::textChanged, this, [this] {
            // textChanged also fires for setPlainText() in refreshEditor(). changeSelected() would
            // stop that too, but only after the whole document had been read.
            if (m_updating)
                return;
            // The document's raw text, line breaks as the command had them: its plain text would
            // turn no-break spaces into spaces and U+2028 into line feeds.
            const QString raw = m_command->document()->toRawText();
            changeSelected(
                [&](Snippet &s) { s.command = EditableText::fromEditor(raw, EditableText::lineEnding(s.command)); });
        });
        // activated comes only from a choice by the user, so setCurrentIndex() in refreshEditor()
        // does not write to the store.
        connect(m_trigger, &QComboBox::activated, this, [this](int index) {
            changeSelected(
                [&](Snippet &s) { s.trigger = index == 1 ? SnippetTrigger::onConnect : SnippetTrigger::manual; });
        });
    }
    split->addWidget(m_editor);
    split->setSizes({230, 370});

    if (store)
        connect(store, &SnippetStore::snippetsChanged, this, [this] {
            rebuildList();
            refreshEditor();
        });
    rebuildList();
    refreshEditor();
}

// Looks the id up anew on each call, since rows shift with every insertion, removal or move. None
// also when the store has been destroyed, which leaves m_store null.
std::optional<qsizetype> SnippetsView::selectedIndex() const
{
    if (!m_selection || !m_store)
        return std::nullopt;
    const QList<Snippet> &snippets = m_store->snippets();
    for (qsizetype i = 0; i < snippets.size(); ++i) {
        if (snippets[i].id == *m_selection)
            return i;
    }
    return std::nullopt;
}

bool SnippetsView::showsEditor() const
{
    return m_editor->currentIndex() == 1;
}

void SnippetsView::setSelection(const std::optional<QUuid> &id)
{
    if (m_selection == id)
        return;
    // Set before the redraw, because both calls below find their row through m_selection.
    m_selection = id;
    rebuildList();
    refreshEditor();
}

// Applies one change to a copy of the list and hands the whole list back, so the store learns of
// every edit through setSnippets(). Does nothing without a selected snippet or while the view
// fills its own widgets.
template <typename Change> void SnippetsView::changeSelected(Change change)
{
    const std::optional<qsizetype> index = selectedIndex();
    if (m_updating || !index)
        return;
    QList<Snippet> snippets = m_store->snippets();
    change(snippets[*index]);
    m_store->setSnippets(snippets);
}

void SnippetsView::addSnippet()
{
    if (!m_store)
        return;
    Snippet snippet;
    snippet.title = QStringLiteral("Neues Snippet");
    QList<Snippet> snippets = m_store->snippets();
    snippets.append(snippet);
    // Stored first and selected second: selectedIndex() finds the new id only once the store's
    // list contains it.
    m_store->setSnippets(snippets);
    setSelection(snippet.id);
}

void SnippetsView::removeSelected()
{
    const std::optional<qsizetype> index = selectedIndex();
    if (!index)
        return;
    QList<Snippet> snippets = m_store->snippets();
    snippets.removeAt(*index);
    m_store->setSnippets(snippets);
    // Until here the selection still names the removed snippet; selectedIndex() finds nothing for
    // it, so a redraw in between shows the empty page.
    setSelection(std::nullopt);
}

// Splits the list into the moved rows and the rest, each in its old order, then inserts the moved
// ones as a block. With A B C D, sources {0} and destination 3, the rest is B C D and one row was
// taken out ahead, so A goes in at 3 - 1 = 2: B C A D.
void SnippetsView::move(const QList<qsizetype> &sources, qsizetype destination)
{
    if (!m_store)
        return;
    const QList<Snippet> &current = m_store->snippets();
    QList<Snippet> moved;
    QList<Snippet> rest;
    qsizetype before = 0; // rows taken out ahead of the destination shift it left
    for (qsizetype i = 0; i < current.size(); ++i) {
        if (sources.contains(i)) {
            moved.append(current[i]);
            if (i < destination)
                ++before;
        } else {
            rest.append(current[i]);
        }
    }
    // A destination outside the list becomes its start or its end.
    const qsizetype at = std::clamp<qsizetype>(destination - before, 0, rest.size());
    for (qsizetype i = 0; i < moved.size(); ++i)
        rest.insert(at + i, moved[i]);
    m_store->setSnippets(rest);
}

void SnippetsView::rebuildList()
{
    // Clearing, filling and setting the current row can each emit currentRowChanged, which would
    // otherwise change the selection in the middle of the rebuild.
    m_updating = true;
    m_list->clear();
    const std::optional<qsizetype> selected = selectedIndex();
    if (m_store) {
        for (const Snippet &snippet : m_store->snippets()) {
            QString text = rowText(snippet);
            const QStringList names = snippet.placeholders();
            // The placeholders make a second line in the same row; without them the row has one
            // line.
            if (!names.isEmpty())
                text += QLatin1Char('\n') + braced(names);
            auto *item = new QListWidgetItem(text, m_list);
            item->setData(Qt::UserRole, snippet.id);
        }
    }
    // -1 leaves no row current when nothing is selected or the selected snippet is gone.
    m_list->setCurrentRow(selected ? int(*selected) : -1);
    m_updating = false;
}

void SnippetsView::refreshEditor()
{
    const std::optional<qsizetype> index = selectedIndex();
    m_remove->setEnabled(index.has_value());
    m_editor->setCurrentIndex(index ? 1 : 0);
    if (!index)
        return;
    const Snippet &snippet = m_store->snippets()[*index];
    m_updating = true;
    // While the user types, each edit comes back here through the store. Setting the same text
    // again would move the cursor to the end and drop the undo history, so the field is set only
    // when it differs.
    if (m_title->text() != snippet.title)
        m_title->setText(snippet.title);
    // The raw text marks paragraph ends with U+2029, so it is converted with the command's own
    // line ending before it is compared; a direct comparison would find a difference in every
    // command of several lines.
    if (EditableText::fromEditor(m_command->document()->toRawText(), EditableText::lineEnding(snippet.command)) !=
        snippet.command)
        m_command->setPlainText(snippet.command);
    const bool onConnect = snippet.trigger == SnippetTrigger::onConnect;
    m_trigger->setCurrentIndex(onConnect ? 1 : 0);
    m_onConnectHint->setVisible(onConnect);
    const QStringList names = snippet.placeholders();
    m_variables->setText(QStringLiteral("Variablen: ") + names.join(QStringLiteral(", ")));
    m_variables->setVisible(!names.isEmpty());
    m_updating = false;
}

void SnippetsView::keyPressEvent(QKeyEvent *event)
{
    // Escape closes the window from wherever the focus is in it: the list and the fields leave the
    // key to it. Saved already: every change went into the store as it was made.
    if (event->matches(QKeySequence::Cancel) && isWindow()) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}
