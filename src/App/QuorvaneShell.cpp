/*
 * Builds the workspace's stores, settings, syncs and phone link, and connects them to each other.
 * A change to a setting is stored, signalled, saved to QSettings and passed to the syncs as a
 * request to export; a payload from the account goes in through the same setters. The
 * constructor's order matters: settings are loaded while there are no syncs yet, and the cloud
 * file is applied before the stores' hooks are set. The destructor takes the hooks off before the
 * sessions are disconnected.
 */
#include "App/QuorvaneShell.h"

#include "App/CloudSyncService.h"
#include "Hosts/BookmarkStore.h"
#include "Hosts/HostStore.h"
#include "Hosts/SnippetStore.h"
#include "SSH/KnownHostsStore.h"
#include "Services/NetworkMonitor.h"
#include "Services/PushRelayClient.h"
#include "Terminal/ClaudeBridge.h"
#include "Terminal/CommandHistoryStore.h"
#include "Terminal/CustomThemeStore.h"
#include "Vesk/MacVeskServer.h"

#include <QFileInfo>
#include <QSettings>

namespace {

const QString fontSizeKey = QStringLiteral("terminal.fontSize");
const QString fontNameKey = QStringLiteral("terminal.fontName");
const QString themeIDKey = QStringLiteral("terminal.themeID");

} // namespace

QuorvaneShell::QuorvaneShell(QObject *parent)
    : QuorvaneShell(Timing{}, parent)
{}

QuorvaneShell::QuorvaneShell(Timing timing, QObject *parent)
    : QObject(parent)
    , m_timing(timing)
    , m_hostStore(new HostStore(this))
    , m_knownHosts(std::make_shared<KnownHostsStore>())
    , m_snippets(new SnippetStore(this))
    , m_customThemes(new CustomThemeStore(this))
    , m_bookmarks(new BookmarkStore(this))
    , m_commandHistory(new CommandHistoryStore(this))
    , m_network(new NetworkMonitor(this))
{
    QSettings defaults;
    // A missing key would read as size 0, so the size is set only if one was saved; otherwise the
    // member keeps its initial value.
    if (defaults.contains(fontSizeKey))
        setTerminalFontSize(defaults.value(fontSizeKey).toDouble());
    // Assigned at every start, so that the key always holds what is in use.
    setTerminalFontName(defaults.value(fontNameKey).toString());
    if (defaults.contains(themeIDKey))
        setSelectedThemeID(defaults.value(themeIDKey).toString());

    // The callbacks below hold this guarded pointer, so one that runs after the shell is gone does
    // nothing.
    QPointer self(this);
    m_network->onChange = [self](bool online) {
        if (self)
            self->handleNetworkChange(online);
    };

    QObject::connect(&m_healthTimer, &QTimer::timeout, this, [this] { pollHealth(); });
    m_healthTimer.start(m_timing.healthIntervalMs);

    // The cloud file is read before the stores report changes, so that applying it at start does
    // not reach the account as a local edit.
    m_cloudSync = new CloudSyncService(m_timing.cloudExportDelayMs, this);
    m_cloudSync->start(this);
    // Created after the cloud file was applied: until here `m_accountSync` is null and
    // `scheduleSyncExports` passes it over.
    m_accountSync = new AccountSyncService(m_timing.account, this);
    // A store whose file could not be read skips this hook, so no incomplete list is synced.
    m_hostStore->onHostsChangedSync = [self] {
        if (self)
            self->scheduleSyncExports();
    };
    m_snippets->onChanged = [self] {
        if (self)
            self->scheduleSyncExports();
    };
    // Bookmarks ask only the account sync for an export; hosts and snippets ask both syncs.
    m_bookmarks->onChanged = [self] {
        if (self)
            self->m_accountSync->scheduleExport();
    };
    m_accountSync->buildPayload = [self] {
        if (self)
            return self->buildPayload();
        // The hook has to return a payload even without a shell. This one carries only the time,
        // with the other fields left at their defaults.
        AccountSyncPayload empty;
        empty.updatedAt = QDateTime::currentDateTimeUtc();
        return empty;
    };
    m_accountSync->applyPayload = [self](const AccountSyncPayload &payload) {
        if (self)
            self->applyPayload(payload);
    };
    // Started only after both hooks are set, so that it can build and apply payloads from its
    // first step.
    m_accountSync->start();

    m_customThemes->onChanged = [self] {
        if (self)
            emit self->terminalThemeApplied();
    };

    // The lambda captures nothing, so the coroutine does not depend on the lambda object while it
    // is suspended.
    fetchRemoteActions = []() -> QCoro::Task<QList<RemoteAction>> {
        QList<RemoteAction> actions;
        for (const PushRelayClient::RemoteAction &action : co_await PushRelayClient::fetchActions())
            actions.append({action.sessionID, action.action, action.promptID});
        co_return actions;
    };
    latestApproval = &ClaudeBridge::latestApproval;

    // The phone link runs for the whole run when it was switched on; only the account page's
    // switch starts or stops it later.
    m_vesk = new MacVeskServer(this);
    if (QSettings().value(QStringLiteral("vesk.enabled"), false).toBool())
        m_vesk->start();
}

