#include "App/ApprovalNotifier.h"
#include "App/QuorvaneShell.h"
#include "App/SessionManager.h"
#include "Hosts/View/MainWindowView.h"
#include "Platform/DesktopNotifications.h"
#include "Platform/LauncherBadge.h"
#include "Hosts/TerminalTab.h"
#include "Services/JsonCoding.h"
#include "Terminal/TerminalSessionController.h"

#include "fixtures/ClaudePrompt.h"
#include "fixtures/NotificationDaemon.h"
#include "fixtures/SessionBus.h"
#include "fixtures/Spin.h"
#include "fixtures/SshProfile.h"
#include "fixtures/SshServer.h"
#include "fixtures/StartPeer.h"

#include <QApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

namespace {

const QString notifications = QLatin1String(DesktopNotifications::serviceName);

// One recorded call of the notification daemon: its arguments in order.
using Call = NotificationDaemon::Call;

// Catches the launcher's Update signals.
class BadgeListener : public QObject {
    Q_OBJECT
public:
    QList<QVariantMap> updates;
    QString lastUri;
public slots:
    void update(const QString &uri, const QVariantMap &properties)
    {
        lastUri = uri;
        updates.append(properties);
    }
};

// python3-dbusmock's notification daemon on a private session bus, with a coordinator over a fresh
// workspace and the fixture sshd.
class ApprovalNotifierTest : public testing::Test {
protected:
    void SetUp() override
    {
        if (const QString reason = NotificationDaemon::unavailableReason(); !reason.isEmpty())
            GTEST_SKIP() << reason.toStdString();
        QV_START_PEER_OR_SKIP(m_bus);
        ASSERT_TRUE(m_daemon->start(m_bus.address()));
        m_connection = &m_daemon->connection();

        m_shell = std::make_unique<QuorvaneShell>();
        m_sessions = std::make_unique<SessionManager>(m_shell.get());
        m_sessions->mainWindowFactory = [this] { return new MainWindowView(m_shell.get(), m_sessions.get()); };
        m_desktop = std::make_unique<DesktopNotifications>(*m_connection);
        m_badge = std::make_unique<LauncherBadge>(QStringLiteral("app.quorvane.Quorvane"), *m_connection);
        m_notifier = std::make_unique<ApprovalNotifier>(m_shell.get(), m_sessions.get(), m_desktop.get(), m_badge.get());
        m_notifier->onToolTip = [this](const QString &text) { m_toolTip = text; };
        m_connection->connect(QString(), QLatin1String(LauncherBadge::objectPath),
                              QLatin1String(LauncherBadge::interfaceName), QStringLiteral("Update"), &m_listener,
                              SLOT(update(QString, QVariantMap)));
    }

    void TearDown() override
    {
        m_notifier.reset();
        m_sessions.reset();
        m_shell.reset();
        m_desktop.reset();
        m_badge.reset();
        m_connection = nullptr;
        m_daemon.reset();
        Spin::wait(50); // deletions the teardown queued
    }

    QList<Call> calls(const QString &method) { return m_daemon->calls(method); }

    // The daemon reports the user's choice on a notification.
    void invoke(uint id, const QString &action)
    {
        const QVariantList arguments{QVariant::fromValue(QDBusVariant(id)), QVariant::fromValue(QDBusVariant(action))};
        m_daemon->mockCall(QStringLiteral("EmitSignal"),
                           {notifications, QStringLiteral("ActionInvoked"), QStringLiteral("us"), QVariant(arguments)});
    }

    std::shared_ptr<TerminalTab> openConnected(const QString &name)
    {
        const std::shared_ptr<TerminalTab> tab = m_sessions->openSSHSession(sshProfile(m_server, name));
        if (tab)
            Spin::until([&] { return tab->connected(); }, 20000);
        return tab;
    }

    static bool waitForOutput(const std::shared_ptr<TerminalTab> &tab, const QString &text)
    {
        return Spin::until([&] { return tab->controller()->transcript().contains(text); }, 15000);
    }

