// Opening, wiring, splitting and closing the terminal sessions of the workspace.
#include "App/QuorvaneShell.h"

#include "Files/FileSession.h"
#include "Hosts/HostStore.h"
#include "Hosts/SnippetStore.h"
#include "Logging/Logging.h"
#include "SSH/KnownHostsStore.h"
#include "SSH/PTYSession.h"
#include "SSH/RemoteCommand.h"
#include "SSH/SSHConnection.h"
#include "SSH/SSHKeyManager.h"
#include "Services/ErrorText.h"
#include "Services/KeychainService.h"
#include "Services/KeyringAccess.h"
#include "Services/NetworkMonitor.h"
#include "Services/TextBlanks.h"
#include "Services/VisibleText.h"
#include "Terminal/CommandHistoryStore.h"
#include "Terminal/Engine/TerminalEmulator.h"
#include "Terminal/ShellStartup.h"

#include <QStringDecoder>

#include <algorithm>

namespace {

// Why a session could not even start: a keyring that failed, or a profile whose login cannot be
// had (a missing key file, a wrong passphrase).
ConnectionFailure credentialsFailure(std::exception_ptr error)
{
    const QString description = errorText(error);
    try {
        std::rethrow_exception(error);
    } catch (const KeychainError &) {
        return ConnectionFailure{ConnectionFailure::Kind::keyring, description};
    } catch (...) {
    }
    return ConnectionFailure{ConnectionFailure::Kind::login, description};
}

// Line breaks as a text editor sees them.
bool isLineBreak(QChar ch)
{
    const char16_t c = ch.unicode();
    return c == u'\n' || c == u'\r' || c == u'\v' || c == u'\f' || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// A name the shell takes after `export`: ASCII letters, digits and "_", not starting with a digit.
bool isShellIdentifier(QStringView name)
{
    const auto letter = [](QChar ch) { return (ch >= u'a' && ch <= u'z') || (ch >= u'A' && ch <= u'Z') || ch == u'_'; };
    if (name.isEmpty() || !letter(name.front()))
        return false;
    return std::all_of(name.begin(), name.end(), [&](QChar ch) { return letter(ch) || (ch >= u'0' && ch <= u'9'); });
}

// Strict UTF-8: a secret with any invalid byte is not used at all.
std::optional<QString> strictUtf8(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// What the controller holds of an open shell that can take input now: one whose start-up is over,
// so that nothing goes in before its start-up line.
bool isLive(const TerminalSessionController *controller)
{
    const std::shared_ptr<SSHConnection> &connection = controller->connection();
    const PTYSession *shell = controller->ptySession();
    return connection && connection->isActive() && shell && shell->hasChannel() && !shell->isClosed() &&
           controller->startupDone();
}

} // namespace

QString QuorvaneShell::tmuxStartLine(const QString &sessionName)
{
    return ShellStartup::tmuxLine(sessionName, ShellStartup::Language::posix);
}

QString QuorvaneShell::envPreamble(const QString &text)
{
    QString result;
    qsizetype start = 0;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i < text.size() && !isLineBreak(text[i]))
            continue;
        const QStringView line = TextBlanks::trim(QStringView(text).mid(start, i - start));
        start = i + 1;
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        const qsizetype equals = line.indexOf(u'=');
        if (equals < 0)
            continue;
        const QStringView name = TextBlanks::trim(line.left(equals));
        if (!isShellIdentifier(name))
            continue;
        result += QStringLiteral("export ") + name.toString() + QLatin1Char('=') +
                  RemoteCommand::shellQuote(line.mid(equals + 1).toString()) + QLatin1Char('\n');
    }
    return result;
}

std::shared_ptr<TerminalSessionController> QuorvaneShell::makeController()
{
    // Controllers report from inside their own operations; letting one go on a later turn keeps a
    // callback that closes its tab from destroying the object it runs in.
    std::shared_ptr<TerminalSessionController> controller(new TerminalSessionController(m_knownHosts),
                                                          [](TerminalSessionController *c) { c->deleteLater(); });
    controller->setTiming(m_timing.controller);
    configure(controller.get());
    controller->setNetworkAvailable(m_network->isOnline());
    return controller;
}

