#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QUuid>

#include <functional>
#include <memory>

class DesktopNotifications;
class LauncherBadge;
class QuorvaneShell;
class SessionManager;
class TerminalTab;

// Claude Code's alerts and refused host keys as desktop notifications, and the count of waiting approvals on the launcher
// icon and in the tray's tooltip. An approval notification offers "Erlauben", "Immer erlauben" and
// "Ablehnen"; its answer is typed only while that very approval still waits, and the notification is
// withdrawn as soon as the approval is answered anywhere else or its session closes. Main thread only.
class ApprovalNotifier : public QObject {
    Q_OBJECT

public:
    // The action keys and the answers they type.
    static constexpr auto approveAction = "APPROVE";
    static constexpr auto approveAlwaysAction = "APPROVE_ALWAYS";
    static constexpr auto denyAction = "DENY";
    static constexpr auto approvalCategory = "CLAUDE_APPROVAL";

    ApprovalNotifier(QuorvaneShell *shell, SessionManager *sessions, DesktopNotifications *notifications,
                     LauncherBadge *badge, QObject *parent = nullptr);
    ~ApprovalNotifier() override;

    // The tray's tooltip for a number of waiting approvals.
    static QString toolTip(int waiting);
    // Receives toolTip() at every change of the count; empty when none waits.
    std::function<void(const QString &)> onToolTip;

    // The shell's claudeAlert: a notification unless the user is looking at that session.
    void handleClaudeAlert(const QUuid &sessionID, const QString &title, const QString &body, const QString &kind);
    // The shell's connectionAlert: a notification, unless the user is looking at that session,
    // whose click shows it.
    void handleConnectionAlert(const QUuid &sessionID, const QString &title, const QString &body);

private:
    struct Pending {
        QUuid sessionID;
        quint64 approvalId = 0;
    };

    void answer(const QString &requestID, const QString &actionKey);
    // Withdraws every approval notification whose approval no longer waits.
    void withdrawCleared();
    void watchTabs();
    void showCount();

    QuorvaneShell *m_shell;
    SessionManager *m_sessions;
    DesktopNotifications *m_notifications;
    LauncherBadge *m_badge;
    QHash<QString, QUuid> m_sessionOf;      // request id -> session, for every notification shown
    QHash<QString, Pending> m_approvals;    // request id -> the approval it answers
};
