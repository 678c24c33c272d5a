/*
 * Keeps the state of a remote file browser on an SSH connection: the folder, its entries, the back
 * and forward history, and the status shown. A move sets the path and then awaits refresh(), which
 * fetches the listing and drops results that are out of date. Coroutines that await the connection
 * hold a share of it and check afterwards that the session still exists. openInTab() creates or
 * revives a session for a tab and starts it.
 */
#include "Files/FileSession.h"

#include "Hosts/TerminalTab.h"
#include "SSH/RemoteCommand.h"
#include "SSH/SSHConnection.h"
#include "Services/ErrorText.h"
#include "Services/TextBlanks.h"
#include "Terminal/TerminalSessionController.h"

#include <QPointer>

FileSession::FileSession(std::shared_ptr<SSHConnection> connection, SSHHost host, QObject *parent)
    : QObject(parent)
    , m_host(std::move(host))
    , m_connection(std::move(connection))
{
}

FileSession::~FileSession() = default;

// Like the setters below, it emits only on a real change, so assigning an equal value causes no
// signal.
void FileSession::setPath(const RemotePath &value)
{
    if (m_path == value)
        return;
    m_path = value;
    emit pathChanged();
}

void FileSession::setEntries(const QList<RemoteEntry> &value)
{
    if (m_entries == value)
        return;
    m_entries = value;
    emit entriesChanged();
}

void FileSession::setConnected(bool value)
{
    if (m_connected == value)
        return;
    m_connected = value;
    emit connectedChanged();
}

void FileSession::setBusy(bool value)
{
    if (m_busy == value)
        return;
    m_busy = value;
    emit busyChanged();
}

void FileSession::setStatus(const QString &value)
{
    if (m_status == value)
        return;
    m_status = value;
    emit statusChanged();
}

QCoro::Task<> FileSession::startBorrowed(std::optional<QString> startFolder)
{
    // A share of its own keeps the connection alive during the await, even if disconnect() resets
    // the member meanwhile.
    const std::shared_ptr<SSHConnection> connection = m_connection;
    if (!connection)
        co_return;
    // The session can be destroyed while the call is awaited. The QPointer then turns null, and no
    // member may be touched before it has been tested.
    QPointer self(this);
    QString home;
    std::exception_ptr failure;
    try {
        home = co_await connection->remoteHome();
    } catch (...) {
        // Kept until after the handler, so success and failure both pass the test of `self` first.
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        setConnected(false);
        setStatus(QStringLiteral("Dateien nicht verfügbar: ") + errorText(failure));
        co_return;
    }
    setConnected(true);
    setStatus(QStringLiteral("verbunden"));
    m_home = RemotePath(home);
    // A given folder wins. Without one, a session that already shows a folder keeps it, and only a
    // session with no path opens the home folder: one revived in /srv stays in /srv.
    if (startFolder && !startFolder->isEmpty())
        setPath(RemotePath(*startFolder));
    else if (m_path.isEmpty())
        setPath(RemotePath(home));
    co_await refresh();
}

void FileSession::openInTab(TerminalTab &tab)
{
    // Does nothing unless the tab is connected, has a controller and has no file session yet.
    if (!tab.connected() || tab.fileSession() || !tab.controller())
        return;
    const std::shared_ptr<SSHConnection> connection = tab.controller()->connection();
    if (!connection)
        return;
    // A session the tab let go of at its last reconnect comes back in the folder it showed, with its
    // history, its view's state and its transfers.
    std::shared_ptr<FileSession> session = tab.restingFileSession();
    // Stays empty for a resting session, which is what lets startBorrowed() keep its folder.
    std::optional<QString> start;
    if (session) {
        tab.setRestingFileSession(nullptr);
        session->reattach(connection);
    } else {
        session = std::make_shared<FileSession>(connection, tab.host());
        start = tab.controller()->currentDirectory();
    }
    // In the tab before it starts: a second call finds it and leaves it be.
    tab.setFileSession(session);
    // The task is not awaited here. With the session as context, the empty continuation is dropped
    // if the session is destroyed first.
    QCoro::connect(session->startBorrowed(start), session.get(), [] {});
}

// Gives up only this session's share of the connection; path, entries and history stay for a later
// reattach().
void FileSession::disconnect()
{
    setConnected(false);
    m_connection.reset();
}

