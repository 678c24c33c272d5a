/*
 * Opens, selects, closes, stores and reopens terminal sessions, and builds and fronts the windows
 * around them. SSH tabs belong to the shell and are looked up there, while local shells and file
 * sessions are kept in lists here; all are addressed by id, and one selected id drives the main
 * window and the Handoff activity. Opening or closing a session ends in persistOpenSessions, which
 * holds still while restoreSessions replays the stored list. Windows come from registered
 * factories, pass through adopt and front, and are forgotten in windowClosed, which also falls
 * back to the accessory policy once none is left.
 */
#include "App/SessionManager.h"

#include "App/HandoffActivity.h"
#include "App/QuorvaneShell.h"
#include "Files/FileSession.h"
#include "Hosts/HostStore.h"
#include "Platform/ScreenFit.h"
#include "SSH/PTYSession.h"
#include "SSH/RemoteCommand.h"
#include "Services/JsonCoding.h"
#include "Terminal/Engine/TerminalEmulator.h"
#include "Terminal/LocalSession.h"
#include "Terminal/TerminalLocalProcess.h"
#include "Terminal/TerminalSessionController.h"
#include "Terminal/TerminalTheme.h"
#include "Views/WheelGuard.h"
#include "Views/WindowChromeStyler.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QSettings>
#include <QWidget>

#include <nlohmann/json.hpp>

namespace {

// Used only to centre a floating panel; the panel's real width is set elsewhere.
constexpr int paletteWidth = 560;

// Bytes for a tab without a controller or a PTY are dropped.
void writeToShell(const TerminalTab &tab, const QByteArray &bytes)
{
    if (PTYSession *pty = tab.controller() ? tab.controller()->ptySession() : nullptr)
        pty->write(bytes);
}

} // namespace

SessionManager::SessionManager(QuorvaneShell *shell, QObject *parent)
    : QObject(parent)
    , beep([] { QApplication::beep(); })
    , m_shell(shell)
    , m_chromeStyler(new WindowChromeStyler(TerminalTheme::by(shell->selectedThemeID()).isDark(), this))
{
    // The styler is the context object, so the connection ends with it.
    connect(m_shell, &QuorvaneShell::terminalThemeApplied, m_chromeStyler, [this] {
        m_chromeStyler->setDark(TerminalTheme::by(m_shell->selectedThemeID()).isDark());
    });
    // Windows come from many places (the coordinator, sheets, Qt's own dialogs): all of them keep
    // inside the screen, and the wheel over their scrolling pages scrolls.
    ScreenFit::fitEveryWindow();
    WheelGuard::guardEveryControl();
    // The signal does not say which tab is new, so all are watched again. The selection is put
    // right before activeSessionsChanged goes out, so listeners do not read the id of a closed
    // tab.
    connect(m_shell, &QuorvaneShell::tabsChanged, this, [this] {
        for (const auto &tab : m_shell->tabs())
            watchTab(tab);
        selectFirstWhenSelectionGone();
        emit activeSessionsChanged();
    });
    connect(this, &SessionManager::selectedSessionIDChanged, this, &SessionManager::publishHandoff);
    // Tabs the shell had before this object existed gave no signal here.
    for (const auto &tab : m_shell->tabs())
        watchTab(tab);
}

SessionManager::~SessionManager()
{
    // Windows are top-level widgets without a parent: they go with the coordinator, which no
    // longer listens to them by then.
    QList<QPointer<QWidget>> windows = m_windows.values();
    windows.append(m_mainWindow);
    // The list holds QPointers, so a window that went down together with an earlier one reads as
    // null and is not deleted twice.
    for (const QPointer<QWidget> &window : std::as_const(windows)) {
        if (window) {
            window->disconnect(this);
            delete window.data();
        }
    }
    // The sessions are also children of this object; deleting one takes it off the parent's list,
    // so the QObject destructor does not meet it again.
    qDeleteAll(m_localSessions);
}

