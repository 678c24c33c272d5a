/*
 * Shows the saved SSH profiles as a list, or a page inviting the first one while there are none,
 * and carries out the actions on them. The model's row signals switch between the two pages; row
 * buttons, Return, double clicks and the context menu end in the same action methods. Sessions are
 * opened through the callback, while removal, import and host-key reset go to the shell's stores.
 * Editing and creating differ in m_editingHost, which must be set or cleared before showEditor()
 * reads it. The shell is held weakly, so each use of it checks for null first.
 */
#include "Hosts/View/ProfilesView.h"

#include "App/QuorvaneShell.h"
#include "Hosts/HostListModel.h"
#include "Hosts/HostStore.h"
#include "Hosts/TerminalTab.h"
#include "Hosts/View/HostEditorView.h"
#include "Hosts/View/ProfilesViewDelegate.h"
#include "Platform/SymbolIcons.h"
#include "SSH/KnownHostsStore.h"
#include "Views/ViewStyle.h"

#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QShortcut>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {

// Plain text is forced so that markup characters in a text show as written. The label has no
// parent until a layout takes it.
QLabel *styledLabel(const QString &text, int pixelSize, QFont::Weight weight, bool secondary)
{
    auto *label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setFont(ViewStyle::sized(label->font(), pixelSize, weight));
    // A role rather than a colour, so the text stays dimmed in whichever look the window takes.
    if (secondary)
        label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

// The accent colour goes into the style sheet as a fixed value when the button is built, so a
// later change of it does not reach this button.
QPushButton *prominentButton(const QString &text, const QString &symbol)
{
    auto *button = new QPushButton(text);
    button->setIcon(QIcon(SymbolIcons::pixmap(symbol, Qt::white, 16, 1.0)));
    button->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border-radius: 5px; padding: 4px "
                                         "12px; }")
                              .arg(SymbolIcons::accent().name()));
    return button;
}

// The list of profiles: Return connects the focused row, as a double click does; the context menu
// opens for the row under the mouse, or for the focused one from the keyboard.
class ProfilesList final : public QListView {
public:
    // Both callbacks are called without a check, and an empty std::function throws when called, so
    // they have to be set before the list gets input. The ProfilesView constructor sets them
    // before it adds the list to its pages.
    std::function<void(const QModelIndex &)> onReturn;
    std::function<void(const QModelIndex &, const QPoint &)> onContextMenu;

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        // With a modifier held, or with no current row, the key goes on to QListView.
        if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && event->modifiers() == Qt::NoModifier &&
            currentIndex().isValid()) {
            onReturn(currentIndex());
            return;
        }
        QListView::keyPressEvent(event);
    }
    void contextMenuEvent(QContextMenuEvent *event) override
    {
        const bool fromKeyboard = event->reason() == QContextMenuEvent::Keyboard;
        const QModelIndex index = fromKeyboard ? currentIndex() : indexAt(event->pos());
        if (!index.isValid())
            return;
        // visualRect() is in viewport coordinates, so the viewport has to map it. From the
        // keyboard the menu opens at the row's centre, wherever the mouse happens to be.
        const QPoint at = fromKeyboard ? viewport()->mapToGlobal(visualRect(index).center()) : event->globalPos();
        onContextMenu(index, at);
    }
    void mouseMoveEvent(QMouseEvent *event) override
    {
        // The row under the mouse shows which of its buttons the mouse is over.
        viewport()->update(visualRect(indexAt(event->position().toPoint())));
        QListView::mouseMoveEvent(event);
    }
};

} // namespace