void QuorvaneShell::configure(TerminalSessionController *controller)
{
    // Font and colours belong to the terminal view, which takes them from here (terminalFontApplied,
    // terminalThemeApplied); what the engine needs is the broadcast hook.
    QPointer self(this);
    QPointer<TerminalSessionController> source(controller);
    controller->onUserInput = [self, source](const QByteArray &bytes) {
        if (self && source)
            self->broadcast(bytes, source);
    };
}

void QuorvaneShell::broadcast(const QByteArray &bytes, const TerminalSessionController *source)
{
    if (!m_broadcastInput)
        return;
    // A copy: a write cannot change the list, but a callback further down might.
    const QList<std::shared_ptr<TerminalTab>> tabs = m_tabs;
    for (const std::shared_ptr<TerminalTab> &tab : tabs) {
        for (TerminalSessionController *controller : {tab->controller(), tab->splitController()}) {
            if (controller && controller != source && isLive(controller))
                controller->ptySession()->write(bytes);
        }
    }
}

void QuorvaneShell::runConnectSnippets(TerminalSessionController *controller)
{
    for (const Snippet &snippet : m_snippets->snippets()) {
        if (snippet.trigger != SnippetTrigger::onConnect || !snippet.placeholders().isEmpty())
            continue;
        QString command = snippet.command;
        if (!command.endsWith(QLatin1Char('\n')))
            command += QLatin1Char('\n');
        controller->sendOnConnect(command.toUtf8());
    }
}

std::shared_ptr<TerminalTab> QuorvaneShell::connect(const SSHHost &host)
{
    const std::shared_ptr<TerminalSessionController> controller = makeController();

    if (const std::optional<QString> custom = host.customStartupCommand()) {
        controller->startupCommand = *custom;
    } else if (host.useTmux.value_or(false)) {
        const auto open = std::count_if(m_tabs.cbegin(), m_tabs.cend(),
                                        [&](const std::shared_ptr<TerminalTab> &t) { return t->host().id == host.id; });
        const QString name = open == 0 ? QStringLiteral("quorvane") : QStringLiteral("quorvane-%1").arg(open + 1);
        controller->tmuxSession = name;
    }
    controller->termType = host.effectiveTerminalType();
    controller->terminal()->setBackspaceSendsControlH(host.backspaceCtrlH.value_or(false));

    auto tab = std::make_shared<TerminalTab>(host, controller);
    wire(tab, controller.get());
    controller->archiveLabel = host.displayName();

    m_tabs.append(tab);
    emit tabsChanged();
    // The keyring may take its time (or ask for its password): the tab is there at once.
    startSession(tab, host);
    return tab;
}

QCoro::Task<> QuorvaneShell::startSession(std::weak_ptr<TerminalTab> weakTab, SSHHost host)
{
    QPointer self(this);
    const std::shared_ptr<TerminalTab> opened = weakTab.lock();
    if (!opened)
        co_return;
    const QUuid tabID = opened->id();
    m_readingSecrets.insert(tabID);
    std::optional<QByteArray> environment;
    SSHCredentials credentials;
    std::optional<SSHConnection::ProxyJump> jump;
    std::optional<ConnectionFailure> failure;
    try {
        const QString environmentAccount = host.environmentAccount();
        const QString service = QString::fromLatin1(SSHKeyManager::service);
        const QStringList accounts = {environmentAccount};
        const QHash<QString, std::optional<QByteArray>> secrets = co_await KeyringAccess::read(service, accounts);
        environment = secrets.value(environmentAccount);
        credentials = co_await HostStore::credentialsAsync(host);
    } catch (...) {
        failure = credentialsFailure(std::current_exception());
    }
    if (self && !failure) {
        try {
            if (std::optional<SSHCredentials> proxy = co_await m_hostStore->proxyCredentialsAsync(host))
                jump = SSHConnection::ProxyJump{std::move(*proxy), m_knownHosts};
        } catch (...) {
            // Without the jump host's credentials the session goes direct.
            qCWarning(lcApp).noquote() << "the jump host's credentials could not be read, the session to"
                                       << host.displayName() << "goes direct:" << errorText(std::current_exception());
        }
    }
    if (!self)
        co_return;
    m_readingSecrets.remove(tabID);
    const std::shared_ptr<TerminalTab> tab = weakTab.lock();
    if (!tab || !m_tabs.contains(tab))
        co_return;
    if (failure) {
        // The login cannot even be offered: the user corrects the profile (or unlocks the keyring)
        // and tries again.
        tab->setFailure(failure);
        tab->setStatus(QStringLiteral("Fehler: ") + failure->description);
        tab->setHealth(SessionHealth::error);
        co_return;
    }
    TerminalSessionController *controller = tab->controller();
    if (!controller || controller->connection())
        co_return;
    controller->envExports.reset();
    if (environment) {
        if (const std::optional<QString> text = strictUtf8(*environment))
            controller->envExports = envPreamble(*text);
    }
    controller->connect(std::move(credentials), std::move(jump));
}