// Qt recognises a repeated connection only for member function pointers. With a lambda as the
// slot, each tabsChanged would add one more connection.
void SessionManager::watchTab(const std::shared_ptr<TerminalTab> &tab)
{
    // A tab reports each change once; a second connection for the same tab would only repeat it.
    connect(tab.get(), &TerminalTab::titleChanged, this, &SessionManager::activeSessionsChanged, Qt::UniqueConnection);
    connect(tab.get(), &TerminalTab::connectedChanged, this, &SessionManager::activeSessionsChanged,
            Qt::UniqueConnection);
    connect(tab.get(), &TerminalTab::healthChanged, this, &SessionManager::activeSessionsChanged, Qt::UniqueConnection);
}

// ---- sessions ----

std::shared_ptr<TerminalTab> SessionManager::openSSHSession(const SSHHost &host)
{
    // Comes before connecting, so the main window is up even when no tab comes of it.
    showMainWindow();
    // Tabs are matched by profile, not by address: two profiles of one server get a tab each.
    for (const auto &tab : m_shell->tabs()) {
        if (tab->host().id == host.id) {
            setSelectedSessionID(tab->id());
            showMainWindow();
            return tab;
        }
    }
    std::shared_ptr<TerminalTab> tab = m_shell->connect(host);
    if (!tab) {
        if (beep)
            beep();
        return nullptr;
    }
    setSelectedSessionID(tab->id());
    showMainWindow();
    persistOpenSessions();
    return tab;
}

LocalSession *SessionManager::openLocalSession()
{
    // The session is headless; its view takes the workspace's font and theme when it is shown.
    auto *session = new LocalSession(this);
    connect(session, &LocalSession::titleChanged, this, &SessionManager::activeSessionsChanged);
    // Listed before it is selected: whoever reacts to the new selection looks the id up through
    // localSession().
    m_localSessions.append(session);
    emit localSessionsChanged();
    emit activeSessionsChanged();
    showMainWindow();
    setSelectedSessionID(session->id());
    showMainWindow();
    persistOpenSessions();
    return session;
}

void SessionManager::close(const QUuid &id)
{
    // Only the shell's tabs are closed without touching the selection here; the tabsChanged
    // handler in the constructor sees to that.
    if (const std::shared_ptr<TerminalTab> tab = m_shell->tab(id)) {
        m_shell->closeTab(tab);
    } else if (LocalSession *session = localSession(id)) {
        session->process()->terminate();
        // Taken off the list first, because selectFirstWhenSelectionGone still counts a listed
        // session as open. The object itself goes later, from the event loop, as the call may come
        // from one of its own signals.
        m_localSessions.removeOne(session);
        session->deleteLater();
        selectFirstWhenSelectionGone();
        emit localSessionsChanged();
        emit activeSessionsChanged();
    } else if (const std::shared_ptr<FileSession> file = fileSession(id)) {
        // The local shared_ptr keeps the file session alive for the call after it has left the
        // list.
        m_fileSessions.removeOne(file);
        file->disconnect();
        emit fileSessionsChanged();
    }
    persistOpenSessions();
}

void SessionManager::selectFirstWhenSelectionGone()
{
    // An empty selection stays empty. Only tabs and local shells count as present, the same two
    // kinds that activeSessions() lists.
    if (!m_selectedSessionID || m_shell->tab(*m_selectedSessionID) || localSession(*m_selectedSessionID))
        return;
    const QList<ActiveSession> rows = activeSessions();
    setSelectedSessionID(rows.isEmpty() ? std::nullopt : std::optional<QUuid>(rows.first().id));
}

std::shared_ptr<FileSession> SessionManager::fileSession(const QUuid &id) const
{
    for (const std::shared_ptr<FileSession> &session : m_fileSessions) {
        if (session->id() == id)
            return session;
    }
    return nullptr;
}

void SessionManager::addFileSession(std::shared_ptr<FileSession> session)
{
    // Adding the same session twice, or none, changes nothing and sends no signal.
    if (!session || m_fileSessions.contains(session))
        return;
    m_fileSessions.append(std::move(session));
    emit fileSessionsChanged();
}

LocalSession *SessionManager::localSession(const QUuid &id) const
{
    for (LocalSession *session : m_localSessions) {
        if (session->id() == id)
            return session;
    }
    return nullptr;
}

