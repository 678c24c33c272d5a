/*
 * Turns the shell's alerts into desktop notifications and carries a clicked action back to the
 * session it came from. Each alert is posted under a request id, which is the key into m_sessionOf
 * and, for approvals, m_approvals; answer() looks the id up there when an action returns. Changes
 * of the tabs or of a tab's approval state lead to withdrawCleared(), which takes down
 * notifications whose prompt is gone. The waiting count takes a separate path, from the shell's
 * badge label to the launcher badge and the tooltip callback.
 */
#include "App/ApprovalNotifier.h"

#include "App/QuorvaneShell.h"
#include "App/SessionManager.h"
#include "Hosts/TerminalTab.h"
#include "Platform/DesktopNotifications.h"
#include "Platform/LauncherBadge.h"
#include "Services/JsonCoding.h"
#include "Terminal/TerminalSessionController.h"

#include <QPointer>
#include <QWidget>

ApprovalNotifier::ApprovalNotifier(QuorvaneShell *shell, SessionManager *sessions,
                                   DesktopNotifications *notifications, LauncherBadge *badge, QObject *parent)
    : QObject(parent)
    , m_shell(shell)
    , m_sessions(sessions)
    , m_notifications(notifications)
    , m_badge(badge)
{
    connect(m_shell, &QuorvaneShell::claudeAlert, this, &ApprovalNotifier::handleClaudeAlert);
    connect(m_shell, &QuorvaneShell::connectionAlert, this, &ApprovalNotifier::handleConnectionAlert);
    connect(m_shell, &QuorvaneShell::dockBadgeLabelChanged, this, &ApprovalNotifier::showCount);
    // New tabs must be hooked up here, or their approval changes would go unnoticed; closed ones
    // leave notifications to withdraw.
    connect(m_shell, &QuorvaneShell::tabsChanged, this, [this] {
        watchTabs();
        withdrawCleared();
    });
    // The notification service and the badge may be null; the shell and the session manager are
    // used unchecked and must exist.
    if (m_notifications)
        connect(m_notifications, &DesktopNotifications::actionInvoked, this, &ApprovalNotifier::answer);
    // Tabs that are open already will not announce themselves, so they are hooked up once by hand.
    watchTabs();
}

ApprovalNotifier::~ApprovalNotifier() = default;

QString ApprovalNotifier::toolTip(int waiting)
{
    if (waiting <= 0)
        return {};
    if (waiting == 1)
        return QStringLiteral("1 Freigabe wartet");
    return QStringLiteral("%1 Freigaben warten").arg(waiting);
}

void ApprovalNotifier::showCount()
{
    // An empty label converts to 0, which resets the badge and gives an empty tooltip.
    const int waiting = m_shell->dockBadgeLabel().toInt();
    if (m_badge)
        m_badge->setCount(waiting);
    if (onToolTip)
        onToolTip(toolTip(waiting));
}

void ApprovalNotifier::watchTabs()
{
    for (const std::shared_ptr<TerminalTab> &tab : m_shell->tabs()) {
        // This runs again for old tabs at every tabsChanged. The unique connection turns the
        // repeats into no-ops; it needs a member function as its slot, since Qt cannot compare
        // lambdas.
        connect(tab.get(), &TerminalTab::awaitingApprovalChanged, this, &ApprovalNotifier::withdrawCleared,
                Qt::UniqueConnection);
        connect(tab.get(), &TerminalTab::approvalChanged, this, &ApprovalNotifier::withdrawCleared,
                Qt::UniqueConnection);
    }
}

void ApprovalNotifier::handleClaudeAlert(const QUuid &sessionID, const QString &title, const QString &body,
                                         const QString &kind)
{
    if (!m_notifications || m_sessions->isFrontmost(sessionID))
        return;
    const bool approval = kind == QLatin1String("approval");
    const std::shared_ptr<TerminalTab> tab = m_shell->tab(sessionID);
    // An approval alert is about the prompt waiting now; one that is gone already needs no answer.
    if (approval && (!tab || !tab->awaitingApproval()))
        return;
    // Session and title together form the id, so a later alert with the same pair overwrites the
    // earlier one's entries in both maps.
    const QString requestID = JsonCoding::uuidText(sessionID) + QLatin1Char('-') + title;
    QList<DesktopNotifications::Action> actions{{QLatin1String(DesktopNotifications::defaultAction), QStringLiteral("Öffnen")}};
    if (approval) {
        // These keys come back as actionKey in answer(), which must know each key offered here.
        actions += {{QLatin1String(approveAction), QStringLiteral("Erlauben")},
                    {QLatin1String(approveAlwaysAction), QStringLiteral("Immer erlauben")},
                    {QLatin1String(denyAction), QStringLiteral("Ablehnen")}};
    }
    QVariantMap hints{{QStringLiteral("desktop-entry"), QStringLiteral("app.quorvane.Quorvane")},
                      {QStringLiteral("sound-name"), QStringLiteral("message-new-instant")},
                      {QStringLiteral("x-quorvane-session"), JsonCoding::uuidText(sessionID)}};
    if (approval) {
        hints.insert(QStringLiteral("x-quorvane-category"), QLatin1String(approvalCategory));
        // Critical urgency would keep it on screen on most servers; an approval waits, but is not an alarm.
        hints.insert(QStringLiteral("urgency"), QVariant::fromValue<uchar>(1));
    }
    // The maps are filled only after a successful post, so they hold no id for a notification that
    // was refused.
    if (!m_notifications->post(requestID, title, body, actions, hints))
        return;
    m_sessionOf.insert(requestID, sessionID);
    // The approval id pins the exact prompt, since the same tab can ask again later. A different
    // kind of alert that reuses the id must drop the old approval entry, or withdrawCleared()
    // would take down the new notification along with it.
    if (approval)
        m_approvals.insert(requestID, {sessionID, tab->controller()->approvalId()});
    else
        m_approvals.remove(requestID);
}