void QuorvaneShell::wire(const std::shared_ptr<TerminalTab> &tab, TerminalSessionController *controller)
{
    QPointer self(this);
    std::weak_ptr<TerminalTab> weakTab = tab;
    QPointer<TerminalSessionController> weakController(controller);
    const QString displayName = tab->host().displayName();

    controller->onStatus = [self, weakTab, weakController](const QString &text) {
        const std::shared_ptr<TerminalTab> tab = weakTab.lock();
        if (!tab)
            return;
        // First, so that whoever follows the status finds the failure that goes with it.
        if (weakController)
            tab->setFailure(weakController->failure());
        tab->setStatus(text);
        // The controller reports a close only when no reconnect follows; a dropped shell that waits
        // for its retry is just as gone, and the tab must not claim otherwise.
        if (weakController && !weakController->ptySession())
            tab->setConnected(false);
        const QString lower = text.toLower();
        // A failed connect or login: the dot turns red until a retry reports otherwise.
        if (text.startsWith(QLatin1String("Fehler: ")))
            tab->setHealth(SessionHealth::error);
        else if (lower.contains(QLatin1String("offline")))
            tab->setHealth(SessionHealth::offline);
        else if (lower.contains(QLatin1String("reconnec")))
            tab->setHealth(SessionHealth::reconnecting);
        if (self)
            self->pruneForwards();
    };
    // A refused host key may mean that someone stands between us and the server: the user hears
    // of it also while looking elsewhere.
    controller->onError = [self, weakTab, weakController, displayName](const QString &) {
        const std::shared_ptr<TerminalTab> tab = weakTab.lock();
        if (!self || !tab || !weakController)
            return;
        const std::optional<ConnectionFailure> &failure = weakController->failure();
        if (failure && failure->isHostKey())
            emit self->connectionAlert(tab->id(),
                                       QStringLiteral("Host-Key von %1 abgelehnt").arg(VisibleText::of(displayName)),
                                       failure->description);
    };
    controller->onConnected = [self, weakTab, weakController] {
        const std::shared_ptr<TerminalTab> tab = weakTab.lock();
        if (!tab)
            return;
        tab->setConnected(true);
        tab->setHealth(SessionHealth::connected);
        if (self)
            self->dropFileSession(*tab);
        // An account that runs a program of its own has no folders or vitals to read.
        if (self && weakController && weakController->connection() && !weakController->loginRunsNoCommands()) {
            self->showHomeDirectory(tab, weakController->connection());
            self->pollHealth(tab);
        }
        if (self && weakController)
            self->runConnectSnippets(weakController);
    };
    controller->onClosed = [self, weakTab] {
        const std::shared_ptr<TerminalTab> tab = weakTab.lock();
        if (!tab)
            return;
        tab->setConnected(false);
        tab->setHealth(SessionHealth::closed);
        tab->setStatus(QStringLiteral("Verbindung geschlossen."));
        if (self) {
            self->dropFileSession(*tab);
            self->pruneForwards();
        }
    };
    controller->onClaudeDetected = [weakTab] {
        if (const std::shared_ptr<TerminalTab> tab = weakTab.lock())
            tab->setClaudeDetected(true);
    };
    // A prompt whose rest arrives in a later read changes the approval but keeps its id: it is
    // announced once, when its id is new.
    controller->onApprovalChange = [self, weakTab, weakController, announced = quint64(0)]() mutable {
        if (!self)
            return;
        const bool fresh = weakController && weakController->awaitingApproval() && weakController->approvalId() != announced;
        if (fresh)
            announced = weakController->approvalId();
        self->approvalChanged(weakTab, weakController, fresh);
    };
    controller->onPathsChange = [weakTab, weakController] {
        if (const std::shared_ptr<TerminalTab> tab = weakTab.lock())
            tab->setRecentPaths(weakController ? weakController->recentPaths() : QStringList());
    };
    controller->onCommandSubmitted = [self, displayName](const QString &command) {
        if (self)
            self->m_commandHistory->record(command, displayName);
    };
    controller->onClaudeIdle = [self, weakTab, displayName] {
        const std::shared_ptr<TerminalTab> tab = weakTab.lock();
        if (self && tab)
            emit self->claudeAlert(tab->id(), QStringLiteral("Claude ist fertig"), VisibleText::of(displayName),
                                   QStringLiteral("info"));
    };
}