    // Puts Claude Code's prompt on the tab's screen; it shows the key that answers it and the next one.
    bool ask(const std::shared_ptr<TerminalTab> &tab, const QString &dir)
    {
        tab->controller()->ptySession()->write(
            (showPromptAndTheAnswer(dir + QStringLiteral("/prompt.txt")) + QStringLiteral("\n")).toUtf8());
        return Spin::until([&] { return tab->awaitingApproval(); });
    }

    SessionBus m_bus;
    SshServer m_server;
    std::optional<NotificationDaemon> m_daemon{std::in_place, QStringLiteral("approval-notifier-test")};
    QDBusConnection *m_connection = nullptr;
    std::unique_ptr<QuorvaneShell> m_shell;
    std::unique_ptr<SessionManager> m_sessions;
    std::unique_ptr<DesktopNotifications> m_desktop;
    std::unique_ptr<LauncherBadge> m_badge;
    std::unique_ptr<ApprovalNotifier> m_notifier;
    BadgeListener m_listener;
    QString m_toolTip;
};

QVariantMap hintsOf(const Call &call)
{
    return qdbus_cast<QVariantMap>(call.value(6).value<QDBusArgument>());
}

} // namespace

// A waiting approval: one notification with the three answers, the count on the launcher and in the
// tray's tooltip; "Immer erlauben" types "2" into that tab's session and the notification goes.
TEST_F(ApprovalNotifierTest, ApprovalNotificationAnswersItsOwnSession)
{
    QV_START_PEER_OR_SKIP(m_server);
    const QString dir = m_server.makeRemoteDir();
    ASSERT_EQ(m_server.run(QStringLiteral("cat > '%1/prompt.txt'").arg(dir), claudePermissionPrompt).exitCode, 0);
    const auto other = openConnected(QStringLiteral("other"));
    const auto tab = openConnected(QStringLiteral("claude"));
    ASSERT_TRUE(tab && tab->connected() && other && other->connected());
    // The user looks at another session.
    m_sessions->setSelectedSessionID(other->id());
    ASSERT_FALSE(m_sessions->isFrontmost(tab->id()));
    ASSERT_TRUE(ask(tab, dir));

    ASSERT_TRUE(Spin::until([&] { return calls(QStringLiteral("Notify")).size() == 1; }));
    const Call notify = calls(QStringLiteral("Notify")).constFirst();
    ASSERT_EQ(notify.size(), 8);
    EXPECT_EQ(notify[0].toString(), QStringLiteral("Quorvane"));
    EXPECT_EQ(notify[1].toUInt(), 0u);
    EXPECT_EQ(notify[3].toString(), QStringLiteral("Claude wartet auf dich"));
    EXPECT_EQ(notify[4].toString(), QStringLiteral("claude: Erlaubnis nötig"));
    EXPECT_EQ(notify[5].toStringList(),
              QStringList({QStringLiteral("default"), QStringLiteral("Öffnen"), QStringLiteral("APPROVE"),
                           QStringLiteral("Erlauben"), QStringLiteral("APPROVE_ALWAYS"),
                           QStringLiteral("Immer erlauben"), QStringLiteral("DENY"), QStringLiteral("Ablehnen")}));
    const QVariantMap hints = hintsOf(notify);
    EXPECT_EQ(hints.value(QStringLiteral("desktop-entry")).toString(), QStringLiteral("app.quorvane.Quorvane"));
    EXPECT_EQ(hints.value(QStringLiteral("x-quorvane-category")).toString(), QStringLiteral("CLAUDE_APPROVAL"));
    EXPECT_EQ(hints.value(QStringLiteral("x-quorvane-session")).toString(), JsonCoding::uuidText(tab->id()));

    ASSERT_TRUE(Spin::until([&] { return !m_listener.updates.isEmpty(); }));
    EXPECT_EQ(m_listener.lastUri, QStringLiteral("application://app.quorvane.Quorvane.desktop"));
    EXPECT_EQ(m_listener.updates.constLast().value(QStringLiteral("count")).toLongLong(), 1);
    EXPECT_TRUE(m_listener.updates.constLast().value(QStringLiteral("count-visible")).toBool());
    EXPECT_EQ(m_toolTip, QStringLiteral("1 Freigabe wartet"));

    invoke(1, QStringLiteral("APPROVE_ALWAYS"));
    ASSERT_TRUE(waitForOutput(tab, QStringLiteral("KEY[2]")));
    EXPECT_TRUE(waitForOutput(tab, QStringLiteral("NEXT[none]")));
    EXPECT_FALSE(other->controller()->transcript().contains(QStringLiteral("KEY[")));
    EXPECT_FALSE(tab->awaitingApproval());
    // Withdrawn once answered; the count is gone from launcher and tooltip.
    ASSERT_TRUE(Spin::until([&] { return calls(QStringLiteral("CloseNotification")).size() == 1; }));
    EXPECT_EQ(calls(QStringLiteral("CloseNotification")).constFirst().value(0).toUInt(), 1u);
    ASSERT_TRUE(Spin::until([&] { return !m_listener.updates.constLast().value(QStringLiteral("count-visible")).toBool(); }));
    EXPECT_EQ(m_toolTip, QString());

    // The next prompt answered with Ablehnen: one Escape character (shown by its code, as the
    // character itself would start an escape sequence on the screen).
    tab->controller()->ptySession()->write(
        QStringLiteral("cat '%1/prompt.txt'; read -rsn1 k; printf 'CODE[%d]\\n' \"'$k\"\n").arg(dir).toUtf8());
    ASSERT_TRUE(Spin::until([&] { return tab->awaitingApproval(); }));
    ASSERT_TRUE(Spin::until([&] { return calls(QStringLiteral("Notify")).size() == 2; }));
    invoke(2, QStringLiteral("DENY"));
    ASSERT_TRUE(waitForOutput(tab, QStringLiteral("CODE[27]")));

    // While the user looks at that very session in the active main window, nothing is posted.
    m_sessions->setSelectedSessionID(tab->id());
    m_sessions->mainWindow()->activateWindow();
    ASSERT_TRUE(Spin::until([&] { return m_sessions->isFrontmost(tab->id()); }));
    ASSERT_TRUE(ask(tab, dir));
    Spin::wait(300); // for a notification
    EXPECT_EQ(calls(QStringLiteral("Notify")).size(), 2);
}