QList<SessionManager::ActiveSession> SessionManager::activeSessions() const
{
    QList<ActiveSession> rows;
    for (const auto &tab : m_shell->tabs())
        rows.append({tab->id(), tab->title(), tab->connected(), QStringLiteral("server.rack"), tab->health()});
    rows.append(localActiveSessions());
    return rows;
}

QList<SessionManager::ActiveSession> SessionManager::localActiveSessions() const
{
    QList<ActiveSession> rows;
    // A local shell has no connection to lose, so it is listed as connected for as long as it is
    // in the list.
    for (const LocalSession *session : m_localSessions)
        rows.append(
            {session->id(), session->title(), true, QStringLiteral("apple.terminal"), SessionHealth::connected});
    return rows;
}

void SessionManager::setSelectedSessionID(const std::optional<QUuid> &id)
{
    // Selecting the same session again must stay silent: the signal makes publishHandoff withdraw
    // the activity and publish a new one.
    if (m_selectedSessionID == id)
        return;
    m_selectedSessionID = id;
    emit selectedSessionIDChanged();
}

void SessionManager::showSession(const QUuid &id)
{
    setSelectedSessionID(id);
    showMainWindow();
}

void SessionManager::showNeighbourSession(int step)
{
    const QList<ActiveSession> rows = activeSessions();
    if (rows.isEmpty())
        return;
    // The remainder in C++ keeps the sign, hence the second "+ count" below. With three rows,
    // going back from row 0 gives -1 % 3 = -1, then 2, the last row; going on from row 2 gives 0.
    const auto count = rows.size();
    qsizetype at = -1;
    for (qsizetype i = 0; i < count; ++i) {
        // An empty selection equals no id, so "at" stays -1 then, as it does for an id without a
        // row.
        if (rows[i].id == m_selectedSessionID)
            at = i;
    }
    // Nothing selected: the first step lands on the first or the last session.
    const qsizetype next = at < 0 ? (step > 0 ? 0 : count - 1) : ((at + step) % count + count) % count;
    showSession(rows[next].id);
}

void SessionManager::publishHandoff()
{
    // The old activity is withdrawn before the new one becomes current. With a local shell or
    // nothing selected, none follows.
    if (m_handoffActivity)
        m_handoffActivity->invalidate();
    m_handoffActivity.reset();
    if (const std::shared_ptr<TerminalTab> tab = focusedTab()) {
        m_handoffActivity = Handoff::sessionActivity(tab->host());
        m_handoffActivity->becomeCurrent();
    }
}

bool SessionManager::continueUserActivity(const QString &activityType, const QVariantMap &userInfo)
{
    if (activityType != HandoffActivity::sessionActivityType)
        return false;
    // The result tells only whether the type was ours. An activity whose profile is not found here
    // opens nothing and still counts as handled.
    if (const std::optional<SSHHost> host = Handoff::sessionHost(activityType, userInfo, m_shell->hostStore()->hosts()))
        openSSHSession(*host);
    return true;
}

std::shared_ptr<TerminalTab> SessionManager::focusedTab() const
{
    return m_selectedSessionID ? m_shell->tab(*m_selectedSessionID) : nullptr;
}

void SessionManager::toggleSearch()
{
    if (const std::shared_ptr<TerminalTab> tab = focusedTab())
        tab->setSearchVisible(!tab->searchVisible());
    else if (LocalSession *local = m_selectedSessionID ? localSession(*m_selectedSessionID) : nullptr)
        local->setSearchVisible(!local->searchVisible());
}

bool SessionManager::isFrontmost(const QUuid &id) const
{
    // The first test matters: with no main window and no active window, both pointers would be
    // null and compare equal.
    return m_mainWindow && QApplication::activeWindow() == m_mainWindow.data() && m_selectedSessionID == id;
}

bool SessionManager::holdsControlCharacter(const QString &text)
{
    // Works on UTF-16 units. Tab (0x09) and DEL (0x7f) are hits, space (0x20) and the no-break
    // space (0xa0) are not; surrogate halves start at 0xd800, so an emoji does not trip it.
    for (const QChar ch : text) {
        const char16_t c = ch.unicode();
        if (c < 0x20 || (c >= 0x7f && c <= 0x9f))
            return true;
    }
    return false;
}