void QuorvaneShell::approvalChanged(const std::weak_ptr<TerminalTab> &weakTab,
                                    QPointer<TerminalSessionController> controller, bool announce)
{
    const std::shared_ptr<TerminalTab> tab = weakTab.lock();
    const bool waiting = controller && controller->awaitingApproval();
    if (tab) {
        tab->setAwaitingApproval(waiting);
        tab->setApprovalAllowAlways(controller && controller->approvalAllowAlways());
        tab->setApproval(controller ? controller->approval() : std::nullopt);
    }
    if (waiting && tab) {
        if (announce) {
            QPointer self(this);
            emit claudeAlert(tab->id(), QStringLiteral("Claude wartet auf dich"),
                             VisibleText::of(tab->host().displayName()) + QStringLiteral(": Erlaubnis nötig"),
                             QStringLiteral("approval"));
            if (!self)
                return;
        }
        const bool allowAlways = controller && controller->approvalAllowAlways();
        std::shared_ptr<SSHConnection> connection = controller ? controller->connection() : nullptr;
        const quint64 approvalId = controller ? controller->approvalId() : 0;
        fetchExactApproval(tab, controller, approvalId, allowAlways, std::move(connection));
    }
    updateDockBadge();
}

QuorvaneShell::ApprovalAnswerResult QuorvaneShell::answerApproval(const QUuid &tabID, quint64 approvalIdShown,
                                                                  const QString &answer)
{
    const std::shared_ptr<TerminalTab> tab = this->tab(tabID);
    TerminalSessionController *controller = tab ? tab->controller() : nullptr;
    if (!controller || !controller->awaitingApproval() || controller->approvalId() != approvalIdShown)
        return ApprovalAnswerResult::stale;
    const bool known = answer == TerminalSessionController::allowOnce ||
                       answer == TerminalSessionController::allowAlways || answer == TerminalSessionController::deny;
    if (!known || (answer == TerminalSessionController::allowAlways && !controller->approvalAllowAlways()))
        return ApprovalAnswerResult::notOffered;
    controller->sendApproval(answer, approvalIdShown);
    return ApprovalAnswerResult::typed;
}

QCoro::Task<> QuorvaneShell::fetchExactApproval(std::weak_ptr<TerminalTab> weakTab,
                                                QPointer<TerminalSessionController> controller, quint64 approvalId,
                                                bool allowAlways, std::shared_ptr<SSHConnection> connection)
{
    QPointer self(this);
    std::optional<ClaudeApproval> exact;
    try {
        exact = co_await latestApproval(std::move(connection));
    } catch (...) {
        qCWarning(lcApp).noquote() << "reading the exact approval failed:" << errorText(std::current_exception());
        co_return;
    }
    const std::shared_ptr<TerminalTab> tab = weakTab.lock();
    if (!self || !exact || !tab || !tab->awaitingApproval())
        co_return;
    // Only the prompt it was asked for: a newer prompt keeps what the screen showed of it.
    if (controller && controller->approvalId() != approvalId)
        co_return;
    // The hook logs every call, also those that needed no answer: a logged call that is not the
    // request on screen would show a command as exact that the user is not asked about.
    std::optional<ClaudeApproval> shown =
        controller && controller->approval() ? exact->agreeingWith(*controller->approval()) : std::nullopt;
    if (!shown)
        co_return;
    shown->allowAlways = allowAlways;
    tab->setApproval(std::move(shown));
}