// An answer for an approval that was already answered elsewhere types nothing: neither into the
// next prompt nor at the shell.
TEST_F(ApprovalNotifierTest, StaleAnswerTypesNothing)
{
    QV_START_PEER_OR_SKIP(m_server);
    const QString dir = m_server.makeRemoteDir();
    ASSERT_EQ(m_server.run(QStringLiteral("cat > '%1/prompt.txt'").arg(dir), claudePermissionPrompt).exitCode, 0);
    const auto tab = openConnected(QStringLiteral("claude"));
    ASSERT_TRUE(tab && tab->connected());
    m_sessions->setSelectedSessionID(std::nullopt);
    ASSERT_TRUE(ask(tab, dir));
    ASSERT_TRUE(Spin::until([&] { return calls(QStringLiteral("Notify")).size() == 1; }));

    tab->controller()->sendApproval(TerminalSessionController::allowOnce, tab->controller()->approvalId());
    ASSERT_TRUE(Spin::until([&] { return calls(QStringLiteral("CloseNotification")).size() == 1; }));
    invoke(1, QStringLiteral("DENY"));
    ASSERT_TRUE(waitForOutput(tab, QStringLiteral("KEY[1]")));
    EXPECT_TRUE(waitForOutput(tab, QStringLiteral("NEXT[none]")));

    // A new prompt on the same tab: the old notification's answer does not reach it.
    ASSERT_TRUE(ask(tab, dir));
    ASSERT_TRUE(Spin::until([&] { return calls(QStringLiteral("Notify")).size() == 2; }));
    invoke(1, QStringLiteral("APPROVE"));
    Spin::wait(500); // for the old answer to reach the new prompt
    EXPECT_TRUE(tab->awaitingApproval());
    // Closing the tab withdraws its notification.
    m_sessions->close(tab->id());
    ASSERT_TRUE(Spin::until([&] { return calls(QStringLiteral("CloseNotification")).size() == 2; }));
}

