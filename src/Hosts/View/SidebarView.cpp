/*
 * Shows profiles and sessions in one list and turns clicks, keys and context menus on its rows
 * into calls on the session manager, the shell or the profile editor. Input reaches SidebarList,
 * which passes profile and session rows on to activate() or the menu builders. The highlight runs
 * the other way: it is set from the manager's selected session by showSelection(), not by the
 * input itself. m_showingSelection marks those own changes, so that a selection made from outside
 * can be told apart and treated as an activation.
 */
#include "Hosts/View/SidebarView.h"

#include "App/QuorvaneShell.h"
#include "Hosts/HostStore.h"
#include "Hosts/TerminalTab.h"
#include "Hosts/View/SidebarViewDelegate.h"
#include "Hosts/View/SidebarViewModel.h"
#include "Hosts/View/ThemedChrome.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QListView>
#include <QMenu>
#include <QTimer>
#include <QVBoxLayout>

namespace {

using Kind = SidebarViewModel::Kind;

// Headings and notes are inert. An invalid index yields an empty variant and thus kind 0, which
// could match a real kind, so isValid() has to be part of the answer.
bool activatable(const QModelIndex &index)
{
    const auto kind = Kind(index.data(SidebarViewModel::KindRole).toInt());
    return index.isValid() && (kind == Kind::profile || kind == Kind::session);
}

// The list of the sidebar. Mouse and keys never change its selection (the view puts it on the
// selected session); a click, Return or Space activates a row.
class SidebarList final : public QListView {
public:
    std::function<void(const QModelIndex &)> onActivate;
    std::function<void(const QModelIndex &, const QPoint &)> onContextMenu;

protected:
    // Covers selection by mouse and keys only; direct calls on the selection model, as in
    // showSelection(), still take effect. The current index keeps moving with the arrow keys, and
    // that is the row which Return activates.
    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex &, const QEvent *) const override
    {
        return QItemSelectionModel::NoUpdate;
    }
    void keyPressEvent(QKeyEvent *event) override
    {
        // With Ctrl, Shift or another modifier held, these keys take the normal path to the base
        // class.
        const int key = event->key();
        if ((key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) &&
            event->modifiers() == Qt::NoModifier) {
            if (activatable(currentIndex()))
                onActivate(currentIndex());
            // Taken either way: a Return that went on to the window would act elsewhere.
            event->accept();
            return;
        }
        QListView::keyPressEvent(event);
    }
    void focusInEvent(QFocusEvent *event) override
    {
        // The focus lands on a row, never on a heading.
        if (!activatable(currentIndex())) {
            // Takes the first row that can be activated: with a heading in row 0 and a profile in
            // row 1, row 1 becomes current. NoUpdate leaves the highlight on the selected session.
            // If there is no such row, the current index stays as it was.
            for (int row = 0; row < model()->rowCount(); ++row) {
                const QModelIndex index = model()->index(row, 0);
                if (activatable(index)) {
                    selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
                    break;
                }
            }
        }
        QListView::focusInEvent(event);
    }
    void mousePressEvent(QMouseEvent *event) override
    {
        // Remembered for the release, which counts as a click only on the same row. The index is
        // persistent, so it follows its row if others are inserted or removed while the button is
        // down.
        m_pressed = indexAt(event->position().toPoint());
        QListView::mousePressEvent(event);
    }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        const QPersistentModelIndex index = indexAt(event->position().toPoint());
        // Pressing on row 2 and releasing on row 3 is no click. Two hits on empty space compare
        // equal as invalid indexes, and activatable() rules them out. This has to be worked out
        // before m_pressed is reset on the next line.
        const bool click = event->button() == Qt::LeftButton && index == m_pressed && activatable(index);
        m_pressed = QPersistentModelIndex();
        QListView::mouseReleaseEvent(event);
        // The base class emits signals whose handlers may change the model, so the row is checked
        // again before it is used.
        if (click && index.isValid())
            onActivate(index);
    }
    // Arrives without a pressed button only because the view turns mouse tracking on for the list.
    void mouseMoveEvent(QMouseEvent *event) override
    {
        viewport()->setCursor(activatable(indexAt(event->position().toPoint())) ? Qt::PointingHandCursor
                                                                                : Qt::ArrowCursor);
        QListView::mouseMoveEvent(event);
    }
    void contextMenuEvent(QContextMenuEvent *event) override
    {
        // The menu key carries no useful mouse position, so it acts on the current row and opens
        // the menu at that row's centre.
        const bool fromKeyboard = event->reason() == QContextMenuEvent::Keyboard;
        const QModelIndex index = fromKeyboard ? currentIndex() : indexAt(event->pos());
        if (!activatable(index))
            return;
        const QPoint at = fromKeyboard ? viewport()->mapToGlobal(visualRect(index).center()) : event->globalPos();
        onContextMenu(index, at);
    }

private:
    QPersistentModelIndex m_pressed;
};

} // namespace