QuorvaneShell::~QuorvaneShell()
{
    m_healthTimer.stop();
    m_actionPoll.reset();
    // The guarded pointers in the hooks become null only in QObject's own destructor, which runs
    // after this body. Until then they would still let a callback into a half-destroyed shell, so
    // the hooks are removed by hand.
    m_network->onChange = nullptr;
    m_customThemes->onChanged = nullptr;
    m_hostStore->onHostsChangedSync = nullptr;
    m_snippets->onChanged = nullptr;
    m_bookmarks->onChanged = nullptr;
    // The tabs' controllers stop their sessions as they go; forwards go with their connections.
    for (const std::shared_ptr<TerminalTab> &tab : std::as_const(m_tabs)) {
        tab->controller()->disconnect();
        // A tab without a split has no second controller.
        if (TerminalSessionController *split = tab->splitController())
            split->disconnect();
    }
}

std::shared_ptr<TerminalTab> QuorvaneShell::tab(const QUuid &id) const
{
    for (const std::shared_ptr<TerminalTab> &tab : m_tabs) {
        if (tab->id() == id)
            return tab;
    }
    // An unknown id gives null, which callers have to check for.
    return nullptr;
}

void QuorvaneShell::setTerminalFontSize(double size)
{
    // Only a real change emits `terminalFontSizeChanged`. Saving, `terminalFontApplied` and the
    // export request happen on each call: setting 13 when it is 13 already still saves it and has
    // the font applied again.
    if (m_terminalFontSize != size) {
        m_terminalFontSize = size;
        emit terminalFontSizeChanged();
    }
    QSettings().setValue(fontSizeKey, size);
    emit terminalFontApplied();
    scheduleSyncExports();
}

void QuorvaneShell::setTerminalFontName(const QString &name)
{
    if (m_terminalFontName != name) {
        m_terminalFontName = name;
        emit terminalFontNameChanged();
    }
    // An empty name is saved too; the constructor passes one when no name was stored.
    QSettings().setValue(fontNameKey, name);
    emit terminalFontApplied();
    scheduleSyncExports();
}

void QuorvaneShell::setSelectedThemeID(const QString &id)
{
    if (m_selectedThemeID != id) {
        m_selectedThemeID = id;
        emit selectedThemeIDChanged();
    }
    QSettings().setValue(themeIDKey, id);
    // Also emitted when the custom themes change, since the selected id can stay the same while
    // the theme behind it is different.
    emit terminalThemeApplied();
    scheduleSyncExports();
}

