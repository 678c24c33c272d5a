/*
 * Drives the whole application shell against real peers: an SSH server for each test, or for each
 * row of a table, and for some tests a session bus and a stub of the OpenAI service. Tests open
 * tabs through the shell, type or write into the remote shells, then poll until the tab's state,
 * the transcript or the server itself shows the result. Because everything runs on the event loop,
 * positive checks wait with a limit, while checks that something did not happen wait a fixed time
 * first. The fixture shortens the poll and back-off times to make such waits brief, and it takes
 * the shell down before the server.
 */
#include "App/QuorvaneShell.h"
#include "Files/FileSession.h"
#include "Hosts/HostStore.h"
#include "Hosts/ServerStats.h"
#include "Hosts/SnippetStore.h"
#include "SSH/PTYSession.h"
#include "SSH/RemoteCommand.h"
#include "SSH/SSHKeyManager.h"
#include "Services/JsonCoding.h"
#include "Services/NetworkMonitor.h"
#include "Terminal/Engine/TerminalEmulator.h"

#include "fixtures/ClaudePrompt.h"
#include "fixtures/KeyringItems.h"
#include "fixtures/LoginTable.h"
#include "fixtures/OpenAIStub.h"
#include "fixtures/SessionBus.h"
#include "fixtures/Spin.h"
#include "fixtures/SshProfile.h"
#include "fixtures/SshServer.h"
#include "fixtures/StartPeer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QSettings>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace {

// Kills every process that holds a TCP socket on the server's port: the listening sshd and each
// session's process, so that connections drop the way they do when a server goes away.
void killEverythingOnPort(quint16 port)
{
    // Linux names sockets by inode: the tables under /proc/net tie a port to inodes, and each
    // process's fd folder ties inodes to the process. The first half collects the inodes, the
    // second looks for their holders.
    QSet<QString> inodes;
    for (const QString &table : {QStringLiteral("/proc/net/tcp"), QStringLiteral("/proc/net/tcp6")}) {
        QFile file(table);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        file.readLine(); // header
        // After simplifying, field 1 is the local address as hex ADDRESS:PORT and field 9 the
        // inode. Port 8080 stands there as 1F90. Matching the local side picks the listener and
        // the server's ends of its sessions, since a client has the port on its remote side.
        while (!file.atEnd()) {
            const QStringList fields = QString::fromLatin1(file.readLine()).simplified().split(QLatin1Char(' '));
            if (fields.size() < 10)
                continue;
            if (fields[1].section(QLatin1Char(':'), 1, 1).toUInt(nullptr, 16) == port)
                inodes.insert(fields[9]);
        }
    }
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList({QStringLiteral("[0-9]*")}, QDir::Dirs);
    for (const QString &pid : pids) {
        // The test process is left out, so that it can't kill itself.
        if (pid.toLongLong() == ::getpid())
            continue;
        const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
        // A socket's link points at text such as socket:[123], which is no existing path, and QDir
        // lists such dangling links only with the System flag.
        for (const QFileInfo &fd : fds.entryInfoList(QDir::System | QDir::NoDotAndDotDot)) {
            // symLinkTarget() gives an absolute path, so the text comes back as
            // /proc/12/fd/socket:[123] and only the part after the last slash counts. Dropping the
            // 8 characters of "socket:[" and the closing bracket then leaves the inode, 123.
            const QString target = fd.symLinkTarget().section(QLatin1Char('/'), -1);
            if (target.startsWith(QLatin1String("socket:[")) && inodes.contains(target.mid(8).chopped(1))) {
                ::kill(pid_t(pid.toLongLong()), SIGKILL);
                // One matching socket is enough, as the process has had its SIGKILL.
                break;
            }
        }
    }
}

// The last `count` characters as a reader counts them, where a CR LF pair is one.
QString lastCharacters(const QString &text, qsizetype count)
{
    // Walks back from the end, two code units for a CR LF and one for anything else. For "ab\r\nc"
    // and a count of 2 the start goes from 5 to 4 to 2, which returns "\r\nc". A text shorter than
    // the count comes back whole.
    qsizetype start = text.size();
    for (qsizetype n = 0; n < count && start > 0; ++n)
        start -= (start >= 2 && text[start - 1] == u'\n' && text[start - 2] == u'\r') ? 2 : 1;
    return text.mid(start);
}

// Looks once, without waiting. For a check that text is absent, the caller has to give it time to
// arrive first.
bool contains(const std::shared_ptr<TerminalTab> &tab, const QString &text)
{
    return tab->controller()->transcript().contains(text);
}

// Returns false when the time runs out. The transcript also holds the echo of what was typed, so
// callers type an expression such as $((6*7)) and wait for 42, which the echoed command line
// doesn't contain.
bool waitForOutput(TerminalSessionController *controller, const QString &text, int ms = 15000)
{
    return Spin::until([&] { return controller->transcript().contains(text); }, ms);
}

// Gives each test its own server and a shell with no tabs. Tests with another kind of account
// start a second server beside this one.
class WorkspaceSessionTest : public testing::Test {
protected:
    void SetUp() override
    {
        QV_START_PEER_OR_SKIP(m_server);
        QuorvaneShell::Timing timing;
        // Health polls every 300 ms, action polls every 50 ms and back-off counted in units of 50
        // ms. The fixed waits in the tests are chosen against these, so raising a value here means
        // lengthening them too.
        timing.healthIntervalMs = 300;
        timing.actionPollIntervalMs = 50;
        timing.controller.backoffUnitMs = 50;
        m_shell = std::make_unique<QuorvaneShell>(timing);
    }

    void TearDown() override
    {
        // The shell goes while the server still runs. Resetting is harmless when a test has
        // already dropped the shell, or when SetUp ended before making one.
        m_shell.reset();
        // The controllers go on the next turns and close their connections, which no one here
        // holds any more to look at.
        Spin::wait(100); // deletions the teardown queued
    }

    SSHHost profile(const QString &name) const
    {
        return sshProfile(m_server, name);
    }

    // Returns the tab even if it did not connect within 20 seconds, and null if the shell gave
    // none. Callers therefore assert both the pointer and connected().
    std::shared_ptr<TerminalTab> open(const SSHHost &host)
    {
        const std::shared_ptr<TerminalTab> tab = m_shell->connect(host);
        if (tab)
            Spin::until([&] { return tab->connected(); }, 20000);
        return tab;
    }

    // Goes through the terminal, as a user's keys do, so the input is subject to broadcasting.
    // Tests that must avoid this write to the PTY session instead. A line needs "\r", the Enter
    // key, to run.
    static void type(TerminalSessionController *controller, const QString &text)
    {
        controller->terminal()->sendText(text);
    }

    SshServer m_server;
    // Declared after the server so that it is destroyed before it, even without TearDown.
    std::unique_ptr<QuorvaneShell> m_shell;
};