// Leaves the connected flag alone: startBorrowed() sets it once the host has answered, so that
// call has to follow, as in openInTab().
void FileSession::reattach(std::shared_ptr<SSHConnection> connection)
{
    m_connection = std::move(connection);
    setStatus(QStringLiteral("verbinde…"));
}

QCoro::Task<> FileSession::refresh()
{
    const std::shared_ptr<SSHConnection> connection = m_connection;
    if (!connection || m_path.isEmpty())
        co_return;
    QPointer self(this);
    // Numbers the listings so that the latest wins. If two overlapping calls draw 7 and 8, the
    // first finds m_listing at 8 and leaves, and only the second updates the view and clears busy.
    const quint64 listing = ++m_listing;
    const RemotePath folder = m_path;
    setBusy(true);
    QList<RemoteEntry> entries;
    std::exception_ptr failure;
    try {
        entries = co_await connection->listDetailed(folder);
    } catch (...) {
        failure = std::current_exception();
    }
    // A newer listing owns the view, and a result for a folder the view has left since shows
    // nothing: rows of one folder never appear under the name of another.
    if (!self || listing != m_listing)
        co_return;
    if (m_path == folder) {
        if (failure) {
            setStatus(QStringLiteral("Listing fehlgeschlagen: ") + errorText(failure));
        } else {
            setEntries(entries);
            setStatus(QStringLiteral("%1 Einträge — %2").arg(entries.size()).arg(folder.text()));
        }
    }
    // Also reached when the folder has changed: this is still the latest listing, so no other call
    // would clear the flag.
    setBusy(false);
}

// The folder is taken by value, so it lives in the coroutine's frame and stays valid while the
// listing is awaited.
QCoro::Task<> FileSession::go(RemotePath folder)
{
    // Only a real move enters the history; going to the folder already shown just reloads it.
    // Moving from /a to /b puts /a on the back stack and empties the forward stack.
    if (folder != m_path) {
        m_backStack.append(m_path);
        m_forwardStack.clear();
    }
    setPath(folder);
    co_await refresh();
}

// Blank input and the current folder are ignored, so unlike go() this never reloads the folder
// already shown.
QCoro::Task<> FileSession::navigate(QString typedPath)
{
    const QString trimmed = TextBlanks::trim(typedPath).toString();
    if (trimmed.isEmpty() || RemotePath(trimmed) == m_path)
        co_return;
    co_await go(RemotePath(trimmed));
}

// Takes the newest folder from one stack and puts the current one on the other, so goBack() and
// goForward() differ only in the order of the arguments. In /b with /a on the back stack, goBack()
// shows /a and puts /b on the forward stack. Going through go() instead would clear the forward
// stack.
bool FileSession::stepThroughHistory(QList<RemotePath> &from, QList<RemotePath> &to)
{
    if (from.isEmpty())
        return false;
    const RemotePath target = from.takeLast();
    to.append(m_path);
    setPath(target);
    return true;
}

QCoro::Task<> FileSession::goBack()
{
    if (stepThroughHistory(m_backStack, m_forwardStack))
        co_await refresh();
}

QCoro::Task<> FileSession::goForward()
{
    if (stepThroughHistory(m_forwardStack, m_backStack))
        co_await refresh();
}

QCoro::Task<> FileSession::goUp()
{
    if (m_path.bytes() == "/")
        co_return;
    QByteArray parent = RemoteCommand::splitParent(m_path).first;
    // A relative path of one component has no parent of its own: the root stands for it.
    if (parent.isEmpty() || parent == ".")
        parent = QByteArrayLiteral("/");
    // Uses go(), so the step up enters the history and goBack() can undo it.
    co_await go(RemotePath(parent));
}

// Until startBorrowed() has learned the home folder, the root stands in for it. Without a
// connection it must do nothing, because go() would change the path while refresh() returned
// without a listing.
QCoro::Task<> FileSession::goHome()
{
    if (!m_connection)
        co_return;
    // Named: GCC 12 may destroy a temporary argument of an awaited call twice.
    const RemotePath home = m_home.isEmpty() ? RemotePath(QByteArrayLiteral("/")) : m_home;
    co_await go(home);
}

// Acts on directories only; for any other entry it finishes without changing anything.
QCoro::Task<> FileSession::open(RemoteEntry entry)
{
    if (entry.isDirectory)
        co_await go(entry.path());
}