// "Immer erlauben" types "2" only where the prompt shown offers it: in a prompt of two options
// below an abandoned one of three, "2" is "No". The session is shown instead.
TEST_F(ApprovalNotifierTest, AllowAlwaysTypesNothingWhereThePromptDoesNotOfferIt)
{
    QV_START_PEER_OR_SKIP(m_server);
    const QString dir = m_server.makeRemoteDir();
    ASSERT_EQ(m_server.run(QStringLiteral("cat > '%1/prompt.txt'").arg(dir), claudePromptAfterAnAbandonedOne).exitCode,
              0);
    const auto tab = openConnected(QStringLiteral("claude"));
    ASSERT_TRUE(tab && tab->connected());
    m_sessions->setSelectedSessionID(std::nullopt);
    ASSERT_TRUE(ask(tab, dir));
    ASSERT_TRUE(Spin::until([&] { return calls(QStringLiteral("Notify")).size() == 1; }));
    EXPECT_FALSE(tab->approvalAllowAlways());

    invoke(1, QStringLiteral("APPROVE_ALWAYS"));
    ASSERT_TRUE(Spin::until([&] { return m_sessions->selectedSessionID() == tab->id(); }));
    EXPECT_TRUE(tab->awaitingApproval());
    // The next answer is the first key the script reads: a "2" typed before it would show instead.
    invoke(1, QStringLiteral("APPROVE"));
    EXPECT_TRUE(waitForOutput(tab, QStringLiteral("KEY[1]")));
    EXPECT_FALSE(tab->controller()->transcript().contains(QStringLiteral("KEY[2]")));
}

// A prompt that reaches the screen in two reads is one approval: announced once, not once a read.
TEST_F(ApprovalNotifierTest, APromptArrivingInPiecesIsAnnouncedOnce)
{
    QV_START_PEER_OR_SKIP(m_server);
    const QString dir = m_server.makeRemoteDir();
    ASSERT_EQ(m_server.run(QStringLiteral("cat > '%1/prompt.txt'").arg(dir), claudePermissionPrompt).exitCode, 0);
    const auto tab = openConnected(QStringLiteral("claude"));
    ASSERT_TRUE(tab && tab->connected());
    m_sessions->setSelectedSessionID(std::nullopt);
    // Up to the first option, then the other two and the frame a moment later.
    const qsizetype firstOption = claudePermissionPrompt.indexOf("   2. Yes");
    ASSERT_GT(firstOption, 0);
    tab->controller()->ptySession()->write(QStringLiteral("head -c %2 '%1/prompt.txt'; sleep 0.5; tail -c +%3 "
                                                          "'%1/prompt.txt'; read -rsn1 k; printf 'KEY[%s]\\n' \"$k\"\n")
                                               .arg(dir)
                                               .arg(firstOption)
                                               .arg(firstOption + 1)
                                               .toUtf8());
    ASSERT_TRUE(Spin::until([&] { return tab->awaitingApproval(); }));
    ASSERT_TRUE(Spin::until([&] { return tab->controller()->approvalAllowAlways(); }));
    Spin::wait(300); // for a second notification
    EXPECT_EQ(calls(QStringLiteral("Notify")).size(), 1);
    invoke(1, QStringLiteral("APPROVE_ALWAYS"));
    EXPECT_TRUE(waitForOutput(tab, QStringLiteral("KEY[2]")));
}

// A plain alert: no answers; the same request replaces the one shown; a body from terminal output
// reaches a markup-reading server escaped.
TEST_F(ApprovalNotifierTest, InfoAlertReplacesAndEscapes)
{
    const QUuid session = QUuid::createUuid();
    m_notifier->handleClaudeAlert(session, QStringLiteral("Claude ist fertig"), QStringLiteral("a <b>&</b> c"),
                                  QStringLiteral("info"));
    m_notifier->handleClaudeAlert(session, QStringLiteral("Claude ist fertig"), QStringLiteral("x > y"),
                                  QStringLiteral("info"));
    m_notifier->handleClaudeAlert(QUuid::createUuid(), QStringLiteral("Claude ist fertig"), QStringLiteral("z"),
                                  QStringLiteral("info"));
    // An approval alert whose approval no longer waits is not shown.
    m_notifier->handleClaudeAlert(session, QStringLiteral("Claude wartet auf dich"), QStringLiteral("z"),
                                  QStringLiteral("approval"));
    const QList<Call> notify = calls(QStringLiteral("Notify"));
    ASSERT_EQ(notify.size(), 3);
    EXPECT_EQ(notify[0][4].toString(), QStringLiteral("a &lt;b&gt;&amp;&lt;/b&gt; c"));
    EXPECT_EQ(notify[0][5].toStringList(), QStringList({QStringLiteral("default"), QStringLiteral("Öffnen")}));
    EXPECT_FALSE(hintsOf(notify[0]).contains(QStringLiteral("x-quorvane-category")));
    EXPECT_EQ(notify[1][1].toUInt(), 1u);
    EXPECT_EQ(notify[1][4].toString(), QStringLiteral("x &gt; y"));
    EXPECT_EQ(notify[2][1].toUInt(), 0u);
}