TEST_F(WorkspaceSessionTest, OpensTwoProfilesAndClosesOne)
{
    const SSHHost alpha = profile(QStringLiteral("alpha"));
    const SSHHost beta = profile(QStringLiteral("beta"));
    m_shell->hostStore()->add(alpha);
    m_shell->hostStore()->add(beta);

    const auto tabA = open(alpha);
    const auto tabB = open(beta);
    ASSERT_TRUE(tabA && tabA->connected());
    ASSERT_TRUE(tabB && tabB->connected());
    EXPECT_EQ(m_shell->tabs().size(), 2);
    EXPECT_EQ(tabA->health(), SessionHealth::connected);
    EXPECT_EQ(tabA->status(), QStringLiteral("verbunden"));
    // The side browser starts in the server's home folder.
    EXPECT_TRUE(Spin::until([&] { return tabA->browserPath() == SshServer::userHome() && !tabA->browserBusy(); }));

    // The test's own pointer keeps tabB alive after the shell drops it from the list, so its final
    // health and status can still be read.
    m_shell->closeTab(tabB);
    EXPECT_EQ(m_shell->tabs(), QList<std::shared_ptr<TerminalTab>>({tabA}));
    EXPECT_TRUE(Spin::until([&] { return tabB->health() == SessionHealth::closed; }));
    EXPECT_FALSE(tabB->connected());
    EXPECT_EQ(tabB->status(), QStringLiteral("Verbindung geschlossen."));

    // Closing one tab must leave the other's connection working, and a computed answer from the
    // shell proves more than the connected flag does.
    type(tabA->controller(), QStringLiteral("echo alive-$((6*7))\r"));
    EXPECT_TRUE(waitForOutput(tabA->controller(), QStringLiteral("alive-42")));
    EXPECT_TRUE(tabA->connected());
}

TEST_F(WorkspaceSessionTest, NetworkLossAndReturn)
{
    const auto tab = open(profile(QStringLiteral("net")));
    ASSERT_TRUE(tab && tab->connected());
    // The split pane has a controller of its own with its own PTY session, so both must survive
    // the outage and are checked separately below.
    m_shell->toggleSplit(tab);
    TerminalSessionController *split = tab->splitController();
    ASSERT_NE(split, nullptr);
    ASSERT_TRUE(Spin::until([&] { return split->ptySession() != nullptr; }, 20000)) << tab->splitStatus().toStdString();
    // "verbunden" once the shell's start-up is over.
    EXPECT_TRUE(Spin::until([&] { return tab->splitStatus() == QStringLiteral("verbunden"); }, 20000))
        << tab->splitStatus().toStdString();

    // Local port 0 lets the system pick a free one. No data is sent through this forward; the test
    // only follows whether it stays in the list.
    Spin::await(m_shell->addForward(tab, 0, QStringLiteral("127.0.0.1"), 9));
    ASSERT_EQ(m_shell->forwards().size(), 1);

    // The server goes away: the session retries with its back-off, and its forward is gone.
    killEverythingOnPort(m_server.port());
    m_server.stop();
    // The wait is needed because the client learns of the loss through its event loop. The forward
    // is waited for separately, as it may go a little later than the health changes.
    ASSERT_TRUE(Spin::until([&] { return tab->health() == SessionHealth::reconnecting; }));
    EXPECT_FALSE(tab->connected());
    EXPECT_TRUE(Spin::until([&] { return m_shell->forwards().isEmpty(); }));

    // Offline: no more retries, and the tab says it waits for the network.
    m_shell->network()->pathUpdated(false);
    // Checked without waiting: pathUpdated(false) has to change health and status before it
    // returns.
    EXPECT_EQ(tab->health(), SessionHealth::offline);
    EXPECT_EQ(tab->status(), QStringLiteral("offline \u2013 warte auf Netz\u2026"));
    // 400 ms is eight back-off units of 50 ms, enough for a retry that was still scheduled to show
    // itself.
    Spin::wait(400); // for a retry
    EXPECT_FALSE(tab->controller()->reconnectPending());
    EXPECT_FALSE(split->reconnectPending());
    EXPECT_EQ(tab->controller()->connection(), nullptr);

    // Back online with the server up again: both panes reconnect at once, without back-off.
    QString error;
    ASSERT_TRUE(m_server.start(&error)) << error.toStdString();
    QStringList statuses;
    // The context object of the connection below. It is declared after the list, so it is
    // destroyed first and cuts the connection before the list that the lambda writes to is gone.
    QObject scope;
    QObject::connect(tab.get(), &TerminalTab::statusChanged, &scope, [&] { statuses << tab->status(); });
    m_shell->network()->pathUpdated(true);
    // Both panes must get a PTY session again. On failure the message prints each status seen on
    // the way, which tells where the reconnect stopped.
    ASSERT_TRUE(Spin::until(
        [&] { return tab->controller()->ptySession() != nullptr && split->ptySession() != nullptr; }, 20000))
        << statuses.join(QLatin1Char('|')).toStdString();
    // Connected once the shell's start-up is over.
    EXPECT_TRUE(Spin::until([&] { return tab->health() == SessionHealth::connected; }, 20000));
    // Checks the whole history instead of the final status, so that even a countdown shown for a
    // moment would fail the test.
    for (const QString &status : std::as_const(statuses))
        EXPECT_FALSE(status.contains(QLatin1String("Reconnect in"))) << status.toStdString();
    type(tab->controller(), QStringLiteral("echo back-$((2+3))\r"));
    EXPECT_TRUE(waitForOutput(tab->controller(), QStringLiteral("back-5")));
    // The count of attempts starts again once the shell showed its prompt.
    EXPECT_EQ(tab->controller()->reconnectAttempts(), 0);
}

TEST_F(WorkspaceSessionTest, VitalsOfTheRealServerParse)
{
    // Pins the exact length of the probe command, so any edit of its text has to change this
    // figure as well.
    EXPECT_EQ(ServerStats::probeCommand().size(), 233);
    const auto tab = open(profile(QStringLiteral("vitals")));
    ASSERT_TRUE(tab && tab->connected());
    ASSERT_TRUE(Spin::until([&] { return tab->stats().has_value(); }));
    const ServerStats stats = *tab->stats();
    // Each value is optional, and the lines below dereference all five. Asserting them together
    // stops the test before an empty one is read.
    ASSERT_TRUE(stats.load1 && stats.cores && stats.memUsedPercent && stats.diskPercent && stats.zombies);
    EXPECT_GE(*stats.load1, 0.0);
    EXPECT_GE(*stats.cores, 1);
    EXPECT_GE(*stats.memUsedPercent, 0);
    EXPECT_LE(*stats.memUsedPercent, 100);
    EXPECT_LE(*stats.diskPercent, 100);
    EXPECT_GE(*stats.zombies, 0);

    // The repeating poll brings a fresh reading.
    tab->setStats(std::nullopt);
    EXPECT_TRUE(Spin::until([&] { return tab->stats().has_value(); }));
    EXPECT_TRUE(m_shell->healthPolling());
}