bool SessionManager::giveToTerminal(const QString &path, const SSHHost &host)
{
    // Shell quoting does not help here: the remote terminal acts on a control character before the
    // shell gets to see the quotes.
    if (holdsControlCharacter(path))
        return false;
    // The path names a file on that server only: a terminal of another server would act on
    // whatever lies there under the same name.
    const auto sameServer = [&host](const SSHHost &other) {
        return other.host == host.host && other.port == host.port && other.username == host.username;
    };
    std::shared_ptr<TerminalTab> target;
    // The profile's own tab wins even when a tab of another profile to the same server comes
    // earlier. Only the second pass asks for a connected tab.
    for (const auto &tab : m_shell->tabs()) {
        if (tab->host().id == host.id) {
            target = tab;
            break;
        }
    }
    if (!target) {
        for (const auto &tab : m_shell->tabs()) {
            if (tab->connected() && sameServer(tab->host())) {
                target = tab;
                break;
            }
        }
    }
    if (!target)
        return false;
    // No line end is sent, so nothing runs until the user presses Enter; the space lets a further
    // argument follow at once.
    writeToShell(*target, (RemoteCommand::shellQuote(path) + QLatin1Char(' ')).toUtf8());
    if (target->mode() != SessionMode::terminal)
        target->setMode(SessionMode::terminal);
    setSelectedSessionID(target->id());
    showMainWindow();
    return true;
}

std::optional<QUuid> SessionManager::sessionShownIn(quint64 window) const
{
    // The zero test stands before winId(), which creates a native window if the widget has none
    // yet.
    if (!m_mainWindow || window == 0 || quint64(m_mainWindow->winId()) != window)
        return std::nullopt;
    return m_selectedSessionID;
}

bool SessionManager::isOpen(const QUuid &id) const
{
    return m_shell->tab(id) || localSession(id);
}

bool SessionManager::sendDictation(const QString &text, const QUuid &id)
{
    if (const std::shared_ptr<TerminalTab> tab = m_shell->tab(id)) {
        // Without an open shell channel the text would go nowhere; the caller then puts it on the
        // clipboard instead.
        TerminalSessionController *controller = tab->controller();
        PTYSession *pty = controller ? controller->ptySession() : nullptr;
        if (!tab->connected() || !pty || !pty->hasChannel() || pty->isClosed())
            return false;
        // The text goes through the terminal emulator, not straight to the PTY as a path from
        // giveToTerminal does.
        controller->terminal()->sendDictation(text);
        return true;
    }
    if (LocalSession *session = localSession(id)) {
        session->terminal()->sendDictation(text);
        return true;
    }
    return false;
}

// ---- the stored session list ----

QByteArray SessionManager::encodeDescriptors(const QList<SessionDescriptor> &descriptors)
{
    // An ordered object keeps "kind" ahead of "hostID"; the plain json type sorts its keys and
    // would turn them round. A session without a profile leaves "hostID" out.
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (const SessionDescriptor &descriptor : descriptors) {
        nlohmann::ordered_json object;
        object["kind"] = descriptor.kind.toStdString();
        if (descriptor.hostID)
            object["hostID"] = JsonCoding::uuidText(*descriptor.hostID).toStdString();
        array.push_back(std::move(object));
    }
    return QByteArray::fromStdString(array.dump());
}

// All or nothing: one malformed entry makes the whole list invalid. An unknown kind is no such
// error; it passes here and is skipped by restoreSessions.
std::optional<QList<SessionManager::SessionDescriptor>> SessionManager::decodeDescriptors(const QByteArray &bytes)
{
    const nlohmann::json array = JsonCoding::parse(bytes);
    if (!array.is_array())
        return std::nullopt;
    QList<SessionDescriptor> descriptors;
    for (const nlohmann::json &object : array) {
        if (!object.is_object())
            return std::nullopt;
        const auto kind = object.find("kind");
        if (kind == object.end() || !kind->is_string())
            return std::nullopt;
        SessionDescriptor descriptor{QString::fromStdString(kind->get<std::string>()), std::nullopt};
        if (const auto hostID = object.find("hostID"); hostID != object.end() && !hostID->is_null()) {
            // The type is tested first because get<std::string>() throws on anything else. Text
            // that is no UUID gives a null id and is refused like a number, whereas a JSON null
            // counts as absent.
            const QUuid id = hostID->is_string() ? QUuid(QString::fromStdString(hostID->get<std::string>())) : QUuid();
            if (id.isNull())
                return std::nullopt;
            descriptor.hostID = id;
        }
        descriptors.append(descriptor);
    }
    return descriptors;
}