// A null shell is accepted: the model then gets a null store, and the actions that need the shell
// do nothing.
ProfilesView::ProfilesView(QuorvaneShell *shell,
                           std::function<std::shared_ptr<TerminalTab>(const SSHHost &)> openSSHSession, QWidget *parent)
    : QWidget(parent)
    , m_shell(shell)
    , m_openSSHSession(std::move(openSSHSession))
    , m_model(new HostListModel(shell ? shell->hostStore() : nullptr, this))
{
    setObjectName(QStringLiteral("ProfilesView"));
    setMinimumSize(460, 380);
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    QHBoxLayout *header = ViewStyle::windowHeader(root, QStringLiteral("SSH-Profile")).layout;
    header->setSpacing(10);
    auto *import = new QPushButton(QStringLiteral("~/.ssh/config"));
    import->setObjectName(QStringLiteral("import"));
    import->setIcon(
        QIcon(SymbolIcons::pixmap(QStringLiteral("square.and.arrow.down"), SymbolIcons::accent(), 16, 1.0)));
    import->setToolTip(QStringLiteral("Aus ~/.ssh/config importieren"));
    // The returned task is dropped here. A QCoro task starts running when it is called and
    // finishes without being awaited.
    connect(import, &QPushButton::clicked, this, &ProfilesView::importSSHConfig);
    header->addWidget(import);
    auto *add = prominentButton(QStringLiteral("Neues Profil"), QStringLiteral("plus"));
    add->setObjectName(QStringLiteral("newProfile"));
    connect(add, &QPushButton::clicked, this, &ProfilesView::newProfile);
    header->addWidget(add);

    // The order of the pages is fixed: the empty state goes in first as index 0, the list second
    // as index 1. showBody() and showsEmptyState() rely on these numbers.
    m_body = new QStackedWidget;
    root->addWidget(m_body, 1);

    // Empty state.
    {
        auto *page = new QWidget;
        page->setObjectName(QStringLiteral("emptyState"));
        auto *layout = new QVBoxLayout(page);
        layout->setSpacing(14);
        // This stretch and the equal one at the end keep the content vertically centred.
        layout->addStretch(1);
        auto *symbol = new QLabel;
        symbol->setPixmap(SymbolIcons::pixmap(QStringLiteral("server.rack"), SymbolIcons::secondary(palette()), 40,
                                              devicePixelRatioF()));
        layout->addWidget(symbol, 0, Qt::AlignHCenter);
        layout->addWidget(styledLabel(QStringLiteral("Noch keine Profile"), 20, QFont::Bold, false), 0,
                          Qt::AlignHCenter);
        auto *text =
            styledLabel(QStringLiteral("Lege deine erste SSH-Verbindung an, um sie aus der Menüleiste zu starten."), 15,
                        QFont::Normal, true);
        text->setObjectName(QStringLiteral("emptyText"));
        text->setWordWrap(true);
        text->setAlignment(Qt::AlignCenter);
        text->setMaximumWidth(320);
        // Between stretches rather than aligned: an aligned item gets its width-less size hint, one
        // line's height, and a text that wraps into three lines was cut to one.
        auto *line = new QHBoxLayout;
        line->addStretch(1);
        // The factor of 100 against 1 on each side lets the text grow to its 320 px maximum before
        // the sides get anything more: in a 440 px line it takes 320 and leaves 60 on each side.
        line->addWidget(text, 100);
        line->addStretch(1);
        layout->addLayout(line);
        auto *first = prominentButton(QStringLiteral("Erstes Profil anlegen"), QStringLiteral("plus"));
        first->setObjectName(QStringLiteral("firstProfile"));
        connect(first, &QPushButton::clicked, this, &ProfilesView::newProfile);
        layout->addWidget(first, 0, Qt::AlignHCenter);
        layout->addStretch(1);
        m_body->addWidget(page);
    }
    // List.
    {
        auto *list = new ProfilesList;
        m_list = list;
        list->setObjectName(QStringLiteral("profileList"));
        list->setAccessibleName(QStringLiteral("SSH-Profile"));
        list->setFrameShape(QFrame::NoFrame);
        // Without a selection the list still has a current row, which is what Return and the
        // keyboard's context menu act on.
        list->setSelectionMode(QAbstractItemView::NoSelection);
        // No in-place editor opens, but mouse events still reach the delegate's editorEvent(),
        // where the row buttons are handled.
        list->setEditTriggers(QAbstractItemView::NoEditTriggers);
        // The list measures one row and uses its size for the rest, which holds only while the
        // delegate's sizeHint() does not depend on the row.
        list->setUniformItemSizes(true);
        list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
        list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // Without tracking, move events arrive only while a button is held, and the highlight
        // would not follow the mouse from one button to the next within a row.
        list->setMouseTracking(true);
        list->viewport()->setAttribute(Qt::WA_Hover);
        list->setModel(m_model);
        // The list has to be the parent: setItemDelegate() takes no ownership, and the delegate
        // finds the view to repaint through its parent.
        auto *delegate = new ProfilesViewDelegate(list);
        delegate->onAction = [this](RowAction action, const SSHHost &host) { trigger(action, host); };
        delegate->onDoubleClick = [this](const SSHHost &host) { connectTerminal(host); };
        list->setItemDelegate(delegate);
        list->onReturn = [this](const QModelIndex &index) { connectTerminal(m_model->host(index.row())); };
        list->onContextMenu = [this, list](const QModelIndex &index, const QPoint &at) {
            QMenu *menu = contextMenu(m_model->host(index.row()), list);
            // popup() returns at once, so the menu must delete itself when it closes; otherwise
            // each one would stay a child of the list until the list goes.
            menu->setAttribute(Qt::WA_DeleteOnClose);
            menu->popup(at);
        };
        m_body->addWidget(list);
    }

    // These signals cover the changes in the number of rows. A changed profile leaves the number
    // as it was and needs no switch of page.
    connect(m_model, &QAbstractItemModel::rowsInserted, this, &ProfilesView::showBody);
    connect(m_model, &QAbstractItemModel::rowsRemoved, this, &ProfilesView::showBody);
    connect(m_model, &QAbstractItemModel::modelReset, this, &ProfilesView::showBody);
    // The model may already have rows from its construction, before the signals were connected.
    showBody();

    // The window closes from the keyboard as the user's other windows do; Escape is left to a
    // focused control that takes it for itself.
    for (const QKeySequence &keys : {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)}) {
        auto *shortcut = new QShortcut(keys, this);
        // The keys work only while the focus is in this view or one of its children. The window is
        // looked up when the key is pressed, so the view may be placed in another one later.
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, this, [this] { window()->close(); });
    }
}