// A refused host key is told on the desktop, loudly, for a session the user is not looking at, and a
// click on it shows that session; the session in front of the user (its tab current in the active
// main window) says it in its own red bar only. Both sessions go to the same server, whose key changes.
TEST_F(ApprovalNotifierTest, ARefusedHostKeyIsToldOnlyWhenTheSessionIsNotInFront)
{
    QV_START_PEER_OR_SKIP(m_server);
    const auto front = openConnected(QStringLiteral("alpha"));
    const auto behind = openConnected(QStringLiteral("beta"));
    ASSERT_TRUE(front && front->connected() && behind && behind->connected());
    m_sessions->setSelectedSessionID(front->id());
    m_sessions->showMainWindow();
    QWidget *main = m_sessions->mainWindow();
    ASSERT_TRUE(main);
    main->activateWindow();
    ASSERT_TRUE(Spin::until([&] { return QApplication::activeWindow() == main; }));
    ASSERT_TRUE(m_sessions->isFrontmost(front->id()));
    ASSERT_FALSE(m_sessions->isFrontmost(behind->id()));

    m_server.dropSessions();
    QString error;
    ASSERT_TRUE(m_server.restartWithNewHostKey(&error)) << error.toStdString();
    const auto refused = [](const std::shared_ptr<TerminalTab> &tab) {
        return tab->failure() && tab->failure()->kind == ConnectionFailure::Kind::hostKeyChanged;
    };
    ASSERT_TRUE(Spin::until([&] { return refused(front) && refused(behind); }, 30000))
        << front->status().toStdString() << " / " << behind->status().toStdString();
    ASSERT_TRUE(Spin::until([&] { return !calls(QStringLiteral("Notify")).isEmpty(); }));
    Spin::wait(300); // for a second notification or a window that comes forward
    // Still in front when the key was refused: the window stayed active on that tab.
    EXPECT_TRUE(m_sessions->isFrontmost(front->id()));
    const QList<Call> notified = calls(QStringLiteral("Notify"));
    ASSERT_EQ(notified.size(), 1);
    const Call notify = notified.constFirst();
    ASSERT_EQ(notify.size(), 8);
    EXPECT_EQ(notify[3].toString(), QStringLiteral("Host-Key von beta abgelehnt"));
    EXPECT_EQ(notify[4].toString(), behind->failure()->description);
    EXPECT_TRUE(notify[4].toString().contains(m_server.hostKeyFingerprint()));
    EXPECT_EQ(notify[5].toStringList(), QStringList({QStringLiteral("default"), QStringLiteral("Öffnen")}));
    const QVariantMap hints = hintsOf(notify);
    EXPECT_EQ(hints.value(QStringLiteral("urgency")).toInt(), 2);
    EXPECT_EQ(hints.value(QStringLiteral("x-quorvane-session")).toString(), JsonCoding::uuidText(behind->id()));

    // A click on it shows the session, in a window that was hidden meanwhile too.
    main->hide();
    invoke(1, QStringLiteral("default"));
    ASSERT_TRUE(Spin::until([&] { return m_sessions->mainWindow() && m_sessions->mainWindow()->isVisible(); }));
    EXPECT_EQ(m_sessions->selectedSessionID(), behind->id());
}

#include "ApprovalNotifierTest.moc"