void SessionManager::persistOpenSessions()
{
    // Each session reopened by a restore ends up here. Without the guard, the first of five would
    // overwrite the stored list with itself alone, and a program ending midway would lose the
    // other four.
    if (m_restoring)
        return;
    QList<SessionDescriptor> descriptors;
    // Local shells are stored by number only: two open ones give two equal entries, and each comes
    // back as a fresh shell.
    for (int i = 0; i < m_localSessions.size(); ++i)
        descriptors.append({QStringLiteral("local"), std::nullopt});
    for (const auto &tab : m_shell->tabs()) {
        const bool files = tab->mode() == SessionMode::files;
        descriptors.append({files ? QStringLiteral("files") : QStringLiteral("ssh"), tab->host().id});
    }
    QSettings().setValue(QLatin1String(restoreKey), encodeDescriptors(descriptors));
}

void SessionManager::restoreSessions()
{
    const QByteArray stored = QSettings().value(QLatin1String(restoreKey)).toByteArray();
    const std::optional<QList<SessionDescriptor>> descriptors = decodeDescriptors(stored);
    // An unreadable list is left as it is in the settings; the next session opened or closed
    // replaces it.
    if (!descriptors || descriptors->isEmpty())
        return;
    const auto savedProfile = [this](const std::optional<QUuid> &id) -> std::optional<SSHHost> {
        if (!id)
            return std::nullopt;
        // Only the id was stored, so the session opens with the profile as it is now, including
        // edits made since.
        for (const SSHHost &host : m_shell->hostStore()->hosts()) {
            if (host.id == *id)
                return host;
        }
        return std::nullopt;
    };
    m_restoring = true;
    // Each opened session selects itself, so the last one that opens ends up selected. Two entries
    // for the same profile share one tab, as openSSHSession reuses it.
    for (const SessionDescriptor &descriptor : *descriptors) {
        if (descriptor.kind == QLatin1String("local")) {
            openLocalSession();
        } else if (descriptor.kind == QLatin1String("ssh") || descriptor.kind == QLatin1String("files")) {
            const std::optional<SSHHost> host = savedProfile(descriptor.hostID);
            if (!host)
                continue;
            const std::shared_ptr<TerminalTab> tab = openSSHSession(*host);
            // The tab is null when the profile could not be opened; the remaining entries are
            // still tried.
            if (tab && descriptor.kind == QLatin1String("files") && tab->mode() != SessionMode::files)
                tab->setMode(SessionMode::files);
        }
    }
    m_restoring = false;
    // Writes what really opened, so entries that were dropped or failed leave the stored list.
    persistOpenSessions();
}

// ---- windows ----

QWidget *SessionManager::window(WindowKind kind) const
{
    // value() leaves the hash alone for a kind that was not opened yet, where operator[] would add
    // an entry.
    return m_windows.value(kind);
}

void SessionManager::setWindowFactory(WindowKind kind, std::function<QWidget *()> factory)
{
    m_factories[kind] = std::move(factory);
}

void SessionManager::adopt(QPointer<QWidget> &slot, QWidget *window)
{
    // Call this once for each new window. Closing then deletes the widget, and its destroyed
    // signal brings windowClosed, which empties the slot for the next build.
    slot = window;
    window->setAttribute(Qt::WA_DeleteOnClose);
    connect(window, &QObject::destroyed, this, &SessionManager::windowClosed);
}