SidebarView::SidebarView(QuorvaneShell *shell, SessionManager *sessions, std::function<void(const SSHHost &)> editHost,
                         QWidget *parent)
    : QWidget(parent)
    , m_shell(shell)
    , m_sessions(sessions)
    , m_editHost(std::move(editHost))
    , m_model(new SidebarViewModel(shell, sessions, this))
    , m_list(new SidebarList)
    , m_delegate(new SidebarViewDelegate(m_list))
{
    ThemedChrome::follow(shell, this, ThemedChrome::Fill::halfChrome);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // m_list was created as a SidebarList in the initializer list, which makes this cast valid.
    auto *list = static_cast<SidebarList *>(m_list);
    list->setObjectName(QStringLiteral("sidebarList"));
    list->setAccessibleName(QStringLiteral("Profile und Sitzungen"));
    list->setFrameShape(QFrame::NoFrame);
    list->setAutoFillBackground(false);
    list->viewport()->setAutoFillBackground(false);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The width decides where a vitals line wraps: a new width lays the rows out again.
    list->setResizeMode(QListView::Adjust);
    list->setMouseTracking(true);
    // Setting the model gives the list its selection model, so the connection to selectionChanged
    // further down has to come after this.
    list->setModel(m_model);
    list->setItemDelegate(m_delegate);
    layout->addWidget(list);

    list->onActivate = [this](const QModelIndex &index) { activate(index); };
    list->onContextMenu = [this, list](const QModelIndex &index, const QPoint &at) {
        // Stays null for headings and notes, which are neither a host nor a session.
        QMenu *menu = nullptr;
        if (const std::optional<SSHHost> host = m_model->host(index.row()))
            menu = profileMenu(*host, list);
        else if (const std::optional<SessionManager::ActiveSession> session = m_model->session(index.row()))
            menu = sessionMenu(session->id, list);
        if (!menu)
            return;
        // popup() returns at once, so the menu has to free itself when it closes.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(at);
    };

    // A row whose vitals came, went or wrapped anew is laid out again; others keep their height.
    connect(m_model, &QAbstractItemModel::dataChanged, this, [this](const QModelIndex &first, const QModelIndex &last) {
        // A change that spans several rows, say 2 to 5, doesn't refit them.
        if (first == last)
            m_delegate->refitRow(first);
    });
    // Assistive technology selects a row to activate it; the selection itself stays the coordinator's.
    connect(list->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this](const QItemSelection &selected) {
                if (m_showingSelection || selected.indexes().isEmpty())
                    return;
                // The activation is put off until the selection model has finished its change. By
                // then the row may have moved or gone, hence the persistent index and the second
                // check. showSelection() runs in either case and puts the highlight back on the
                // manager's session.
                const QPersistentModelIndex index = selected.indexes().constFirst();
                QTimer::singleShot(0, this, [this, index] {
                    if (index.isValid())
                        activate(index);
                    showSelection();
                });
            });
    // If the selected session has no row yet when its id is announced, showSelection() clears the
    // highlight; running it again on insertion then finds the row.
    connect(m_model, &QAbstractItemModel::rowsInserted, this, &SidebarView::showSelection);
    connect(m_model, &QAbstractItemModel::rowsRemoved, this, &SidebarView::showSelection);
    if (sessions)
        connect(sessions, &SessionManager::selectedSessionIDChanged, this, &SidebarView::showSelection);
    showSelection();
}

// Returns the texts of headings and notes in row order, without telling the two apart.
QStringList SidebarView::headings() const
{
    QStringList result;
    for (int row = 0; row < m_model->rowCount(); ++row) {
        const Kind kind = m_model->kind(row);
        if (kind == Kind::heading || kind == Kind::note)
            result.append(m_model->index(row).data().toString());
    }
    return result;
}

void SidebarView::showSelection()
{
    const std::optional<QUuid> id = m_sessions ? m_sessions->selectedSessionID() : std::nullopt;
    const int row = id ? m_model->sessionRow(*id) : -1;
    // Both branches can emit selectionChanged synchronously. Without the flag, the view would take
    // its own update for an outside selection and activate the row.
    m_showingSelection = true;
    if (row >= 0)
        m_list->selectionModel()->select(m_model->index(row), QItemSelectionModel::ClearAndSelect);
    else
        m_list->selectionModel()->clearSelection();
    m_showingSelection = false;
}

// The one path for clicks, keys and assistive technology. A profile row goes to openSSHSession(),
// a session row to showSession(); other rows do nothing.
void SidebarView::activate(const QModelIndex &index)
{
    if (!m_sessions || !index.isValid())
        return;
    if (const std::optional<SSHHost> host = m_model->host(index.row()))
        m_sessions->openSSHSession(*host);
    else if (const std::optional<SessionManager::ActiveSession> session = m_model->session(index.row()))
        m_sessions->showSession(session->id);
}

QMenu *SidebarView::profileMenu(const SSHHost &host, QWidget *parent)
{
    auto *menu = new QMenu(parent);
    // The actions run after this function has returned, so they capture guarded pointers and a
    // copy of the host rather than the view or the reference passed in.
    const QPointer<SessionManager> sessions = m_sessions;
    const QPointer<QuorvaneShell> shell = m_shell;
    menu->addAction(QStringLiteral("Terminal verbinden"), menu, [sessions, host] {
        if (sessions)
            sessions->openSSHSession(host);
    });
    menu->addAction(QStringLiteral("Dateien öffnen"), menu, [sessions, host] {
        if (!sessions)
            return;
        // The returned tab can be null, and then there is no mode to set.
        if (const std::shared_ptr<TerminalTab> tab = sessions->openSSHSession(host); tab)
            tab->setMode(SessionMode::files);
    });
    menu->addSeparator();
    const std::function<void(const SSHHost &)> editHost = m_editHost;
    menu->addAction(QStringLiteral("Bearbeiten…"), menu, [editHost, host] {
        if (editHost)
            editHost(host);
    });
    menu->addAction(QStringLiteral("Löschen"), menu, [shell, host] {
        if (shell)
            shell->hostStore()->remove(host);
    });
    return menu;
}

QMenu *SidebarView::sessionMenu(const QUuid &id, QWidget *parent)
{
    auto *menu = new QMenu(parent);
    const QPointer<SessionManager> sessions = m_sessions;
    // The id is captured by value, because the caller's session object no longer exists when the
    // entry is chosen.
    menu->addAction(QStringLiteral("Schließen"), menu, [sessions, id] {
        if (sessions)
            sessions->close(id);
    });
    return menu;
}