TEST_F(WorkspaceSessionTest, ForwardCarriesDataAndEndsWithItsTab)
{
    QTcpServer echo;
    ASSERT_TRUE(echo.listen(QHostAddress::LocalHost));
    // Several connections may be pending when the signal comes, so the loop takes them all. Each
    // socket is the context of its own handler, which therefore ends with the socket.
    QObject::connect(&echo, &QTcpServer::newConnection, [&] {
        while (QTcpSocket *socket = echo.nextPendingConnection())
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] { socket->write(socket->readAll()); });
    });

    const auto tab = open(profile(QStringLiteral("fwd")));
    ASSERT_TRUE(tab && tab->connected());
    // Local port 0 asks for a free port. The one really bound is read back from the list of
    // forwards, and must not be 0 there.
    Spin::await(m_shell->addForward(tab, 0, QStringLiteral("127.0.0.1"), echo.serverPort()));
    ASSERT_EQ(m_shell->forwards().size(), 1) << tab->status().toStdString();
    const QuorvaneShell::ActiveForward forward = m_shell->forwards().first();
    EXPECT_NE(forward.localPort, 0);
    EXPECT_EQ(forward.tabID, tab->id());
    // The status has to name the port that was bound, not the 0 that was asked for.
    EXPECT_EQ(tab->status(), QStringLiteral("Weiterleitung aktiv: localhost:%1 \u2192 127.0.0.1:%2")
                                 .arg(forward.localPort)
                                 .arg(echo.serverPort()));

    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, quint16(forward.localPort));
    ASSERT_TRUE(Spin::until([&] { return client.state() == QAbstractSocket::ConnectedState; }));
    client.write("ping durch den Tunnel");
    // TCP may deliver the answer in pieces, so the loop gathers until the 21 bytes of "ping durch
    // den Tunnel" are there before comparing.
    QByteArray echoed;
    ASSERT_TRUE(Spin::until([&] {
        echoed += client.readAll();
        return echoed.size() >= 21;
    }));
    EXPECT_EQ(echoed, "ping durch den Tunnel");

    // The port is taken now: a second forward on it fails and adds nothing.
    Spin::await(m_shell->addForward(tab, forward.localPort, QStringLiteral("127.0.0.1"), echo.serverPort()));
    // The failure shows in the status text, and the count of 1 below shows that the first forward
    // was left as it was.
    EXPECT_TRUE(tab->status().startsWith(QStringLiteral("Weiterleitung fehlgeschlagen: ")))
        << tab->status().toStdString();
    EXPECT_EQ(m_shell->forwards().size(), 1);

    m_shell->closeTab(tab);
    // No wait here: the list must be empty as soon as closeTab returns. The local listener is
    // tested on its own with a late client.
    EXPECT_TRUE(m_shell->forwards().isEmpty());
    QTcpSocket late;
    late.connectToHost(QHostAddress::LocalHost, quint16(forward.localPort));
    // connectToHost leaves the unconnected state at once, so coming back to it means that the
    // attempt has ended. The error then tells that nobody listens on the port any more.
    EXPECT_TRUE(Spin::until([&] { return late.state() == QAbstractSocket::UnconnectedState; }));
    EXPECT_EQ(late.error(), QAbstractSocket::ConnectionRefusedError);
}

TEST_F(WorkspaceSessionTest, BroadcastReachesTheOtherLiveSessionsOnly)
{
    const auto a = open(profile(QStringLiteral("a")));
    const auto b = open(profile(QStringLiteral("b")));
    ASSERT_TRUE(a && a->connected() && b && b->connected());
    SSHHost deadHost = profile(QStringLiteral("dead"));
    // Listening for a moment yields a port that was free, and closing it again leaves nobody
    // there. The profile for it is valid but can't connect, which gives the shell a tab without a
    // live session.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    deadHost.port = probe.serverPort();
    probe.close();
    const auto dead = m_shell->connect(deadHost);
    // The shell gives a tab even for a host that refuses the connection, so the broadcast below
    // has a dead tab among its targets.
    ASSERT_TRUE(dead);
    m_shell->toggleSplit(b);
    TerminalSessionController *split = b->splitController();
    ASSERT_TRUE(Spin::until([&] { return split->ptySession() != nullptr; }, 20000));

    // First with broadcasting off, as the baseline: without it, the later hits in the other tab
    // would not prove that the switch caused them.
    type(a->controller(), QStringLiteral("echo one-$((1+1))\r"));
    ASSERT_TRUE(waitForOutput(a->controller(), QStringLiteral("one-2")));
    Spin::wait(300); // and not in the other tab
    EXPECT_FALSE(contains(b, QStringLiteral("one-2")));

    m_shell->setBroadcastInput(true);
    // Typed into the split pane of b, so the input has to reach another tab and also the main pane
    // of its own tab.
    type(split, QStringLiteral("echo two-$((2+2))\r"));
    EXPECT_TRUE(waitForOutput(a->controller(), QStringLiteral("two-4")));
    EXPECT_TRUE(waitForOutput(b->controller(), QStringLiteral("two-4")));
    ASSERT_TRUE(waitForOutput(split, QStringLiteral("two-4")));
    Spin::wait(300); // for a second copy
    // The pane it was typed into ran it once.
    EXPECT_EQ(split->transcript().count(QStringLiteral("two-4")), 1);
    EXPECT_FALSE(dead->connected());
}

// The terminal's own answers to a program's queries belong to that terminal's program alone.
// Disabled while the controller's onUserInput still carries the engine's query replies.
TEST_F(WorkspaceSessionTest, BroadcastCarriesNoTerminalReplies)
{
    const auto a = open(profile(QStringLiteral("asks")));
    const auto b = open(profile(QStringLiteral("listens")));
    ASSERT_TRUE(a && a->connected() && b && b->connected());
    m_shell->setBroadcastInput(true);
    // Written straight to the shells, so that nothing of it is broadcast.
    b->controller()->ptySession()->write("stty -echo; printf 'lies-%s\\n' bereit; read -rs -t 2 x; stty echo; "
                                         "printf 'GOT[%s]\\n' \"$(printf %s \"$x\" | od -An -c | tr -d ' ')\"\n");
    // This marker shows that b has turned echo off and is about to read for two seconds. The word
    // is put in through %s, so the echoed command line can't match it early.
    ASSERT_TRUE(waitForOutput(b->controller(), QStringLiteral("lies-bereit")));
    // ESC[6n asks a terminal for its cursor position and ESC[c for its attributes, and the
    // terminal answers as if keys had been typed. In b such an answer would end up in x, because
    // read keeps partial input when its time runs out, and od would print it as visible
    // characters.
    a->controller()->ptySession()->write("printf '\\033[6n\\033[c'\n");
    ASSERT_TRUE(waitForOutput(b->controller(), QStringLiteral("GOT[")));
    // "GOT[" may already stand in the echoed command line. The closing bracket at a line's end
    // marks the finished result, which is GOT[] when nothing was read.
    ASSERT_TRUE(Spin::until([&] { return b->controller()->transcript().contains(QStringLiteral("]\r\n")); }));
    EXPECT_TRUE(contains(b, QStringLiteral("GOT[]"))) << b->controller()->transcript().right(200).toStdString();
}