bool ProfilesView::showsEmptyState() const
{
    return m_body->currentIndex() == 0;
}

void ProfilesView::showBody()
{
    m_body->setCurrentIndex(m_model->rowCount() == 0 ? 0 : 1);
}

// Uses the delegate's own layout(), the one behind painting and clicks, so the result is where the
// button really is. The cast relies on the delegate set in the constructor, and the index on
// RowAction running from 0 in the order of the buttons.
QRect ProfilesView::actionRect(int row, RowAction action) const
{
    const QRect rect = m_list->visualRect(m_model->index(row));
    if (!rect.isValid())
        return {};
    const auto *delegate = static_cast<ProfilesViewDelegate *>(m_list->itemDelegate());
    return delegate->layout(rect, m_model->host(row), m_list->font()).buttons[int(action)];
}

void ProfilesView::trigger(RowAction action, const SSHHost &host)
{
    // There is no default case, so a compiler can warn when a new action is not handled here.
    switch (action) {
    case RowAction::connect:
        connectTerminal(host);
        break;
    case RowAction::files:
        openFiles(host);
        break;
    case RowAction::edit:
        edit(host);
        break;
    case RowAction::remove:
        remove(host);
        break;
    }
}

// Each entry captures its own copy of the host, so it still has its profile if the list changes
// while the menu is open. The caller decides when the menu is deleted; the parent is only the last
// resort.
QMenu *ProfilesView::contextMenu(const SSHHost &host, QWidget *parent)
{
    auto *menu = new QMenu(parent);
    menu->addAction(QStringLiteral("Terminal verbinden"), this, [this, host] { connectTerminal(host); });
    menu->addAction(QStringLiteral("Dateien (SFTP)"), this, [this, host] { openFiles(host); });
    menu->addSeparator();
    // The pin is looked up by host and port, not by profile, so two profiles with the same host
    // and port share one. Without a shell the menu shows the host key as not pinned.
    const std::optional<QString> pin =
        m_shell ? m_shell->knownHosts()->pinnedFingerprint(host.host, int(host.port)) : std::nullopt;
    if (pin) {
        menu->addAction(QStringLiteral("Host-Key: ") + *pin)->setEnabled(false);
        // Resetting is offered only when there is a pin to forget.
        menu->addAction(QStringLiteral("Host-Key zurücksetzen"), this, [this, host] { resetHostKey(host); });
    } else {
        menu->addAction(QStringLiteral("Host-Key noch nicht gepinnt"))->setEnabled(false);
    }
    menu->addSeparator();
    menu->addAction(QStringLiteral("Bearbeiten"), this, [this, host] { edit(host); });
    menu->addAction(QStringLiteral("Löschen"), this, [this, host] { remove(host); });
    return menu;
}