void QuorvaneShell::setBroadcastInput(bool on)
{
    if (m_broadcastInput == on)
        return;
    // Unlike the font and the theme, this is neither saved nor synced.
    m_broadcastInput = on;
    emit broadcastInputChanged();
}

void QuorvaneShell::setForwards(QList<ActiveForward> forwards)
{
    // Setting an equal list again is silent, so listeners hear only of real changes.
    if (m_forwards == forwards)
        return;
    m_forwards = std::move(forwards);
    emit forwardsChanged();
}

void QuorvaneShell::scheduleSyncExports()
{
    // The setters run in the constructor before the syncs exist.
    if (m_cloudSync)
        m_cloudSync->scheduleExport();
    if (m_accountSync)
        m_accountSync->scheduleExport();
}

AccountSyncPayload QuorvaneShell::buildPayload() const
{
    // A full snapshot of what is in use now, not a list of changes. Custom themes and the command
    // history are not part of it.
    AccountSyncPayload payload;
    payload.schema = 1;
    payload.hosts = m_hostStore->hosts();
    payload.snippets = m_snippets->snippets();
    payload.bookmarks = m_bookmarks->bookmarks();
    payload.fontName = m_terminalFontName;
    payload.fontSize = m_terminalFontSize;
    payload.themeID = m_selectedThemeID;
    payload.updatedAt = QDateTime::currentDateTimeUtc();
    return payload;
}

void QuorvaneShell::applyPayload(const AccountSyncPayload &payload)
{
    // A reaction may even delete the shell, so the pointer is checked again before each later
    // step; the first needs no check, as nothing has run yet. A field absent from the payload
    // leaves its present value alone. The font and theme setters request an export here as well.
    QPointer self(this);
    // Each assignment runs the store's or the setter's own reactions, which may reach back here.
    if (payload.hosts)
        m_hostStore->setHosts(*payload.hosts);
    if (self && payload.snippets)
        m_snippets->setSnippets(*payload.snippets);
    if (self && payload.bookmarks)
        m_bookmarks->setBookmarks(*payload.bookmarks);
    if (self && payload.fontName)
        setTerminalFontName(*payload.fontName);
    if (self && payload.fontSize)
        setTerminalFontSize(*payload.fontSize);
    if (self && payload.themeID)
        setSelectedThemeID(*payload.themeID);
}

namespace {

// The stores of the workspace with the name the user knows each by.
template <typename Visit> void visitStores(const QuorvaneShell &shell, Visit &&visit)
{
    // Both functions below go through this list: a store added here is reported as unreadable and
    // can be set aside. The stores have different types, hence the generic visitor.
    visit(QStringLiteral("Profile"), *shell.hostStore());
    visit(QStringLiteral("Snippets"), *shell.snippets());
    visit(QStringLiteral("Pfad-Lesezeichen"), *shell.bookmarks());
    visit(QStringLiteral("Eigene Themes"), *shell.customThemes());
    visit(QStringLiteral("Befehls-Verlauf"), *shell.commandHistory());
}

} // namespace

QList<QuorvaneShell::UnreadableStore> QuorvaneShell::unreadableStores() const
{
    QList<UnreadableStore> stores;
    visitStores(*this, [&](const QString &title, const auto &store) {
        // A store that refuses to save is one whose file could not be read. The user gets its
        // title and the bare file name, without the folder.
        if (!store.canSave())
            stores.append({title, QFileInfo(store.filePath()).fileName()});
    });
    return stores;
}

QList<QuorvaneShell::UnreadableStore> QuorvaneShell::setUnreadableStoresAside()
{
    QList<UnreadableStore> failed;
    visitStores(*this, [&](const QString &title, auto &store) {
        // `&&` stops at a store that can save, so its file is not touched. Only failures are
        // collected: an empty result means that no unreadable file is left in place.
        if (!store.canSave() && !store.setUnreadableFileAside())
            failed.append({title, QFileInfo(store.filePath()).fileName()});
    });
    return failed;
}