TEST_F(WorkspaceSessionTest, EditorSaveUploadAndListing)
{
    const QString dir = m_server.makeRemoteDir();
    ASSERT_FALSE(dir.isEmpty());
    const auto tab = open(profile(QStringLiteral("files")));
    ASSERT_TRUE(tab && tab->connected());
    // Lets the browser's own first listing end before the path is changed below.
    ASSERT_TRUE(Spin::until([&] { return !tab->browserPath().isEmpty() && !tab->browserBusy(); }));

    tab->setBrowserPath(dir);
    Spin::await(m_shell->refreshBrowser(tab));
    EXPECT_TRUE(tab->browserFiles().isEmpty());

    QTemporaryDir local;
    // Space, single quotes, a non-ASCII letter and a dollar sign: a command that puts this name in
    // without proper quoting would address another file.
    const QString name = QStringLiteral("notiz 'ü' $x.txt");
    QFile file(local.filePath(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("hallo\n");
    file.close();
    QStringList statuses;
    QObject scope;
    QObject::connect(tab.get(), &TerminalTab::statusChanged, &scope, [&] { statuses << tab->status(); });
    Spin::await(m_shell->uploadFile(tab, file.fileName()));
    // An exact comparison: two statuses in this order and none in between, so the listing that
    // follows the upload must not report anything itself.
    EXPECT_EQ(statuses, QStringList({QStringLiteral("lade ") + name + QStringLiteral(" hoch\u2026"),
                                     QStringLiteral("hochgeladen: ") + name}));
    // No refreshBrowser is called after the upload, so uploadFile has to renew the listing before
    // it finishes.
    EXPECT_EQ(tab->browserFiles(), QList<RemoteFile>({{name, false}}));
    const QString remote = dir + QLatin1Char('/') + name;
    // Shell quoting done by hand: each single quote closes the string, adds an escaped quote and
    // opens it again. The file's name becomes 'notiz '\''ü'\'' $x.txt', in which the dollar sign
    // stays plain text.
    const QString quoted =
        QLatin1Char('\'') + QString(remote).replace(QLatin1String("'"), QLatin1String("'\\''")) + QLatin1Char('\'');
    EXPECT_EQ(m_server.run(QStringLiteral("cat ") + quoted).out, "hallo\n");

    // The editor writes back what it loaded and closes; a failed save keeps it open with its text.
    ASSERT_TRUE(Spin::await(m_shell->openEdit(tab, remote))) << tab->status().toStdString();
    EXPECT_EQ(tab->editFileName(), name);
    EXPECT_EQ(tab->editContent(), QStringLiteral("hallo\n"));
    tab->setEditContent(QStringLiteral("neu: grüße\n"));
    Spin::await(m_shell->saveEdit(tab));
    EXPECT_EQ(tab->status(), QStringLiteral("gespeichert: ") + name);
    EXPECT_FALSE(tab->showEditor());
    EXPECT_FALSE(tab->editBusy());
    // Compares the bytes on the server, so the umlauts must have been saved as UTF-8.
    EXPECT_EQ(m_server.run(QStringLiteral("cat ") + quoted).out, QStringLiteral("neu: grüße\n").toUtf8());

    ASSERT_TRUE(Spin::await(m_shell->openEdit(tab, remote)));
    // The file is made read-only after the editor has loaded it, so that opening works and only
    // the save is refused.
    ASSERT_EQ(m_server.run(QStringLiteral("chmod 444 ") + quoted).exitCode, 0);
    tab->setEditContent(QStringLiteral("nicht gespeichert\n"));
    Spin::await(m_shell->saveEdit(tab));
    EXPECT_EQ(tab->status(), QStringLiteral("Speichern fehlgeschlagen: Die Datei ist schreibgeschützt."));
    EXPECT_TRUE(tab->showEditor());
    EXPECT_EQ(tab->editContent(), QStringLiteral("nicht gespeichert\n"));
    EXPECT_FALSE(tab->editBusy());

    QSignalSpy busy(tab.get(), &TerminalTab::editBusyChanged);
    // With no path there is nothing to save, and saveEdit must return without touching the busy
    // flag. The spy would also catch a change to busy and back, which a look at the flag
    // afterwards would miss.
    tab->setEditPath(QString());
    Spin::await(m_shell->saveEdit(tab));
    EXPECT_EQ(busy.count(), 0);

    // This file was never written, so the upload fails at reading it locally.
    Spin::await(m_shell->uploadFile(tab, local.filePath(QStringLiteral("fehlt.txt"))));
    EXPECT_EQ(tab->status(),
              QStringLiteral("Upload fehlgeschlagen: Die Datei \u201Efehlt.txt\u201C konnte nicht gelesen werden."));

    tab->setBrowserPath(dir + QStringLiteral("/gibt-es-nicht"));
    Spin::await(m_shell->refreshBrowser(tab));
    EXPECT_TRUE(tab->status().startsWith(QStringLiteral("Listing fehlgeschlagen: "))) << tab->status().toStdString();
    // A failed listing keeps the entries of the last good one, here the single uploaded file, and
    // must still clear the busy flag.
    EXPECT_EQ(tab->browserFiles().size(), 1);
    EXPECT_FALSE(tab->browserBusy());
}

// A login that greets on every command: the browser opens the home folder itself, and the toolbar's
// upload lands there byte for byte, not in a folder named after the greeting.
TEST(WorkspaceChattyLoginTest, TheToolbarUploadLandsInTheHomeFolder)
{
    // A home folder of its own, because the test changes what its login prints and uploads into
    // it.
    SshServer server(SshServer::Options{.throwAwayHome = true});
    QV_START_PEER_OR_SKIP(server);
    ASSERT_TRUE(server.makeLoginChatty());
    QuorvaneShell::Timing timing;
    timing.controller.backoffUnitMs = 50;
    QuorvaneShell shell(timing);
    const std::shared_ptr<TerminalTab> tab = shell.connect(sshProfile(server, QStringLiteral("files")));
    // The null check comes first, so the lambda runs only with a tab.
    ASSERT_TRUE(tab && Spin::until([&] { return tab->connected(); }, 20000));
    ASSERT_TRUE(Spin::until([&] { return !tab->browserPath().isEmpty() && !tab->browserBusy(); }));
    EXPECT_EQ(tab->browserPath(), server.home());

    QTemporaryDir local;
    QFile file(local.filePath(QStringLiteral("bericht.txt")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("genau diese Bytes\n");
    file.close();
    Spin::await(shell.uploadFile(tab, file.fileName()));
    EXPECT_EQ(tab->status(), QStringLiteral("hochgeladen: bericht.txt"));
    EXPECT_EQ(server.run(QStringLiteral("cat ~/bericht.txt")).out, "genau diese Bytes\n");
    // grep ends with a code other than 0 when it finds nothing, so this demands that no entry in
    // the home folder carries the greeting's word.
    EXPECT_NE(server.run(QStringLiteral("ls -A ~ | grep -q Willkommen")).exitCode, 0);
    EXPECT_TRUE(tab->browserFiles().contains(RemoteFile{QStringLiteral("bericht.txt"), false}));
    tab->controller()->disconnect();
}

// The file manager borrows the tab's connection. When the tab connects anew, and when it closes,
// the tab lets go of its file session, and the session lets go of the connection.
TEST_F(WorkspaceSessionTest, FileSessionGoesWhenTheConnectionIsMadeAnewOrCloses)
{
    const auto tab = open(profile(QStringLiteral("files")));
    ASSERT_TRUE(tab && tab->connected());
    // Starts a file session on the tab's present connection and hands it to the tab. The returned
    // pointer keeps the session alive after the tab lets go, so that its state can be checked
    // then.
    const auto borrow = [&] {
        auto files = std::make_shared<FileSession>(tab->controller()->connection(), tab->host());
        tab->setFileSession(files);
        Spin::await(files->startBorrowed(tab->controller()->currentDirectory()));
        EXPECT_TRUE(files->connected()) << files->status().toStdString();
        return files;
    };

    std::shared_ptr<FileSession> files = borrow();
    m_server.dropSessions();
    ASSERT_TRUE(Spin::until([&] { return tab->fileSession() == nullptr; }, 20000));
    EXPECT_FALSE(files->connected());
    EXPECT_EQ(files->connection(), nullptr);

    // The old file session may go before the new connection stands. Borrowing needs a connection,
    // so both the flag and the pointer are waited for.
    ASSERT_TRUE(Spin::until([&] { return tab->connected() && tab->controller()->connection(); }, 20000));
    files = borrow();
    m_shell->closeTab(tab);
    ASSERT_TRUE(Spin::until([&] { return tab->fileSession() == nullptr; }));
    EXPECT_FALSE(files->connected());
    EXPECT_EQ(files->connection(), nullptr);
}

// An account that runs its own program (sshd's ForceCommand): the program starts for the login's
// probe and for the terminal, and for nothing else. Files, the editor, vitals, diff and bridge say
// why they have nothing; the menu's first line is no home folder. Each later connection starts it
// once, for the terminal.
TEST_F(WorkspaceSessionTest, AnAccountThatRunsItsOwnProgramStartsItOncePerConnect)
{
    QTemporaryDir runs(QDir::tempPath() + QStringLiteral("/qvforced-XXXXXX"));
    ASSERT_TRUE(runs.isValid());
    // Opens the folder to every account, so that the forced program can write its counter there
    // whichever account the server runs it as.
    QFile::setPermissions(runs.path(), QFileDevice::Permissions(0x7777));
    const QString counted = runs.filePath(QStringLiteral("runs"));
    // Each start adds one line to the counter file, prints the menu line and then becomes cat,
    // which keeps the session open.
    SshServer forced(
        {.extraConfig = {QStringLiteral("ForceCommand echo run >> %1; echo Menü; exec cat").arg(counted)}});
    QV_START_PEER_OR_SKIP(forced);
    // The number of lines is the number of starts. A missing file counts as 0, since nothing has
    // been started then.
    const auto started = [&] {
        QFile file(counted);
        return file.open(QIODevice::ReadOnly) ? file.readAll().count('\n') : 0;
    };
    // The text that each refused feature must give, taken from the error itself so that the checks
    // follow a change of wording.
    const QString reason = SSHError::onlyOwnProgram().description();

    const std::shared_ptr<TerminalTab> tab = open(sshProfile(forced, QStringLiteral("menu")));
    ASSERT_TRUE(tab && tab->connected());
    ASSERT_TRUE(waitForOutput(tab->controller(), QStringLiteral("Menü")));
    EXPECT_TRUE(tab->controller()->loginRunsNoCommands());

    FileSession::openInTab(*tab);
    ASSERT_TRUE(tab->fileSession());
    ASSERT_TRUE(Spin::until([&] { return tab->fileSession()->status().contains(reason); }))
        << tab->fileSession()->status().toStdString();
    m_shell->loadDiff(tab);
    // loadDiff isn't awaited, so its end is seen by the busy flag.
    ASSERT_TRUE(Spin::until([&] { return !tab->diffBusy(); }));
    ASSERT_TRUE(tab->diffResult().has_value());
    EXPECT_EQ(tab->diffResult()->message, reason);
    // The optional carries an error, so a value here means that the installation was refused.
    const std::optional<ClaudeBridge::BridgeError> bridge = Spin::await(m_shell->installBridge(tab));
    ASSERT_TRUE(bridge.has_value());
    EXPECT_EQ(bridge->description(), reason);
    // The editor cannot even read a file there, so there is nothing it could write back.
    EXPECT_FALSE(Spin::await(m_shell->openEdit(tab, QStringLiteral("/tmp/notiz.txt"))));
    EXPECT_EQ(tab->status(), QStringLiteral("Öffnen fehlgeschlagen: ") + reason);
    // Several health polls (every 300 ms here) and no home folder taken from the menu.
    Spin::wait(1500); // several polls
    EXPECT_TRUE(tab->browserPath().isEmpty()) << tab->browserPath().toStdString();
    EXPECT_FALSE(tab->stats().has_value());
    // Counted after all the features were tried: had one of them run a command, the forced program
    // would have started again and the count would be above 2.
    EXPECT_EQ(started(), 2) << "the probe and the terminal";

    forced.dropSessions();
    // The transcript carries on across the reconnect, so the menu line of the first session and
    // that of the second add up to 2.
    ASSERT_TRUE(Spin::until([&] { return tab->controller()->transcript().count(QStringLiteral("Menü")) == 2; }, 20000))
        << tab->controller()->transcript().toStdString();
    Spin::wait(1000); // no probe follows
    // The 2 starts from before plus 1 for the new terminal. A renewed probe would make it 4.
    EXPECT_EQ(started(), 3) << "the terminal only";
}

// Logins of every kind through the program's own tabs: a profile with tmux and an on-connect
// snippet. A shell that ends at once stops the tab with its last line, a forced program gets
// neither tmux nor the snippet (the tab says so), and fish and tcsh run both in their own language.
// Each row prints the server's login count and the time to "verbunden".
TEST_F(WorkspaceSessionTest, LoginsOfEveryKindGetWhatTheirShellReads)
{
    // One kind of login and how it has to end: the shell quits at once, a forced program runs in
    // its place, or a usable shell comes up.
    struct Case {
        const char *name;
        QString loginShell;
        QStringList config;
        enum class Ends { shellEnded, program, shell } ends;
        QString shown; // the last line, the program's output, or the snippet's
    };
    const QList<Case> cases = {
        {"nologin",
         QStringLiteral("/usr/sbin/nologin"),
         {},
         Case::Ends::shellEnded,
         QStringLiteral("This account is currently not available.")},
        {"exiting ForceCommand",
         {},
         {QStringLiteral("ForceCommand echo 'Nur Sicherungen hier.'")},
         Case::Ends::shellEnded,
         QStringLiteral("Nur Sicherungen hier.")},
        {"forced account, on-connect snippet",
         {},
         {QStringLiteral("ForceCommand echo Menue; exec cat")},
         Case::Ends::program,
         QStringLiteral("Menue")},
        {"fish with tmux", QStringLiteral("/usr/bin/fish"), {}, Case::Ends::shell, QStringLiteral("snippet-lief")},
        {"tcsh with tmux", QStringLiteral("/usr/bin/tcsh"), {}, Case::Ends::shell, QStringLiteral("snippet-lief")},
    };
    Snippet snippet;
    snippet.title = QStringLiteral("Gruss");
    snippet.command = QStringLiteral("echo snippet-lief");
    snippet.trigger = SnippetTrigger::onConnect;
    // Set once before the loop, so each row connects with the same on-connect snippet.
    m_shell->snippets()->setSnippets({snippet});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // sshd writes its "Accepted" lines at level INFO, and the count printed at the end of a
        // row is taken from them in the kept log.
        SshServer server({.extraConfig = c.config + QStringList{QStringLiteral("LogLevel INFO")},
                          .keepLog = true,
                          .loginShell = c.loginShell,
                          .throwAwayHome = true});
        QV_START_PEER_OR_SKIP(server);
        SSHHost host = sshProfile(server, QString::fromLatin1(c.name));
        host.useTmux = true;
        m_shell->hostStore()->add(host);
        QElapsedTimer clock;
        clock.start();
        // Connects directly, not through open(), because the rows that end at once would only wait
        // out its time limit.
        const std::shared_ptr<TerminalTab> tab = m_shell->connect(host);
        ASSERT_TRUE(tab);
        // Stays -1 for a login that never reaches a prompt, and is printed as -1.0.
        qint64 promptMs = -1;
        if (c.ends == Case::Ends::shellEnded) {
            ASSERT_TRUE(Spin::until([&] { return tab->failure().has_value(); }, 30000)) << tab->status().toStdString();
            EXPECT_EQ(tab->failure()->kind, ConnectionFailure::Kind::shellEnded);
            EXPECT_TRUE(tab->failure()->description.contains(c.shown)) << tab->failure()->description.toStdString();
            EXPECT_EQ(tab->health(), SessionHealth::error);
            EXPECT_FALSE(tab->connected());
        } else {
            ASSERT_TRUE(Spin::until([&] { return tab->connected(); }, 30000)) << tab->status().toStdString();
            // Read before waiting for the snippet's output, so that the figure covers the login
            // alone.
            promptMs = clock.elapsed();
            ASSERT_TRUE(waitForOutput(tab->controller(), c.shown)) << tab->controller()->transcript().toStdString();
        }
        if (c.ends == Case::Ends::program) {
            Spin::wait(500); // cat would have echoed a snippet by now
            EXPECT_FALSE(contains(tab, QStringLiteral("snippet"))) << tab->controller()->transcript().toStdString();
            EXPECT_EQ(tab->status(),
                      QStringLiteral("verbunden \u2013 tmux und Snippets nicht gesendet: das Konto führt "
                                     "nur sein eigenes Programm aus"));
        }
        if (c.ends == Case::Ends::shell) {
            // has-session ends with 0 once the session exists. It is polled, as tmux starts on its
            // own schedule after the prompt.
            EXPECT_TRUE(
                Spin::until([&] { return server.run(QStringLiteral("tmux has-session -t quorvane")).exitCode == 0; }));
            EXPECT_EQ(tab->status(), QStringLiteral("verbunden"));
            // A tmux session outlives its client. Left alone, it could answer the has-session
            // check of the next row.
            server.run(QStringLiteral("tmux kill-session -t quorvane"));
        }
        std::printf("[login table, program] %-34s logins %2lld  prompt after %6.1f s\n", c.name,
                    static_cast<long long>(server.log().count(QStringLiteral("Accepted "))),
                    promptMs < 0 ? -1.0 : double(promptMs) / 1000.0);
        std::fflush(stdout);
        m_shell->closeTab(tab);
    }
}

// Slow logins and a login that asks, through the program's own tabs: "verbunden" comes with the
// login's own prompt, the interactive start-up files run once, and the answer typed at the question
// goes to it. Each row prints the server's login count and the time to "verbunden".
TEST_F(WorkspaceSessionTest, SlowAndAskingLoginsReachTheirPrompt)
{
    // Start-up file lines for one slow or asking login. A "%1" in them takes the row's seconds,
    // and 0 seconds marks the row that asks a question.
    struct Case {
        const char *name;
        int seconds;
        QString bashrcHead; // before Debian's test for an interactive shell: commands see it too
        QString bashrcTail;
        QString profileHead;
    };
    const QList<Case> cases = {
        {"8 s .bashrc", 8, {}, QStringLiteral("sleep %1"), {}},
        {"13 s .bashrc", 13, {}, QStringLiteral("sleep %1"), {}},
        {"25 s .profile", 25, {}, {}, QStringLiteral("sleep %1")},
        {"30 s login", 30, QStringLiteral("[ -e ~/.warm ] || { sleep %1; touch ~/.warm; }"), {}, {}},
        {".profile that asks",
         0,
         {},
         {},
         QStringLiteral("printf 'Projekt waehlen [a/b]: '; read p; echo \"Projekt gewaehlt: [$p]\"")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SshServer server({.extraConfig = {QStringLiteral("LogLevel INFO")}, .keepLog = true, .throwAwayHome = true});
        QV_START_PEER_OR_SKIP(server);
        // The rows name their full times, but the sleeps, the limit and the lower bound below all
        // use the value returned here, so they stay in step.
        const int seconds = loginTableSeconds(c.seconds);
        // Fills the seconds only where there is a place for them, since QString::arg warns about a
        // text without a marker.
        const auto filled = [seconds](const QString &line) { return line.contains(u'%') ? line.arg(seconds) : line; };
        // Starts from the skeleton files, puts the head before and the tail after them, and adds a
        // line to rcruns for each interactive start-up. The temporary .b and .p are needed because
        // a file can't be read while the shell is truncating it for output. The four values go in
        // with one arg() call, so a percent sign inside one isn't taken for a marker. Removing
        // .warm and rcruns last makes the next login a first one.
        const QString script =
            QStringLiteral("cd %1 && cp /etc/skel/.bashrc /etc/skel/.profile . && "
                           "{ printf '%s\\n' %2; cat .bashrc; } > .b && mv .b .bashrc && "
                           "printf '%s\\n' %3 'echo x >> ~/rcruns' >> .bashrc && "
                           "{ printf '%s\\n' %4; cat .profile; } > .p && mv .p .profile && rm -f .warm rcruns")
                .arg(server.home(), RemoteCommand::shellQuote(filled(c.bashrcHead)),
                     RemoteCommand::shellQuote(filled(c.bashrcTail)), RemoteCommand::shellQuote(filled(c.profileHead)));
        ASSERT_EQ(server.run(script).exitCode, 0);
        // The preparation has logged in already, so its count is subtracted from the figure
        // printed at the end.
        const qsizetype before = server.log().count(QStringLiteral("Accepted "));
        const SSHHost host = sshProfile(server, QString::fromLatin1(c.name));
        m_shell->hostStore()->add(host);
        QElapsedTimer clock;
        clock.start();
        const std::shared_ptr<TerminalTab> tab = m_shell->connect(host);
        ASSERT_TRUE(tab);
        if (c.seconds == 0) {
            ASSERT_TRUE(waitForOutput(tab->controller(), QStringLiteral("Projekt waehlen [a/b]: ")))
                << tab->controller()->transcript().toStdString();
            // The question is output but not a prompt, so the tab must not call itself connected
            // yet.
            EXPECT_FALSE(tab->connected());
            Spin::wait(600); // the user reads the question
            tab->controller()->terminal()->sendText(QStringLiteral("a\r"));
            ASSERT_TRUE(waitForOutput(tab->controller(), QStringLiteral("Projekt gewaehlt: [a]")))
                << tab->controller()->transcript().toStdString();
        }
        // The limit is the login's own delay plus 30 seconds: a delay of 8 gives 38000 ms.
        ASSERT_TRUE(Spin::until([&] { return tab->connected(); }, (seconds + 30) * 1000))
            << tab->status().toStdString();
        const qint64 promptMs = clock.elapsed();
        // A connection reported before the sleep was over would mean that something other than the
        // prompt was taken for it.
        EXPECT_GE(promptMs, seconds * 1000);
        EXPECT_EQ(tab->status(), QStringLiteral("verbunden"));
        // Asks the shell itself how often the interactive start-up ran. The echoed line has "$("
        // after the colon, so "laeufe:1" can only come from the result.
        tab->controller()->terminal()->sendText(QStringLiteral("echo \"laeufe:$(wc -l < ~/rcruns)\"\r"));
        EXPECT_TRUE(waitForOutput(tab->controller(), QStringLiteral("laeufe:1")))
            << tab->controller()->transcript().toStdString();
        std::printf("[login table, program] %-34s logins %2lld  prompt after %6.1f s\n", c.name,
                    static_cast<long long>(server.log().count(QStringLiteral("Accepted ")) - before),
                    double(promptMs) / 1000.0);
        std::fflush(stdout);
        m_shell->closeTab(tab);
    }
}

TEST_F(WorkspaceSessionTest, PhoneAnswerTypesIntoTheClaudePrompt)
{
    QSettings().setValue(QStringLiteral("push.enabled"), true);
    QList<QuorvaneShell::RemoteAction> served;
    // Stands in for the relay. Each poll takes the whole list and leaves it empty, so an answer is
    // delivered once and an empty list tells the test that the poll has fetched it.
    m_shell->fetchRemoteActions = [&]() -> QCoro::Task<QList<QuorvaneShell::RemoteAction>> {
        co_return std::exchange(served, {});
    };
    QSignalSpy alerts(m_shell.get(), &QuorvaneShell::claudeAlert);

    const QString dir = m_server.makeRemoteDir();
    // The prompt's text goes in on standard input, so nothing in it needs quoting for the shell.
    ASSERT_EQ(m_server.run(QStringLiteral("cat > '%1/prompt.txt'").arg(dir), claudePermissionPrompt).exitCode, 0);

    const auto tab = open(profile(QStringLiteral("claude")));
    ASSERT_TRUE(tab && tab->connected());
    // Written past the terminal's input path, as one line: show the prompt, report the key it
    // gets, then print a thousand numbers to push the prompt out of view.
    tab->controller()->ptySession()->write(
        (showPromptAndTheAnswer(dir + QStringLiteral("/prompt.txt")) + QStringLiteral("; seq 1000 1999\n")).toUtf8());
    ASSERT_TRUE(Spin::until([&] { return tab->awaitingApproval(); }));
    ASSERT_TRUE(tab->approval().has_value());
    EXPECT_EQ(tab->approval()->question, QStringLiteral("Do you want to proceed?"));
    EXPECT_TRUE(tab->approvalAllowAlways());
    EXPECT_EQ(m_shell->dockBadgeLabel(), QStringLiteral("1"));
    EXPECT_TRUE(m_shell->actionPolling());
    // Exactly one alert for one prompt, although its output may arrive in several pieces.
    ASSERT_EQ(alerts.count(), 1);
    EXPECT_EQ(alerts.first().at(0).toUuid(), tab->id());
    EXPECT_EQ(alerts.first().at(1).toString(), QStringLiteral("Claude wartet auf dich"));
    EXPECT_EQ(alerts.first().at(2).toString(), QStringLiteral("claude: Erlaubnis nötig"));
    EXPECT_EQ(alerts.first().at(3).toString(), QStringLiteral("approval"));

    // Not announced through the relay (the user looked at the tab): the relay's answer types nothing.
    served = {{JsonCoding::uuidText(tab->id()), QStringLiteral("deny")}};
    // The empty list shows that the answer was fetched. The wait that follows gives a wrongly
    // typed key time to take effect.
    ASSERT_TRUE(Spin::until([&] { return served.isEmpty(); }));
    Spin::wait(300); // for a key typed
    EXPECT_TRUE(tab->awaitingApproval());
    // Announced: an answer naming another announcement is refused, the right one types once, and
    // the second answer finds the announcement used up and types nothing.
    const QString promptID = m_shell->announceToRelay(tab->id());
    ASSERT_FALSE(promptID.isEmpty());
    EXPECT_EQ(m_shell->announceToRelay(tab->id()), promptID); // the same prompt, the same id
    served = {{JsonCoding::uuidText(tab->id()), QStringLiteral("deny"), QStringLiteral("eine-andere")},
              {JsonCoding::uuidText(tab->id()), QStringLiteral("approve_always"), promptID},
              {JsonCoding::uuidText(tab->id()), QStringLiteral("deny")}};
    // Of the three answers only the second may type. It is "allow always", the prompt's option 2,
    // and the report NEXT[none] then shows that no further key came after it.
    ASSERT_TRUE(waitForOutput(tab->controller(), QStringLiteral("KEY[2]")));
    EXPECT_TRUE(waitForOutput(tab->controller(), QStringLiteral("NEXT[none]")));
    // Once the prompt has scrolled away nothing waits any more, and the poll stops.
    ASSERT_TRUE(waitForOutput(tab->controller(), QStringLiteral("1999")));
    EXPECT_TRUE(Spin::until([&] { return !tab->awaitingApproval(); }));
    EXPECT_EQ(m_shell->dockBadgeLabel(), QString());
    EXPECT_FALSE(m_shell->actionPolling());
}

// The phone's "allow always" is typed only where the prompt shown offers it: below an abandoned
// prompt of three options, a prompt of two has no such answer, and its "2" is "No".
TEST_F(WorkspaceSessionTest, PhoneAllowAlwaysOnlyWhereThePromptOffersIt)
{
    QSettings().setValue(QStringLiteral("push.enabled"), true);
    QList<QuorvaneShell::RemoteAction> served;
    m_shell->fetchRemoteActions = [&]() -> QCoro::Task<QList<QuorvaneShell::RemoteAction>> {
        co_return std::exchange(served, {});
    };
    const QString dir = m_server.makeRemoteDir();
    ASSERT_EQ(m_server.run(QStringLiteral("cat > '%1/prompt.txt'").arg(dir), claudePromptAfterAnAbandonedOne).exitCode,
              0);
    const auto tab = open(profile(QStringLiteral("claude")));
    ASSERT_TRUE(tab && tab->connected());
    tab->controller()->ptySession()->write(
        (showPromptAndTheAnswer(dir + QStringLiteral("/prompt.txt")) + QStringLiteral("\n")).toUtf8());
    ASSERT_TRUE(Spin::until([&] { return tab->awaitingApproval(); }));
    ASSERT_TRUE(tab->approval().has_value());
    // A preview of one line belongs to the lower prompt alone, so nothing of the abandoned one
    // above has been mixed in.
    EXPECT_EQ(tab->approval()->preview.size(), 1);
    EXPECT_FALSE(tab->approvalAllowAlways());

    const QString promptID = m_shell->announceToRelay(tab->id());
    // The right announcement, but an answer that this prompt doesn't offer. It must be dropped and
    // not typed as "2".
    served = {{JsonCoding::uuidText(tab->id()), QStringLiteral("approve_always"), promptID}};
    ASSERT_TRUE(Spin::until([&] { return served.isEmpty(); }));
    Spin::wait(300); // for a key typed
    EXPECT_TRUE(tab->awaitingApproval());
    // The same id again: the refused answer must not have used up the announcement, so a plain
    // approval still types "1".
    served = {{JsonCoding::uuidText(tab->id()), QStringLiteral("approve"), promptID}};
    ASSERT_TRUE(waitForOutput(tab->controller(), QStringLiteral("KEY[1]")));
}

// For tests that read secrets from the keyring, which needs a session bus.
class WorkspaceKeyringSessionTest : public WorkspaceSessionTest {
protected:
    void SetUp() override
    {
        // The bus comes first, so that it is up when the base class makes the shell. At the end
        // m_bus is destroyed before the base's members, but TearDown has dropped the shell by
        // then.
        QV_START_PEER_OR_SKIP(m_bus);
        WorkspaceSessionTest::SetUp();
    }

    SessionBus m_bus;
};

TEST_F(WorkspaceKeyringSessionTest, EnvironmentExportsAndTmuxSessions)
{
    // A tmux socket folder of this test's own, so that no other test's tmux server is touched.
    const QString tmuxDir = m_server.makeRemoteDir();
    SSHHost host = profile(QStringLiteral("tmux"));
    host.useTmux = true;
    // Four lines with different demands: a plain one, one with spaces around name and value, one
    // whose name starts with a digit and so is no shell variable, and one with a quote. For the
    // second, the name is trimmed and the value keeps its leading space but loses the trailing
    // ones, which gives "[ hallo welt]" below.
    ASSERT_TRUE(KeyringItems::storeSSH(
        QStringLiteral("TMUX_TMPDIR=%1\n  QV_GREETING = hallo welt  \n1BAD=x\nQV_QUOTE=it's\n").arg(tmuxDir).toUtf8(),
        host.environmentAccount()));

    const auto first = open(host);
    ASSERT_TRUE(first && first->connected());
    // ${TMUX:+in-tmux} yields its word only when TMUX is set, so one line checks both the exported
    // values and that the shell runs inside tmux.
    type(first->controller(), QStringLiteral("echo \"[$QV_GREETING][$QV_QUOTE][${TMUX:+in-tmux}]\"\r"));
    EXPECT_TRUE(waitForOutput(first->controller(), QStringLiteral("[ hallo welt][it's][in-tmux]")))
        << first->controller()->transcript().right(600).toStdString();

    // A second tab of the same profile must get a session of its own, not attach to the first
    // one's. The list therefore has to show both names.
    const auto second = open(host);
    ASSERT_TRUE(second && second->connected());
    // The server's command doesn't get the profile's environment, so the socket folder has to be
    // named again.
    const QString list = QStringLiteral("TMUX_TMPDIR='%1' tmux ls -F '#S'").arg(tmuxDir);
    EXPECT_TRUE(Spin::until([&] { return m_server.run(list).out == "quorvane\nquorvane-2\n"; }))
        << m_server.run(list).out.toStdString();
    // The tabs go first, because ending tmux under an open tab would look to it like a shell that
    // ended.
    m_shell.reset();
    m_server.run(QStringLiteral("TMUX_TMPDIR='%1' tmux kill-server").arg(tmuxDir));
}

TEST_F(WorkspaceKeyringSessionTest, AIHelpOnTheTranscript)
{
    OpenAIStub stub;
    ASSERT_TRUE(stub.startAsOpenAI());

    const auto tab = open(profile(QStringLiteral("ai")));
    ASSERT_TRUE(tab && tab->connected());
    // The numbers 1 to 2000 alone are 6893 digits, so the transcript is longer than the 5000
    // characters that may be sent and the cut is really tested.
    type(tab->controller(), QStringLiteral("seq 1 2000; echo end-$((5*5))\r"));
    ASSERT_TRUE(waitForOutput(tab->controller(), QStringLiteral("end-25")));
    // The prompt after it, the transcript's last output.
    ASSERT_TRUE(Spin::until([&] { return tab->controller()->transcript().trimmed().endsWith(u'$'); }));

    // Spaces and the line end around the reply are there to be trimmed, as the result below shows.
    stub.setReplyContent(QStringLiteral("  Die Ausgabe zählt bis 2000.\n"));
    // Copied before the request and after the prompt has returned, so it matches what
    // explainOutput sees.
    const QString transcript = tab->controller()->transcript();
    ASSERT_GT(transcript.size(), 5000);
    Spin::await(m_shell->explainOutput(tab));
    ASSERT_EQ(stub.requests().size(), 1);
    auto body = nlohmann::json::parse(stub.requests().last().body.toStdString());
    EXPECT_EQ(body["model"], "gpt-4o");
    EXPECT_EQ(body["temperature"], 0.2);
    EXPECT_EQ(QString::fromStdString(body["messages"][0]["content"]),
              QStringLiteral("Du bist ein erfahrener Linux/DevOps-Assistent. Erkläre dem Nutzer knapp und klar auf "
                             "Deutsch, was die folgende Terminal-Ausgabe bedeutet. Wenn Fehler oder Warnungen sichtbar "
                             "sind, nenne die wahrscheinliche Ursache und einen konkreten nächsten Schritt. Kein "
                             "Markdown-Code-Block, nur Fließtext."));
    // The cut counts a CR LF as one character, so the text sent can be longer than 5000 code
    // units. Taking right(5000) here would give a shorter text than expected.
    EXPECT_EQ(QString::fromStdString(body["messages"][1]["content"]),
              QStringLiteral("Terminal-Ausgabe:\n\n") + lastCharacters(transcript, 5000));
    EXPECT_EQ(tab->aiTitle(), QStringLiteral("Ausgabe erklärt"));
    EXPECT_EQ(tab->aiResult(), QStringLiteral("Die Ausgabe zählt bis 2000."));
    EXPECT_TRUE(tab->showAIPanel());
    EXPECT_FALSE(tab->aiBusy());

    // A failing service must show up in the panel as the result, and the busy flag must be cleared
    // all the same.
    stub.setResponse({500, {}});
    Spin::await(m_shell->fixError(tab));
    EXPECT_EQ(tab->aiTitle(), QStringLiteral("Lösungsvorschlag"));
    EXPECT_EQ(tab->aiResult(), QStringLiteral("Fehler: Fehler von OpenAI: Status 500"));
    EXPECT_FALSE(tab->aiBusy());

    // A one-line suggestion stands at the prompt, not yet run.
    stub.setResponse({200, OpenAIStub::completionBody({QStringLiteral("\n  echo sug-$((40+2))  \n\n")})});
    Spin::await(m_shell->suggestCommand(tab, QStringLiteral("zeig 42")));
    body = nlohmann::json::parse(stub.requests().last().body.toStdString());
    EXPECT_EQ(body["model"], "gpt-4o-mini");
    // Only the beginning is compared, since the rest depends on the terminal's output at that
    // moment.
    EXPECT_TRUE(QString::fromStdString(body["messages"][1]["content"])
                    .startsWith(QStringLiteral("Ziel: zeig 42\n\nKontext (letzte Terminal-Ausgabe):\n")));
    EXPECT_EQ(tab->aiTitle(), QStringLiteral("Befehlsvorschlag"));
    EXPECT_EQ(tab->aiResult(), QStringLiteral("echo sug-$((40+2))"));
    ASSERT_TRUE(waitForOutput(tab->controller(), QStringLiteral("echo sug-$((40+2))")));
    Spin::wait(300); // for it to run
    // The suggestion in the transcript is the unevaluated text. "sug-42" would mean that an Enter
    // had been sent with it.
    EXPECT_FALSE(contains(tab, QStringLiteral("sug-42")));
    type(tab->controller(), QStringLiteral("\r"));
    EXPECT_TRUE(waitForOutput(tab->controller(), QStringLiteral("sug-42")));

    // Several lines are shown but never typed.
    stub.setResponse({200, OpenAIStub::completionBody({QStringLiteral("ls\necho bad-$((1+1))")})});
    Spin::await(m_shell->suggestCommand(tab, QStringLiteral("aufräumen")));
    EXPECT_EQ(tab->aiResult(), QStringLiteral("ls\necho bad-$((1+1))"));
    Spin::wait(300); // for it to be typed
    EXPECT_FALSE(contains(tab, QStringLiteral("echo bad")));

    const qsizetype sent = stub.requests().size();
    // An empty goal must end before any request goes out, which the unchanged count shows.
    Spin::await(m_shell->suggestCommand(tab, QString()));
    EXPECT_EQ(stub.requests().size(), sent);
}

} // namespace