void ProfilesView::connectTerminal(const SSHHost &host)
{
    if (m_openSSHSession)
        m_openSSHSession(host);
}

void ProfilesView::openFiles(const SSHHost &host)
{
    if (!m_openSSHSession)
        return;
    // The session is opened as for a terminal, and its tab is then switched to files. A null tab
    // means that none could be started, and there is nothing to switch.
    if (const std::shared_ptr<TerminalTab> tab = m_openSSHSession(host))
        tab->setMode(SessionMode::files);
}

void ProfilesView::edit(const SSHHost &host)
{
    m_editingHost = host;
    showEditor();
}

void ProfilesView::remove(const SSHHost &host)
{
    if (m_shell)
        m_shell->hostStore()->remove(host);
}

// Forgets the pin for this host and port, and so for other profiles that share them.
void ProfilesView::resetHostKey(const SSHHost &host)
{
    if (m_shell)
        m_shell->knownHosts()->forget(host.host, int(host.port));
}

// This is a plain function that hands on the store's task, not a coroutine of its own.
QCoro::Task<> ProfilesView::importSSHConfig()
{
    if (m_shell)
        return m_shell->hostStore()->importSSHConfig();
    // Without a shell the caller gets a task that is already finished and can await it all the
    // same. The lambda captures nothing, so it does not matter that it is gone once the call
    // returns.
    return []() -> QCoro::Task<> { co_return; }();
}

void ProfilesView::newProfile()
{
    // An empty m_editingHost makes showEditor() start from a default SSHHost.
    m_editingHost.reset();
    showEditor();
}

// One sheet at a time: while one is open, a further call leaves it as it is and opens no second.
void ProfilesView::showEditor()
{
    if (!m_shell || m_editor)
        return;
    SSHHost host;
    if (m_editingHost)
        host = *m_editingHost;
    // The callback holds the shell weakly too, as the shell may be destroyed while the sheet is
    // open.
    const QPointer<QuorvaneShell> shell = m_shell;
    auto *editor = new HostEditorView(
        host, shell->hostStore()->hosts(),
        [shell](const SSHHost &edited) {
            if (!shell)
                return;
            HostStore *store = shell->hostStore();
            // Whether to update or add is decided by id at the moment of saving, not by how the
            // sheet was opened. A profile removed in the meantime is therefore added again.
            const bool saved = std::any_of(store->hosts().cbegin(), store->hosts().cend(),
                                           [&](const SSHHost &h) { return h.id == edited.id; });
            if (saved)
                store->update(edited);
            else
                store->add(edited);
        },
        this);
    // Deleting the sheet on close also clears the QPointer m_editor. Without this a closed sheet
    // would keep m_editor set, and showEditor() would never open another.
    editor->setAttribute(Qt::WA_DeleteOnClose);
    m_editor = editor;
    editor->open();
}
