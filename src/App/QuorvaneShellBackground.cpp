// The workspace's background duties: network changes, the vitals poll and the waiting-prompt badge
// with the phone's answers.
#include "App/QuorvaneShell.h"
#include "Hosts/ServerStats.h"

#include "SSH/SSHConnection.h"
#include "Services/ErrorText.h"
#include "Services/JsonCoding.h"
#include "Logging/Logging.h"

#include <QSettings>
#include <QStringDecoder>

void QuorvaneShell::handleNetworkChange(bool online)
{
    const QList<std::shared_ptr<TerminalTab>> tabs = m_tabs;
    for (const std::shared_ptr<TerminalTab> &tab : tabs) {
        // Going online may reconnect at once, whose callbacks can touch the tab; keep both alive.
        const std::shared_ptr<TerminalSessionController> main = tab->sharedController();
        const std::shared_ptr<TerminalSessionController> split = tab->sharedSplitController();
        main->setNetworkAvailable(online);
        if (split)
            split->setNetworkAvailable(online);
        // A session that waits for the user keeps saying why: the network's return does not retry it.
        if (!online && !tab->connected() && !main->waitsForUser()) {
            tab->setHealth(SessionHealth::offline);
            tab->setStatus(QStringLiteral("offline \u2013 warte auf Netz\u2026"));
        }
    }
}

void QuorvaneShell::pollHealth()
{
    for (const std::shared_ptr<TerminalTab> &tab : std::as_const(m_tabs)) {
        if (tab->connected() && tab->controller()->connection())
            pollHealth(tab);
    }
}

void QuorvaneShell::pollHealth(const std::shared_ptr<TerminalTab> &tab)
{
    // An account that runs a program of its own would start it for every reading.
    if (tab && tab->controller()->connection() && !tab->controller()->loginRunsNoCommands())
        probeVitals(tab, tab->controller()->connection());
}

QCoro::Task<> QuorvaneShell::probeVitals(std::weak_ptr<TerminalTab> weakTab, std::shared_ptr<SSHConnection> connection)
{
    SSHConnection::CommandResult result;
    try {
        result = co_await connection->exec(ServerStats::probeCommand(), std::nullopt, ServerStats::probeOutputLimit);
    } catch (...) {
        qCWarning(lcApp).noquote() << "vitals probe failed:" << errorText(std::current_exception());
        co_return;
    }
    if (result.exitStatus != 0)
        co_return;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder(result.standardOutput);
    if (decoder.hasError())
        co_return;
    const std::optional<ServerStats> stats = ServerStats::parse(text);
    if (!stats)
        co_return;
    if (const std::shared_ptr<TerminalTab> tab = weakTab.lock())
        tab->setStats(stats);
}

void QuorvaneShell::updateDockBadge()
{
    const auto waiting = std::count_if(m_tabs.cbegin(), m_tabs.cend(),
                                       [](const std::shared_ptr<TerminalTab> &tab) { return tab->awaitingApproval(); });
    const QString label = waiting > 0 ? QString::number(waiting) : QString();
    if (m_dockBadgeLabel != label) {
        m_dockBadgeLabel = label;
        emit dockBadgeLabelChanged();
    }
    setActionPolling(waiting > 0);
}

void QuorvaneShell::setActionPolling(bool on)
{
    if (!on) {
        m_actionPoll.reset();
        return;
    }
    if (m_actionPoll)
        return;
    if (!QSettings().value(QStringLiteral("push.enabled"), false).toBool())
        return;
    m_actionPoll = std::make_unique<QTimer>();
    QObject::connect(m_actionPoll.get(), &QTimer::timeout, this, [this] { applyRemoteActions(); });
    m_actionPoll->start(m_timing.actionPollIntervalMs);
}

QCoro::Task<> QuorvaneShell::applyRemoteActions()
{
    QPointer self(this);
    QList<RemoteAction> actions;
    try {
        actions = co_await fetchRemoteActions();
    } catch (...) {
        qCWarning(lcApp).noquote() << "reading the phone's answers failed:" << errorText(std::current_exception());
        co_return;
    }
    if (!self)
        co_return;
    for (const RemoteAction &action : std::as_const(actions)) {
        const std::optional<QUuid> id = JsonCoding::uuidFrom(action.sessionID.toStdString());
        if (!id)
            continue;
        // Only the prompt that went out through the relay, while it still waits, and only once:
        // whoever runs the relay cannot answer what it was never shown, nor answer twice.
        const auto announced = m_relayAnnouncements.constFind(*id);
        if (announced == m_relayAnnouncements.cend())
            continue;
        if (!action.promptID.isEmpty() && action.promptID != announced->promptID)
            continue;
        std::optional<QString> answer;
        if (action.action == QLatin1String("approve"))
            answer = TerminalSessionController::allowOnce;
        else if (action.action == QLatin1String("approve_always"))
            answer = TerminalSessionController::allowAlways;
        else if (action.action == QLatin1String("deny"))
            answer = TerminalSessionController::deny;
        if (!answer)
            continue;
        const ApprovalAnswerResult result = answerApproval(*id, announced->approvalId, *answer);
        if (!self)
            co_return;
        // An answer that was not offered leaves the prompt to another answer; a stale one ends
        // the announcement as a typed one does.
        if (result != ApprovalAnswerResult::notOffered)
            m_relayAnnouncements.remove(*id);
    }
}

QString QuorvaneShell::announceToRelay(const QUuid &tabID)
{
    const std::shared_ptr<TerminalTab> tab = this->tab(tabID);
    TerminalSessionController *controller = tab ? tab->controller() : nullptr;
    if (!controller || !controller->awaitingApproval()) {
        m_relayAnnouncements.remove(tabID);
        return {};
    }
    RelayAnnouncement &announcement = m_relayAnnouncements[tabID];
    if (announcement.promptID.isEmpty() || announcement.approvalId != controller->approvalId())
        announcement = {controller->approvalId(), QUuid::createUuid().toString(QUuid::WithoutBraces)};
    return announcement.promptID;
}