void SessionManager::front(QWidget *window)
{
    // Every window shown by this class passes here, which makes it the one place that turns the
    // policy to regular.
    setActivationPolicy(ActivationPolicy::regular);
    // A minimised window comes back as it was before (maximised stays maximised).
    if (window->isMinimized())
        window->setWindowState((window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    window->show();
    window->raise();
    window->activateWindow();
}

void SessionManager::showMainWindow()
{
    if (!m_mainWindow) {
        if (!mainWindowFactory)
            return;
        QWidget *window = mainWindowFactory();
        if (!window)
            return;
        adopt(m_mainWindow, window);
        // Sent after adopt(), so listeners already find the new window in mainWindow().
        emit mainWindowChanged();
    }
    front(m_mainWindow);
}

void SessionManager::openUtility(WindowKind kind)
{
    QPointer<QWidget> &slot = m_windows[kind];
    if (!slot) {
        const std::function<QWidget *()> factory = m_factories.value(kind);
        QWidget *window = factory ? factory() : nullptr;
        if (!window)
            return;
        adopt(slot, window);
        // Only a new window is centred; one that is already open comes to the front where the user
        // left it.
        if (const QScreen *screen = QGuiApplication::primaryScreen()) {
            QRect frame = window->frameGeometry();
            frame.moveCenter(screen->availableGeometry().center());
            window->move(frame.topLeft());
        }
    }
    front(slot);
}

void SessionManager::openProfilesWindow()
{
    openUtility(WindowKind::profiles);
}
void SessionManager::openSnippetsWindow()
{
    openUtility(WindowKind::snippets);
}
void SessionManager::openFleetWindow()
{
    openUtility(WindowKind::fleet);
}
void SessionManager::openTranscriptsWindow()
{
    openUtility(WindowKind::transcripts);
}
void SessionManager::openRemoteSupportWindow()
{
    openUtility(WindowKind::support);
}

void SessionManager::openHubTipsIfNeeded()
{
    QPointer<QWidget> &slot = m_windows[WindowKind::tips];
    // Unlike openUtility, a tips window already open is not brought to the front.
    if (slot)
        return;
    // Its factory gives a window only at the first launch.
    const std::function<QWidget *()> factory = m_factories.value(WindowKind::tips);
    if (QWidget *window = factory ? factory() : nullptr) {
        adopt(slot, window);
        front(window);
    }
}

void SessionManager::toggleFloating(WindowKind kind)
{
    QPointer<QWidget> &slot = m_windows[kind];
    if (slot) {
        slot->close();
        // Cleared now, so that a press right after builds a new panel rather than closing again.
        slot = nullptr;
        return;
    }
    const std::function<QWidget *()> factory = m_factories.value(kind);
    QWidget *panel = factory ? factory() : nullptr;
    if (!panel)
        return;
    // Set before the panel is shown, since changing the flags of a visible widget hides it.
    panel->setWindowFlags(panel->windowFlags() | Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    adopt(slot, panel);
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        // Horizontally centred, its top edge 200 above the middle of the screen.
        const QRectF area = screen->availableGeometry();
        // On an available area of 1920 by 1040 at the origin the middle is (960, 520), so the
        // panel goes to x = 960 - 280 = 680 and y = 320.
        panel->move(qRound(area.center().x() - paletteWidth / 2.0), qRound(area.center().y() - 200));
    }
    front(panel);
}

void SessionManager::toggleCommandPalette()
{
    toggleFloating(WindowKind::palette);
}
void SessionManager::toggleCommandHistory()
{
    toggleFloating(WindowKind::historyPalette);
}

bool SessionManager::anyUtilityWindowOpen() const
{
    // A key alone proves nothing: asking for a slot with operator[] adds an empty entry, and
    // closed windows leave theirs behind.
    for (const QPointer<QWidget> &window : m_windows) {
        if (window)
            return true;
    }
    return false;
}

// The argument is a widget in the middle of its destruction: compare its address, but do not use
// it as a QWidget.
void SessionManager::windowClosed(QObject *window)
{
    // A widget reports its end before its QPointers let go: forget it by hand.
    if (m_mainWindow.data() == window) {
        m_mainWindow = nullptr;
        emit mainWindowChanged();
    }
    for (QPointer<QWidget> &slot : m_windows) {
        if (slot.data() == window)
            slot = nullptr;
    }
    // Checked after the slots are emptied, so the closing window no longer counts as open.
    if (!m_mainWindow && !anyUtilityWindowOpen())
        setActivationPolicy(ActivationPolicy::accessory);
}

void SessionManager::setActivationPolicy(ActivationPolicy policy)
{
    if (m_activationPolicy == policy)
        return;
    m_activationPolicy = policy;
    emit activationPolicyChanged();
}