void ApprovalNotifier::handleConnectionAlert(const QUuid &sessionID, const QString &title, const QString &body)
{
    if (!m_notifications || m_sessions->isFrontmost(sessionID))
        return;
    // The fixed suffix gives a session one id for its connection alerts, whatever their title.
    const QString requestID = JsonCoding::uuidText(sessionID) + QStringLiteral("-connection");
    const QList<DesktopNotifications::Action> actions{
        {QLatin1String(DesktopNotifications::defaultAction), QStringLiteral("Öffnen")}};
    // The urgency hint is a byte in the desktop notification specification, hence uchar rather
    // than int; 2 is critical, 1 normal.
    const QVariantMap hints{{QStringLiteral("desktop-entry"), QStringLiteral("app.quorvane.Quorvane")},
                            {QStringLiteral("x-quorvane-session"), JsonCoding::uuidText(sessionID)},
                            {QStringLiteral("urgency"), QVariant::fromValue<uchar>(2)}};
    if (m_notifications->post(requestID, title, body, actions, hints)) {
        m_sessionOf.insert(requestID, sessionID);
        m_approvals.remove(requestID);
    }
}

void ApprovalNotifier::answer(const QString &requestID, const QString &actionKey)
{
    const std::optional<QUuid> sessionID =
        m_sessionOf.contains(requestID) ? std::optional(m_sessionOf.value(requestID)) : std::nullopt;
    // Ids that were withdrawn or never posted here have no entry, so a late click on them does
    // nothing.
    if (!sessionID)
        return;
    const std::shared_ptr<TerminalTab> tab = m_shell->tab(*sessionID);
    if (actionKey == QLatin1String(DesktopNotifications::defaultAction)) {
        if (!tab)
            return;
        m_sessions->showSession(tab->id());
        return;
    }
    QString key;
    if (actionKey == QLatin1String(approveAction))
        key = TerminalSessionController::allowOnce;
    else if (actionKey == QLatin1String(approveAlwaysAction))
        key = TerminalSessionController::allowAlways;
    else if (actionKey == QLatin1String(denyAction))
        key = TerminalSessionController::deny;
    else
        return;
    // Answer keys count only for a request that still has an approval entry and an open tab; a
    // connection alert has no such entry.
    const auto pending = m_approvals.constFind(requestID);
    if (pending == m_approvals.constEnd() || !tab)
        return;
    // Only the very approval the notification showed. It offers every answer, but "allow always"
    // only where the prompt does: otherwise the session is shown, to be answered in place.
    if (m_shell->answerApproval(tab->id(), pending->approvalId, key) ==
        QuorvaneShell::ApprovalAnswerResult::notOffered) {
        m_sessions->showSession(tab->id());
    }
}

void ApprovalNotifier::withdrawCleared()
{
    // keys() returns a copy, so entries can be removed from the hash inside the loop.
    const QList<QString> requests = m_approvals.keys();
    for (const QString &requestID : requests) {
        const Pending pending = m_approvals.value(requestID);
        const std::shared_ptr<TerminalTab> tab = m_shell->tab(pending.sessionID);
        // Waiting alone is not enough: if the notification was posted for approval 7 and the tab
        // now waits on 8, the prompt it showed is gone and it must go too.
        const bool stillWaiting = tab && tab->awaitingApproval() && tab->controller() &&
                                  tab->controller()->approvalId() == pending.approvalId;
        if (stillWaiting)
            continue;
        // Both entries go before the withdrawal, so an action arriving afterwards finds nothing to
        // answer. The service is not null here, because m_approvals gets entries only after a
        // successful post.
        m_approvals.remove(requestID);
        m_sessionOf.remove(requestID);
        m_notifications->withdraw(requestID);
    }
}