QCoro::Task<> QuorvaneShell::showHomeDirectory(std::weak_ptr<TerminalTab> weakTab,
                                               std::shared_ptr<SSHConnection> connection)
{
    QPointer self(this);
    QString home;
    try {
        home = co_await connection->remoteHome();
    } catch (...) {
        qCWarning(lcApp).noquote() << "reading the remote home folder failed:" << errorText(std::current_exception());
        co_return;
    }
    const std::shared_ptr<TerminalTab> tab = weakTab.lock();
    if (!self || !tab)
        co_return;
    tab->setBrowserPath(home);
    co_await refreshBrowser(tab);
}

void QuorvaneShell::dropFileSession(TerminalTab &tab)
{
    // A file session borrows the tab's connection and never closes it: it lets go of it, and its
    // running transfers finish on the connection they took. The tab keeps it for its next
    // connection, so that the folder and the transfers survive a reconnect.
    if (const std::shared_ptr<FileSession> session = tab.fileSession()) {
        session->disconnect();
        tab.setRestingFileSession(session);
        tab.setFileSession(nullptr);
    }
}

void QuorvaneShell::closeTab(const std::shared_ptr<TerminalTab> &tab)
{
    if (!tab)
        return;
    const std::shared_ptr<TerminalTab> keep = tab;
    m_relayAnnouncements.remove(keep->id());
    keep->controller()->disconnect();
    if (TerminalSessionController *split = keep->splitController())
        split->disconnect();

    // The tab's forwards cannot outlive its connection.
    QList<ActiveForward> remaining;
    for (const ActiveForward &forward : std::as_const(m_forwards)) {
        if (forward.tabID == keep->id()) {
            if (forward.forward)
                forward.forward->close();
        } else {
            remaining.append(forward);
        }
    }
    setForwards(std::move(remaining));

    const qsizetype removed =
        m_tabs.removeIf([&](const std::shared_ptr<TerminalTab> &t) { return t->id() == keep->id(); });
    if (removed > 0)
        emit tabsChanged();
    updateDockBadge();
}

void QuorvaneShell::retryConnection(const std::shared_ptr<TerminalTab> &tab)
{
    TerminalSessionController *controller = tab ? tab->controller() : nullptr;
    if (!controller || controller->connection() || m_readingSecrets.contains(tab->id()))
        return;
    SSHHost host = tab->host();
    for (const SSHHost &saved : m_hostStore->hosts()) {
        if (saved.id == host.id) {
            host = saved;
            break;
        }
    }
    // The failure goes at once; the keyring may take its time before the attempt says the same.
    tab->setFailure(std::nullopt);
    tab->setStatus(TerminalSessionController::connectingStatus(host.username, host.host));
    tab->setHealth(SessionHealth::connecting);
    startSession(tab, host);
}

void QuorvaneShell::toggleSplit(const std::shared_ptr<TerminalTab> &tab)
{
    if (!tab)
        return;
    if (TerminalSessionController *split = tab->splitController()) {
        split->disconnect();
        tab->setSplitController(nullptr);
        return;
    }
    const std::shared_ptr<TerminalSessionController> controller = makeController();
    std::weak_ptr<TerminalTab> weakTab = tab;
    controller->onStatus = [weakTab](const QString &text) {
        if (const std::shared_ptr<TerminalTab> tab = weakTab.lock())
            tab->setSplitStatus(text);
    };
    tab->setSplitController(controller);
    startSplit(tab, controller, tab->host());
}

QCoro::Task<> QuorvaneShell::startSplit(std::weak_ptr<TerminalTab> weakTab,
                                        std::weak_ptr<TerminalSessionController> weakSplit, SSHHost host)
{
    SSHCredentials credentials;
    QString failure;
    try {
        credentials = co_await HostStore::credentialsAsync(host);
    } catch (...) {
        failure = errorText(std::current_exception());
    }
    const std::shared_ptr<TerminalTab> tab = weakTab.lock();
    const std::shared_ptr<TerminalSessionController> split = weakSplit.lock();
    // Closed meanwhile, or replaced by a newer split.
    if (!tab || !split || tab->sharedSplitController() != split)
        co_return;
    if (!failure.isEmpty()) {
        tab->setSplitStatus(QStringLiteral("Fehler: ") + failure);
        co_return;
    }
    split->connect(std::move(credentials));
}
