#include "SSH/KnownHostsStore.h"
#include "SSH/PTYSession.h"
#include "SSH/RemoteCommand.h"
#include "Terminal/GitDiffService.h"
#include "Terminal/LocalSession.h"
#include "Terminal/PasteBridge.h"
#include "Terminal/Engine/TerminalEmulator.h"
#include "Terminal/TerminalLocalProcess.h"
#include "Terminal/TerminalSessionController.h"

#include "Services/SaveFailures.h"

#include "fixtures/SmallDisk.h"
#include "fixtures/Spin.h"
#include "fixtures/SshServer.h"
#include "fixtures/StartPeer.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <ostream>

// Readable failure messages.
inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

inline void PrintTo(const ConnectionFailure &failure, std::ostream *os)
{
    *os << "{kind " << int(failure.kind) << ", \"" << failure.description.toStdString() << "\"}";
}

namespace {

QString screenText(const TerminalEmulator &terminal)
{
    QStringList lines;
    for (int i = 0; i < terminal.lineCount(); ++i)
        lines << terminal.lineText(i);
    return lines.join(u'\n');
}

QString tmuxLine(const QString &session)
{
    return QStringLiteral("command -v tmux >/dev/null 2>&1 && { clear; exec tmux new-session -A -s %1; } "
                          "|| echo 'quorvane: tmux ist am Server nicht installiert \u2014 normale Sitzung.'")
        .arg(session);
}

// A Claude Code permission prompt as it reaches the terminal: framed, with CR LF line ends.
const char *claudePrompt = "\u273B Welcome to Claude Code!\r\n"
                           "\u23FA Read(src/app.py)\r\n"
                           "\u23FA Update(src/main.c, lines 3-9)\r\n"
                           "\u23FA Bash(rm -rf build && npm run build)\r\n"
                           "\r\n"
                           "\u256D\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500"
                           "\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u256E\r\n"
                           "\u2502 Bash command                                        \u2502\r\n"
                           "\u2502                                                     \u2502\r\n"
                           "\u2502   rm -rf build && npm run build                     \u2502\r\n"
                           "\u2502   Rebuild the project from scratch                  \u2502\r\n"
                           "\u2502                                                     \u2502\r\n"
                           "\u2502 Do you want to proceed?                             \u2502\r\n"
                           "\u2502 \u276F 1. Yes                                            \u2502\r\n"
                           "\u2502   2. Yes, and don't ask again for rm commands in /srv \u2502\r\n"
                           "\u2502   3. No, and tell Claude what to do differently (esc) \u2502\r\n"
                           "\u2570\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500"
                           "\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u256F\r\n";

// Records what the controller reports.
struct Reports {
    QStringList statuses;
    QStringList errors;
    QStringList commands;
    int connected = 0;
    int closed = 0;
    int approvalChanges = 0;
    int approvalsShown = 0;
    quint64 shownApprovalId = 0;
    int claudeDetected = 0;
    int idle = 0;
    int pathChanges = 0;

    void attach(TerminalSessionController &controller)
    {
        controller.onStatus = [this](const QString &text) { statuses << text; };
        controller.onError = [this](const QString &text) { errors << text; };
        controller.onCommandSubmitted = [this](const QString &line) { commands << line; };
        controller.onConnected = [this] { ++connected; };
        controller.onClosed = [this] { ++closed; };
        controller.onClaudeDetected = [this] { ++claudeDetected; };
        controller.onClaudeIdle = [this] { ++idle; };
        controller.onPathsChange = [this] { ++pathChanges; };
        controller.onApprovalChange = [this, &controller] {
            ++approvalChanges;
            if (controller.awaitingApproval() && controller.approvalId() != shownApprovalId) {
                shownApprovalId = controller.approvalId();
                ++approvalsShown;
            }
        };
    }
};

class TestDesktop : public TerminalSessionController::Desktop {
public:
    void beep() override { ++beeps; }
    void setClipboardText(const QString &text) override { clipboard = text; }
    QList<QByteArray> clipboardImages() override { return images; }

    int beeps = 0;
    QString clipboard;
    QList<QByteArray> images;
};

class SessionControllerTest : public testing::Test {
protected:
    void SetUp() override
    {
        QV_START_PEER_OR_SKIP(m_server);
        m_knownHosts = std::make_shared<KnownHostsStore>(m_local.filePath(QStringLiteral("known_hosts.json")));
    }

    SSHCredentials credentials() const
    {
        return {m_server.host(), m_server.port(), SshServer::user(), SSHAuthMethod::password(SshServer::password())};
    }

    std::unique_ptr<TerminalSessionController> makeController(Reports &reports)
    {
        auto controller = std::make_unique<TerminalSessionController>(m_knownHosts);
        reports.attach(*controller);
        return controller;
    }

    // Connects and waits for a shell prompt.
    void open(TerminalSessionController &controller, Reports &reports, int timeoutMs = 15000)
    {
        const int before = reports.connected;
        controller.connect(credentials());
        ASSERT_TRUE(Spin::until([&] { return reports.connected > before; }, timeoutMs))
            << reports.statuses.join(u'|').toStdString();
    }

    static void type(TerminalSessionController &controller, const QString &text)
    {
        controller.terminal()->sendText(text);
    }

    // Until the shell's prompt is the last thing on screen: keys typed earlier race the login
    // banner, and a line whose echo comes after other output lines is never trusted.
    static bool waitForPrompt(TerminalSessionController &controller)
    {
        return Spin::until([&] {
            const QString text = screenText(*controller.terminal()).trimmed();
            return text.endsWith(u'$');
        });
    }

    // Until the shell has printed nothing for a moment: a prompt it redraws (after a resize) must
    // not come between a typed line and its echo, or the line is not trusted.
    static bool waitForQuiet(TerminalSessionController &controller)
    {
        QString last = controller.transcript();
        return Spin::until(
            [&] {
                Spin::wait(300); // nothing new for this long
                const QString now = controller.transcript();
                return std::exchange(last, now) == now;
            },
            10000);
    }

    static bool waitForScreen(TerminalSessionController &controller, const QString &text, int timeoutMs = 10000)
    {
        return Spin::until([&] { return screenText(*controller.terminal()).contains(text); }, timeoutMs);
    }

    QTemporaryDir m_local;
    SshServer m_server;
    std::shared_ptr<KnownHostsStore> m_knownHosts;
};

TEST_F(SessionControllerTest, ShellFollowsTheEmulatorAndKeepsTranscriptAndArchive)
{
    // The environment holds secrets: the shell gets them, but no echo, transcript, archive or
    // shell history shows one. The shell proves it has the value by its length and hash, and
    // that the file it read was gone before the exports ran.
    const QString marker = QStringLiteral("geheim-%1").arg(QRandomGenerator::global()->generate());
    const QString secret = marker + QStringLiteral(" 'zitat' $HOME \\ ende");
    const QByteArray secretHash = QCryptographicHash::hash(secret.toUtf8(), QCryptographicHash::Md5).toHex().left(8);
    Reports reports;
    auto controller = makeController(reports);
    controller->archiveLabel = QStringLiteral("test/host");
    controller->envExports = QStringLiteral("export QV_GREETING=%1\n"
                                            "QV_FILE=\"$(test -e \"${BASH_SOURCE[0]%/*}\" && echo left || echo gone)\"\n")
                                 .arg(RemoteCommand::shellQuote(secret));
    controller->startupCommand =
        QStringLiteral("echo \"start:${#QV_GREETING}:$(printf %s \"$QV_GREETING\" | md5sum | cut -c1-8):$QV_FILE\"");
    controller->terminal()->resize(30, 100);
    open(*controller, reports);
    EXPECT_EQ(reports.statuses.value(0), QStringLiteral("verbinde zu %1@127.0.0.1\u2026").arg(SshServer::user()));
    EXPECT_EQ(reports.statuses.value(1), QStringLiteral("verbunden"));
    EXPECT_TRUE(controller->keepaliveRunning());
    ASSERT_TRUE(waitForScreen(
        *controller, QStringLiteral("start:%1:%2:gone").arg(secret.size()).arg(QString::fromLatin1(secretHash))))
        << controller->transcript().toStdString();
    // The line that read the file is nowhere to be seen.
    EXPECT_FALSE(controller->transcript().contains(QStringLiteral("quorvane-env")));
    ASSERT_TRUE(waitForPrompt(*controller));

    type(*controller, QStringLiteral("stty size\r"));
    ASSERT_TRUE(waitForScreen(*controller, QStringLiteral("30 100")));
    controller->terminal()->resize(40, 120);
    ASSERT_TRUE(waitForQuiet(*controller));
    type(*controller, QStringLiteral("printf '\\033[1;31m%s\\033[0m\\n' \"$(stty size)\"\r"));
    ASSERT_TRUE(waitForScreen(*controller, QStringLiteral("40 120")));

    // The transcript holds the output without its colour sequences; so does the archive.
    EXPECT_TRUE(controller->transcript().contains(QStringLiteral("\r\n40 120\r\n")));
    EXPECT_TRUE(Spin::until([&] { return reports.commands.size() == 2; }));
    EXPECT_EQ(reports.commands, (QStringList{QStringLiteral("stty size"),
                                             QStringLiteral("printf '\\033[1;31m%s\\033[0m\\n' \"$(stty size)\"")}));

    // The shell's history has neither the line that read the file nor a value.
    // The marker's two halves meet only in the output, not in the echo of the line.
    type(*controller, QStringLiteral("history -a; echo history-'saved'\r"));
    ASSERT_TRUE(waitForScreen(*controller, QStringLiteral("\nhistory-saved")));
    const QByteArray history = m_server.run(QStringLiteral("cat ~/.bash_history")).out;
    EXPECT_TRUE(history.contains("stty size"));
    EXPECT_FALSE(history.contains("quorvane-env"));
    EXPECT_FALSE(history.contains(marker.toUtf8()));

    controller->disconnect();
    EXPECT_FALSE(controller->keepaliveRunning());
    ASSERT_TRUE(Spin::until([&] { return reports.closed == 1; }));
    EXPECT_EQ(reports.statuses.last(), QStringLiteral("Verbindung geschlossen."));
    EXPECT_FALSE(controller->transcript().contains(marker));
    EXPECT_FALSE(screenText(*controller->terminal()).contains(marker));
    QFile archive(controller->archiveFilePath());
    ASSERT_TRUE(archive.open(QIODevice::ReadOnly)) << controller->archiveFilePath().toStdString();
    const QByteArray archived = archive.readAll();
    EXPECT_TRUE(archived.contains("start:" + QByteArray::number(secret.size()) + ':' + secretHash));
    EXPECT_FALSE(archived.contains(marker.toUtf8()));
    EXPECT_TRUE(archived.contains("\r\n40 120\r\n"));
    EXPECT_FALSE(archived.contains('\x1b'));
    EXPECT_TRUE(controller->archiveFilePath().contains(QStringLiteral("/Transcripts/test-host/")));

    // Nothing reconnects after the user stopped the session.
    Spin::wait(300); // for a reconnect
    EXPECT_EQ(reports.connected, 1);
    EXPECT_FALSE(controller->reconnectPending());
}

// A server's first key is pinned while the disk cannot take known_hosts.json (full or read-only):
// the session runs, but its status says the key is trusted in this run only. Once the disk takes
// the file again the retry pins it, and the status says so.
TEST_F(SessionControllerTest, AHostKeyThatCouldNotBeSavedShowsAsNotPinnedUntilItIs)
{
    for (const SmallDisk::Fault &fault : SmallDisk::faults()) {
        SCOPED_TRACE(fault.name);
        const QString folder = m_local.filePath(QString::fromLatin1(fault.name));
        SmallDisk disk(folder);
        if (!disk.unavailableReason().isEmpty())
            GTEST_SKIP() << disk.unavailableReason().toStdString();
        const QString pins = folder + QStringLiteral("/known_hosts.json");
        m_knownHosts = std::make_shared<KnownHostsStore>(pins);
        ASSERT_TRUE(disk.breakWith(fault));

        Reports reports;
        auto controller = makeController(reports);
        open(*controller, reports);
        EXPECT_FALSE(controller->hostKeyPinned());
        EXPECT_EQ(reports.statuses.last(), TerminalSessionController::connectedStatus(false));
        EXPECT_EQ(reports.statuses.last(),
                  QStringLiteral("verbunden \u2013 Host-Key nicht gepinnt (nicht gespeichert)"));
        EXPECT_FALSE(QFile::exists(pins));

        ASSERT_TRUE(disk.mend());
        SaveFailures::instance()->retryNow();
        ASSERT_TRUE(Spin::until([&] { return controller->hostKeyPinned(); }));
        EXPECT_EQ(reports.statuses.last(), QStringLiteral("verbunden"));
        QFile file(pins);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_TRUE(file.readAll().contains(QStringLiteral("127.0.0.1:%1").arg(m_server.port()).toUtf8()));
        controller->disconnect();
        ASSERT_TRUE(Spin::until([&] { return reports.closed == 1; }));
        controller.reset();
        m_knownHosts.reset();
    }
}

TEST_F(SessionControllerTest, AStockBashReportsItsDirectoryAndTheDiffFindsTheRepository)
{
    const QString dir = m_server.makeRemoteDir();
    ASSERT_FALSE(dir.isEmpty());
    ASSERT_EQ(m_server
                  .run(QStringLiteral("cd '%1' && git init -q && echo eins > a.txt && git add a.txt && "
                                      "git -c user.name=t -c user.email=t@t commit -qm eins && echo zwei >> a.txt")
                           .arg(dir))
                  .exitCode,
              0);
    Reports reports;
    auto controller = makeController(reports);
    open(*controller, reports);
    ASSERT_TRUE(waitForPrompt(*controller));
    // The login shell's files set up nothing: the directory is known from the first prompt on.
    ASSERT_TRUE(Spin::until([&] { return controller->currentDirectory().has_value(); }));
    type(*controller, QStringLiteral("cd '%1'\r").arg(dir));
    ASSERT_TRUE(Spin::until([&] { return controller->currentDirectory() == dir; }))
        << controller->currentDirectory().value_or(QStringLiteral("(none)")).toStdString();
    const GitDiffResult diff =
        Spin::await(GitDiffService::fetch(controller->connection(), {*controller->currentDirectory()}));
    EXPECT_EQ(diff.kind, GitDiffResult::Kind::diff) << diff.message.toStdString();
    EXPECT_TRUE(diff.lines.contains(DiffHunkLine{DiffHunkLine::Kind::add, QStringLiteral("+zwei")}));
    controller->disconnect();
}

TEST_F(SessionControllerTest, LinesTypedWithoutEchoStayOutOfTheHistory)
{
    Reports reports;
    auto controller = makeController(reports);
    open(*controller, reports);
    ASSERT_TRUE(waitForPrompt(*controller));
    // The shell reads its login line after drawing the first prompt; typing starts once it ran,
    // which the directory it then reports shows.
    ASSERT_TRUE(Spin::until([&] { return controller->currentDirectory().has_value(); }));
    ASSERT_TRUE(waitForPrompt(*controller));
    // The prompt text is put together by the shell, so that it shows only once `read` runs.
    type(*controller, QStringLiteral("P=wort; read -rs -p \"Pass$P: \" pw; echo; echo \"len=${#pw}\"\r"));
    ASSERT_TRUE(waitForScreen(*controller, QStringLiteral("\nPasswort:")));
    // Typed by hand, one key at a time, then in one go like a paste.
    for (const QChar key : QStringLiteral("geheim123"))
        type(*controller, QString(key));
    Spin::wait(100); // a person's pause before Return
    type(*controller, QStringLiteral("\r"));
    ASSERT_TRUE(waitForScreen(*controller, QStringLiteral("len=9")));
    // A line typed before its prompt is drawn is dropped: the prompt is not its echo.
    ASSERT_TRUE(waitForPrompt(*controller));
    type(*controller, QStringLiteral("echo 'lies-'bereit; read -rs pw; echo \"len=${#pw}!\"\r"));
    ASSERT_TRUE(waitForScreen(*controller, QStringLiteral("\nlies-bereit")));
    type(*controller, QStringLiteral("s3cr3t\r"));
    ASSERT_TRUE(waitForScreen(*controller, QStringLiteral("len=6!")));
    ASSERT_TRUE(waitForPrompt(*controller));
    type(*controller, QStringLiteral("echo fertig\r"));
    ASSERT_TRUE(waitForScreen(*controller, QStringLiteral("\nfertig")));

    EXPECT_TRUE(Spin::until([&] { return reports.commands.size() == 3; }));
    EXPECT_EQ(reports.commands,
              (QStringList{QStringLiteral("P=wort; read -rs -p \"Pass$P: \" pw; echo; echo \"len=${#pw}\""),
                           QStringLiteral("echo 'lies-'bereit; read -rs pw; echo \"len=${#pw}!\""),
                           QStringLiteral("echo fertig")}));
    controller->disconnect();
}

// A second writer in the same terminal (a background loop, as another tmux pane or `tail -f`
// would be) prints the very letters of a secret typed without echo; and a line typed at a password
// prompt comes back in the output. Neither reaches the history; a line typed with its echo does.
TEST_F(SessionControllerTest, InterleavedOutputAndPasswordPromptsKeepSecretsOutOfTheHistory)
{
    Reports reports;
    auto controller = makeController(reports);
    open(*controller, reports);
    ASSERT_TRUE(waitForPrompt(*controller));
    // The shell reads its login line after drawing the first prompt; typing starts once it ran,
    // which the directory it then reports shows.
    ASSERT_TRUE(Spin::until([&] { return controller->currentDirectory().has_value(); }));
    ASSERT_TRUE(waitForPrompt(*controller));
    const QString loop = QStringLiteral("({ for i in $(seq 40); do echo \"tick s3cr3t\"; sleep 0.05; done; "
                                        "echo 'loop-'ende; } &); echo 'lies-'bereit; read -rs pw; echo \"len=${#pw}\"");
    type(*controller, loop + QLatin1Char('\r'));
    ASSERT_TRUE(waitForScreen(*controller, QStringLiteral("\nlies-bereit")));
    ASSERT_TRUE(waitForScreen(*controller, QStringLiteral("tick s3cr3t")));
    for (const QChar key : QStringLiteral("s3cr3t")) {
        type(*controller, QString(key));
        Spin::wait(80); // typed by hand, between the loop's lines
    }
    type(*controller, QStringLiteral("\r"));
    ASSERT_TRUE(waitForScreen(*controller, QStringLiteral("len=6")));
    ASSERT_TRUE(waitForScreen(*controller, QStringLiteral("loop-ende"), 20000));
    ASSERT_TRUE(waitForQuiet(*controller));

    // The shell shows what was typed at its password prompt right after the prompt.
    type(*controller, QStringLiteral("P=wort; read -rs -p \"Pass$P: \" pw; printf %s \"$pw\"; echo\r"));
    ASSERT_TRUE(waitForScreen(*controller, QStringLiteral("\nPasswort:")));
    type(*controller, QStringLiteral("geheim123\r"));
    ASSERT_TRUE(waitForScreen(*controller, QStringLiteral("Passwort: geheim123")));
    ASSERT_TRUE(waitForPrompt(*controller));
    for (const QChar key : QStringLiteral("echo fertig")) {
        type(*controller, QString(key));
        Spin::wait(20); // typed by hand: each key's echo comes back on its own
    }
    type(*controller, QStringLiteral("\r"));
    ASSERT_TRUE(waitForScreen(*controller, QStringLiteral("\nfertig")));

    EXPECT_TRUE(Spin::until([&] { return reports.commands.size() == 3; }));
    Spin::wait(200); // and no fourth
    EXPECT_EQ(reports.commands,
              (QStringList{loop, QStringLiteral("P=wort; read -rs -p \"Pass$P: \" pw; printf %s \"$pw\"; echo"),
                           QStringLiteral("echo fertig")}));
    controller->disconnect();
}

TEST_F(SessionControllerTest, ReconnectsWithBackoffAndReattachesTmux)
{
    const QString session = QStringLiteral("qvtest-%1").arg(QRandomGenerator::global()->generate() % 1000000);
    Reports reports;
    auto controller = makeController(reports);
    controller->setTiming({.backoffUnitMs = 50, .keepaliveIntervalMs = 45000});
    controller->startupCommand = tmuxLine(session);
    open(*controller, reports);
    ASSERT_TRUE(Spin::until(
        [&] { return m_server.run(QStringLiteral("tmux has-session -t ") + session).exitCode == 0; }, 10000));
    type(*controller, QStringLiteral("QV_MARK=alpha; echo bereit\r"));
    ASSERT_TRUE(waitForScreen(*controller, QStringLiteral("\nbereit")));

    // The server drops every session; the tmux server itself lives on.
    m_server.dropSessions();
    ASSERT_TRUE(Spin::until([&] { return reports.connected == 2; }, 20000))
        << reports.statuses.join(u'|').toStdString();
    EXPECT_TRUE(
        reports.statuses.contains(QStringLiteral("Verbindung verloren \u2013 Reconnect in 1s (Versuch 1)\u2026")))
        << reports.statuses.join(u'|').toStdString();
    EXPECT_EQ(controller->reconnectAttempts(), 0);
    EXPECT_EQ(reports.closed, 0);

    type(*controller, QStringLiteral("echo \"wieder-$QV_MARK\"\r"));
    EXPECT_TRUE(waitForScreen(*controller, QStringLiteral("wieder-alpha")));
    controller->disconnect();
    m_server.run(QStringLiteral("tmux kill-session -t ") + session);
}

TEST(SessionBackoffTest, DelaysAndTexts)
{
    const int expected[] = {1, 2, 4, 8, 16, 30, 30, 30};
    for (int n = 1; n <= 8; ++n)
        EXPECT_EQ(TerminalSessionController::reconnectDelaySeconds(n), expected[n - 1]) << "attempt " << n;
    EXPECT_EQ(TerminalSessionController::reconnectDelaySeconds(1000), 30);
    EXPECT_EQ(TerminalSessionController::reconnectStatus(16, 5),
              QStringLiteral("Verbindung verloren \u2013 Reconnect in 16s (Versuch 5)\u2026"));
}

// A session that never got through says why after its first attempt and waits for the user: no
// back-off, and no attempt when the network returns. Only when it failed while offline does the
// network's return try it again. The user's new attempt is one attempt.
TEST(SessionFailureTest, ANeverConnectedSessionShowsWhyAndWaitsForTheUser)
{
    // A port where nothing listens: every attempt fails at once.
    quint16 port = 0;
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        port = probe.serverPort();
    }
    const struct {
        const char *label;
        QString host;
        bool offline;
        QString reason;
    } cases[] = {
        {"refused port", QStringLiteral("127.0.0.1"), false,
         QStringLiteral("Verbindung zu 127.0.0.1:%1 abgelehnt.").arg(port)},
        {"unknown host", QStringLiteral("kein-server.invalid"), false,
         QStringLiteral("Der Host „kein-server.invalid“ wurde nicht gefunden.")},
        {"refused while offline", QStringLiteral("127.0.0.1"), true,
         QStringLiteral("Verbindung zu 127.0.0.1:%1 abgelehnt.").arg(port)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        QTemporaryDir local;
        Reports reports;
        TerminalSessionController controller(
            std::make_shared<KnownHostsStore>(local.filePath(QStringLiteral("known_hosts.json"))));
        reports.attach(controller);
        controller.setTiming({.backoffUnitMs = 10, .keepaliveIntervalMs = 45000});
        controller.setNetworkAvailable(!c.offline);
        const SSHCredentials credentials{c.host, port, QStringLiteral("nobody"), SSHAuthMethod::password({})};
        controller.connect(credentials);

        ASSERT_TRUE(Spin::until([&] { return controller.failure().has_value(); }, 10000))
            << reports.statuses.join(u'|').toStdString();
        const QStringList once{QStringLiteral("verbinde zu nobody@%1\u2026").arg(c.host), QStringLiteral("Fehler: ") + c.reason};
        EXPECT_EQ(reports.statuses, once);
        EXPECT_EQ(reports.errors, QStringList{c.reason});
        EXPECT_EQ(controller.failure(), (ConnectionFailure{ConnectionFailure::Kind::unreachable, c.reason}));
        EXPECT_FALSE(controller.reconnectPending());
        Spin::wait(300); // for a retry
        EXPECT_EQ(reports.statuses, once) << "no retry of its own";

        // The network comes back: only the session that failed while offline is tried again.
        controller.setNetworkAvailable(false);
        controller.setNetworkAvailable(true);
        if (c.offline) {
            ASSERT_TRUE(Spin::until([&] { return reports.errors.size() == 2; }, 10000));
            EXPECT_EQ(reports.statuses.mid(2), once);
            EXPECT_TRUE(controller.failure().has_value());
            Spin::wait(300); // for a retry
            EXPECT_EQ(reports.statuses.size(), 4) << "online now, it waits for the user";
        } else {
            Spin::wait(200); // for a knock
            EXPECT_EQ(reports.statuses, once) << "the network's return does not knock again";
        }

        // The user tries again: one attempt, which says why once more.
        const qsizetype before = reports.statuses.size();
        controller.connect(credentials);
        EXPECT_FALSE(controller.failure().has_value());
        ASSERT_TRUE(Spin::until([&] { return controller.failure().has_value(); }, 10000));
        Spin::wait(300); // no second attempt follows
        EXPECT_EQ(reports.statuses.mid(before), once);
        EXPECT_EQ(reports.connected, 0);
        EXPECT_EQ(reports.closed, 0);
        controller.disconnect();
    }
}

// A session that was connected keeps trying with back-off while its server is away; when the
// server comes back with another host key, the attempt ends red with both fingerprints and the way
// to reset the pin, and nothing knocks again: one connection in the server's log, not one per
// back-off step. After the pin is reset, the user's new attempt gets through. The same holds for the
// jump host of a session that goes through one: its changed key ends the attempt naming the hop.
TEST_F(SessionControllerTest, ADroppedSessionRetriesButAChangedHostKeyEndsItsTries)
{
    for (const bool throughJump : {false, true}) {
        SCOPED_TRACE(throughJump ? "through a jump host" : "direct");
        SshServer target;
        QV_START_PEER_OR_SKIP(target);
        // The server that goes away and comes back with another key: the target, or the hop.
        SshServer hop({.extraConfig = {QStringLiteral("LogLevel DEBUG1")}, .keepLog = true});
        SshServer direct({.extraConfig = {QStringLiteral("LogLevel DEBUG1")}, .keepLog = true});
        SshServer &server = throughJump ? hop : direct;
        QV_START_PEER_OR_SKIP(server);
        const SshServer &reached = throughJump ? target : server;
        const SSHCredentials credentials{reached.host(), reached.port(), SshServer::user(),
                                         SSHAuthMethod::password(SshServer::password())};
        std::optional<SSHConnection::ProxyJump> jump;
        if (throughJump)
            jump = SSHConnection::ProxyJump{
                {hop.host(), hop.port(), SshServer::user(), SSHAuthMethod::password(SshServer::password())},
                m_knownHosts};
        Reports reports;
        auto controller = makeController(reports);
        controller->setTiming({.backoffUnitMs = 50, .keepaliveIntervalMs = 45000});
        controller->connect(credentials, jump);
        ASSERT_TRUE(Spin::until([&] { return reports.connected == 1; }, 15000))
            << reports.statuses.join(u'|').toStdString();
        const QString oldPin = server.hostKeyFingerprint();

        // The session drops while offline, and the server is gone when the network returns.
        controller->setNetworkAvailable(false);
        server.dropSessions();
        ASSERT_TRUE(Spin::until(
            [&] { return reports.statuses.last() == QStringLiteral("offline \u2013 warte auf Netz\u2026"); }));
        server.stop();
        controller->setNetworkAvailable(true);
        const auto retries = [&] {
            QStringList texts;
            for (const QString &s : reports.statuses)
                if (s.startsWith(QStringLiteral("Verbindung verloren")))
                    texts << s;
            return texts;
        };
        ASSERT_TRUE(Spin::until([&] { return retries().size() >= 3; }, 10000))
            << reports.statuses.join(u'|').toStdString();
        EXPECT_EQ(retries().mid(0, 3), (QStringList{TerminalSessionController::reconnectStatus(1, 1),
                                                    TerminalSessionController::reconnectStatus(2, 2),
                                                    TerminalSessionController::reconnectStatus(4, 3)}));
        EXPECT_FALSE(controller->failure().has_value()) << "a session that was connected keeps trying";

        const auto logins = [&] { return server.log().count(QStringLiteral("remote software version libssh")); };
        const qsizetype before = logins();
        QString error;
        ASSERT_TRUE(server.restartWithNewHostKey(&error)) << error.toStdString();
        ASSERT_TRUE(Spin::until([&] { return controller->failure().has_value(); }, 15000))
            << reports.statuses.join(u'|').toStdString();
        const QString changed =
            QStringLiteral("\u26A0\uFE0F HOST-KEY VON 127.0.0.1:%1 HAT SICH GEÄNDERT — möglicher Angriff! "
                           "Gepinnt: %2, jetzt: %3. Falls der Server bewusst neu aufgesetzt wurde: "
                           "Profil \u2192 Host-Key zurücksetzen.")
                .arg(server.port())
                .arg(oldPin, server.hostKeyFingerprint());
        ConnectionFailure expected{ConnectionFailure::Kind::hostKeyChanged, changed};
        // The key that changed, and whether it is the hop's: the bar leads to that profile's pin.
        expected.keyHost = QStringLiteral("127.0.0.1:%1").arg(server.port());
        expected.jumpHost = throughJump;
        EXPECT_EQ(controller->failure(), expected);
        EXPECT_EQ(reports.statuses.last(), QStringLiteral("Fehler: ") + changed);
        EXPECT_EQ(reports.errors.last(), changed);
        EXPECT_FALSE(controller->reconnectPending());

        // Long enough for several back-off steps; the network's return does not knock either.
        const qsizetype shown = reports.statuses.size();
        Spin::wait(1500); // several back-off steps
        controller->setNetworkAvailable(false);
        controller->setNetworkAvailable(true);
        Spin::wait(300); // for a knock
        EXPECT_EQ(reports.statuses.size(), shown) << reports.statuses.mid(shown).join(u'|').toStdString();
        EXPECT_EQ(logins() - before, 1) << server.log().toStdString();
        EXPECT_EQ(m_knownHosts->pinnedFingerprint(server.host(), server.port()), oldPin);

        m_knownHosts->forget(server.host(), server.port());
        controller->connect(credentials, jump);
        ASSERT_TRUE(Spin::until([&] { return reports.connected == 2; }, 15000))
            << reports.statuses.join(u'|').toStdString();
        EXPECT_FALSE(controller->failure().has_value());
        controller->disconnect();
    }
}

TEST_F(SessionControllerTest, ClaudePromptBecomesOneApprovalAndTheAnswerReachesTheScript)
{
    const QString dir = m_server.makeRemoteDir();
    ASSERT_FALSE(dir.isEmpty());
    ASSERT_EQ(m_server.run(QStringLiteral("cat > '%1/prompt'").arg(dir), QByteArray(claudePrompt)).exitCode, 0);
    // Prints the prompt in pieces, waits for one key and shows it in hex; then pushes the prompt
    // out of the parser's window.
    const auto script = [&dir](const QString &label) {
        return QStringLiteral("head -c 300 '%1/prompt'; sleep 0.2; tail -c +301 '%1/prompt'; IFS= read -rsn1 k; "
                              "printf '%2=%s\\n' \"$(printf %s \"$k\" | od -An -tx1 | tr -d ' ')\"; "
                              "seq 1 1200 | tr '\\n' ' '; echo; echo %2-en\"\"de\r")
            .arg(dir, label);
    };

    Reports reports;
    auto controller = makeController(reports);
    open(*controller, reports);

    const struct {
        QString answer;
        const char *label;
        const char *shown;
    } rounds[] = {{TerminalSessionController::allowOnce, "r1", "r1=31"},
                  {TerminalSessionController::allowAlways, "r2", "r2=32"},
                  {TerminalSessionController::deny, "r3", "r3=1b"}};
    int round = 0;
    for (const auto &r : rounds) {
        SCOPED_TRACE(r.label);
        ++round;
        type(*controller, script(QString::fromLatin1(r.label)));
        ASSERT_TRUE(Spin::until([&] { return controller->awaitingApproval(); }));
        Spin::wait(300); // the rest of the prompt's chunks arrive and change nothing
        EXPECT_EQ(reports.approvalsShown, round);
        ASSERT_TRUE(controller->approval().has_value());
        EXPECT_EQ(controller->approval()->action, ClaudeApproval::Action::bash);
        EXPECT_EQ(controller->approval()->question, QStringLiteral("Do you want to proceed?"));
        EXPECT_TRUE(controller->approvalAllowAlways());
        EXPECT_EQ(controller->recentPaths(), (QStringList{QStringLiteral("src/main.c"), QStringLiteral("src/app.py")}));
        controller->sendApproval(r.answer, controller->approvalId());
        EXPECT_FALSE(controller->awaitingApproval());
        ASSERT_TRUE(waitForScreen(*controller, QString::fromLatin1(r.shown)));
        ASSERT_TRUE(waitForScreen(*controller, QString::fromLatin1(r.label) + QStringLiteral("-ende")));
        // The answered prompt, still in the transcript, does not come back.
        EXPECT_EQ(reports.approvalsShown, round);
        EXPECT_FALSE(controller->awaitingApproval());
    }
    EXPECT_EQ(reports.claudeDetected, 1);
    EXPECT_TRUE(controller->claudeDetected());

    // An answer to a prompt that is gone, or to an earlier one, types nothing (the shell or the
    // waiting script would show it) and clears nothing: the prompt waiting now keeps its card.
    const int changes = reports.approvalChanges;
    const quint64 answered = controller->approvalId();
    ASSERT_TRUE(waitForPrompt(*controller));
    controller->sendApproval(TerminalSessionController::allowOnce, answered);
    EXPECT_EQ(reports.approvalChanges, changes);
    // A line typed next is the first thing the shell gets: a key of the answer would have come
    // before it, into the line or as a line of its own.
    type(*controller, QStringLiteral("echo danach-$((6*7))\r"));
    ASSERT_TRUE(waitForScreen(*controller, QStringLiteral("danach-42")));
    const QString screen = screenText(*controller->terminal());
    EXPECT_TRUE(screen.contains(QStringLiteral("$ echo danach-$((6*7))\ndanach-42"))) << screen.toStdString();
    EXPECT_FALSE(screen.contains(QStringLiteral("not found"))) << screen.toStdString();

    type(*controller, script(QStringLiteral("late")));
    ASSERT_TRUE(Spin::until([&] { return controller->awaitingApproval(); }));
    // The prompt's last row, drawn whole.
    ASSERT_TRUE(Spin::until([&] { return controller->transcript().endsWith(QStringLiteral("\u256F\r\n")); }));
    const int waiting = reports.approvalChanges;
    controller->sendApproval(TerminalSessionController::allowOnce, answered);
    EXPECT_TRUE(controller->awaitingApproval());
    EXPECT_TRUE(controller->approval().has_value());
    EXPECT_EQ(reports.approvalChanges, waiting);
    // A key of that answer would reach the script's read before this one, which it shows.
    type(*controller, QStringLiteral("\x1b")); // answered in the terminal itself
    ASSERT_TRUE(waitForScreen(*controller, QStringLiteral("late-ende")));
    EXPECT_TRUE(waitForScreen(*controller, QStringLiteral("late=1b")));
    controller->disconnect();
}

TEST_F(SessionControllerTest, ClaudeBusyHintLeavingCallsIdleOnce)
{
    Reports reports;
    auto controller = makeController(reports);
    open(*controller, reports);
    type(*controller, QStringLiteral("printf '\\342\\234\\273 Working\\342\\200\\246 (esc to interrupt)\\n'\r"));
    ASSERT_TRUE(Spin::until([&] { return controller->claudeBusy(); }));
    EXPECT_EQ(reports.claudeDetected, 1);
    type(*controller, QStringLiteral("seq 1 200 | tr '\\n' ' '; echo\r"));
    ASSERT_TRUE(Spin::until([&] { return reports.idle == 1; }));
    type(*controller, QStringLiteral("echo '(esc to interrupt)'\r"));
    ASSERT_TRUE(Spin::until([&] { return controller->claudeBusy(); }));
    EXPECT_EQ(reports.idle, 1);
    controller->disconnect();
}

TEST_F(SessionControllerTest, DroppedFilesAndPastedImagesAreUploadedAndTypedQuoted)
{
    auto desktop = std::make_shared<TestDesktop>();
    TerminalSessionController::setDesktop(desktop);
    Reports reports;
    auto controller = makeController(reports);

    // Without a connection the paste is taken and reported.
    desktop->images = {QByteArray(1023, 'p')};
    EXPECT_TRUE(controller->pasteBridge()->handlePasteFromClipboard());
    EXPECT_EQ(reports.statuses.last(), QStringLiteral("Bild im Clipboard, aber keine Verbindung."));

    open(*controller, reports);
    const QString home = SshServer::userHome();
    m_server.run(QStringLiteral("rm -rf ~/.quorvane/pastes"));

    // A text-only clipboard keeps the normal paste.
    desktop->images.clear();
    EXPECT_FALSE(controller->pasteBridge()->handlePasteFromClipboard());

    const QString folder = m_local.filePath(QStringLiteral("ordner"));
    QDir().mkpath(folder);
    const QString odd = m_local.filePath(QStringLiteral("a b'c.txt"));
    QFile file(odd);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(2048, 'x'));
    file.close();
    EXPECT_FALSE(controller->pasteBridge()->handleDroppedFiles({QUrl::fromLocalFile(folder)}));

    type(*controller, QStringLiteral(": "));
    EXPECT_TRUE(controller->pasteBridge()->handleDroppedFiles({QUrl::fromLocalFile(folder), QUrl::fromLocalFile(odd)}));
    ASSERT_TRUE(Spin::until([&] { return reports.statuses.last() == QStringLiteral("hochgeladen: a b'c.txt"); }))
        << reports.statuses.join(u'|').toStdString();
    EXPECT_TRUE(reports.statuses.contains(QStringLiteral("lade a b'c.txt hoch (2 KB)\u2026")));
    const QString typed = QStringLiteral("'%1/.quorvane/pastes/a b'\\''c.txt' ").arg(home);
    ASSERT_TRUE(waitForScreen(*controller, typed.trimmed()));
    EXPECT_EQ(m_server.run(QStringLiteral("wc -c < ~/.quorvane/pastes/\"a b'c.txt\"")).out.trimmed(), "2048");

    // Two images pasted at once get distinct names; a plain path is typed as it is.
    desktop->images = {QByteArray(1023, 'a'), QByteArray(3000, 'b')};
    EXPECT_TRUE(controller->pasteBridge()->handlePasteFromClipboard());
    ASSERT_TRUE(Spin::until([&] {
        return reports.statuses.last().startsWith(QStringLiteral("Screenshot eingefügt: paste-")) &&
               reports.statuses.last().endsWith(QStringLiteral("-2.png"));
    })) << reports.statuses.join(u'|').toStdString();
    EXPECT_TRUE(reports.statuses.contains(QStringLiteral("lade Screenshot hoch (0 KB)\u2026")));
    EXPECT_TRUE(reports.statuses.contains(QStringLiteral("lade Screenshot hoch (2 KB)\u2026")));
    EXPECT_EQ(controller->pasteBridge()->counter(), 2);
    EXPECT_EQ(controller->pasteBridge()->resolvedPasteDir(), home + QStringLiteral("/.quorvane/pastes"));
    const QStringList names =
        QString::fromUtf8(m_server.run(QStringLiteral("ls ~/.quorvane/pastes")).out).split(u'\n', Qt::SkipEmptyParts);
    EXPECT_EQ(names.size(), 3);
    type(*controller, QStringLiteral("\r"));
    controller->disconnect();
    m_server.run(QStringLiteral("rm -rf ~/.quorvane/pastes"));
    TerminalSessionController::setDesktop(nullptr);
}

struct TypedPathCase {
    QString path;
    QByteArray typed;
};

class TypedPathTest : public testing::TestWithParam<TypedPathCase> {};

TEST_P(TypedPathTest, QuotesWhenNeeded)
{
    EXPECT_EQ(PasteBridge::typedPath(GetParam().path), GetParam().typed);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, TypedPathTest,
    testing::Values(TypedPathCase{"/home/dev/.quorvane/pastes/paste-1700000000-1.png",
                                  "/home/dev/.quorvane/pastes/paste-1700000000-1.png "},
                    TypedPathCase{"./.quorvane/pastes/a@b%c+d=e:f,g_h-i", "./.quorvane/pastes/a@b%c+d=e:f,g_h-i "},
                    TypedPathCase{"/p/a b.txt", "'/p/a b.txt' "}, TypedPathCase{"/p/it's", "'/p/it'\\''s' "},
                    TypedPathCase{"/p/$(rm -rf ~)", "'/p/$(rm -rf ~)' "},
                    TypedPathCase{QString::fromUtf8("/p/Bühne.png"), "'/p/B\xc3\xbchne.png' "}));

TEST_F(SessionControllerTest, AStalePromptLeavesNoCardAndTypesNothing)
{
    const QString dir = m_server.makeRemoteDir();
    ASSERT_FALSE(dir.isEmpty());
    ASSERT_EQ(m_server.run(QStringLiteral("cat > '%1/prompt'").arg(dir), QByteArray(claudePrompt)).exitCode, 0);
    // One process prints the prompt and then waits, so Strg+C ends it wherever it is; a shell
    // list of cat and read could still be between the two and let read take the next key.
    const QString showPrompt =
        QStringLiteral("clear; awk '{ print } END { fflush(); getline k < \"/dev/stdin\" }' '%1/prompt'\r").arg(dir);
    Reports reports;
    auto controller = makeController(reports);
    controller->setTiming({.backoffUnitMs = 50, .keepaliveIntervalMs = 45000});
    open(*controller, reports);
    ASSERT_TRUE(waitForPrompt(*controller));

    // Strg+C ends the script: the shell's prompt comes back below the options.
    type(*controller, showPrompt);
    ASSERT_TRUE(Spin::until([&] { return controller->awaitingApproval(); }));
    const quint64 interrupted = controller->approvalId();
    type(*controller, QStringLiteral("\x03"));
    ASSERT_TRUE(Spin::until([&] { return !controller->awaitingApproval(); }));
    EXPECT_FALSE(controller->approval().has_value());
    // A program that dies of Strg+C may still take what is typed before it is gone: type once the
    // shell is back.
    ASSERT_TRUE(waitForPrompt(*controller));
    controller->sendApproval(TerminalSessionController::deny, interrupted);
    type(*controller, QStringLiteral("echo hallo\r"));
    EXPECT_TRUE(waitForScreen(*controller, QStringLiteral("\nhallo")));
    EXPECT_FALSE(screenText(*controller->terminal()).contains(QStringLiteral("not found"))); // no "cho hallo"

    // The connection drops while the prompt waits; the fresh login shell asks nothing.
    type(*controller, showPrompt);
    ASSERT_TRUE(Spin::until([&] { return controller->awaitingApproval(); }));
    const quint64 dropped = controller->approvalId();
    m_server.dropSessions();
    ASSERT_TRUE(Spin::until([&] { return reports.connected == 2; }, 20000))
        << reports.statuses.join(u'|').toStdString();
    EXPECT_FALSE(controller->awaitingApproval());
    EXPECT_FALSE(controller->approval().has_value());
    ASSERT_TRUE(waitForPrompt(*controller));
    controller->sendApproval(TerminalSessionController::deny, dropped);
    type(*controller, QStringLiteral("echo wieder\r"));
    EXPECT_TRUE(waitForScreen(*controller, QStringLiteral("\nwieder")));
    EXPECT_FALSE(controller->awaitingApproval());
    controller->disconnect();
}

// A session without a connection, fed output as if it came from the server.
class SessionPromptTest : public testing::Test {
protected:
    SessionPromptTest() { reports.attach(controller); }

    Reports reports;
    TerminalSessionController controller{std::make_shared<KnownHostsStore>(QDir::temp().filePath("qv-kh.json"))};
};

TEST_F(SessionPromptTest, OutputAfterTheOptionsEndsThePrompt)
{
    controller.receiveOutput(QByteArray(claudePrompt));
    ASSERT_TRUE(controller.awaitingApproval());
    const int changes = reports.approvalChanges;
    controller.receiveOutput("^C\r\nuser@host:~$ ");
    EXPECT_FALSE(controller.awaitingApproval());
    EXPECT_FALSE(controller.approval().has_value());
    EXPECT_EQ(reports.approvalChanges, changes + 1);
    // Typing at the shell brings nothing back.
    controller.receiveOutput("ls\r\n");
    EXPECT_FALSE(controller.awaitingApproval());
    EXPECT_EQ(reports.approvalsShown, 1);
}

// The network cuts reads anywhere, also inside a character: the transcript and the archive read
// such a character whole with the next read, as the screen does.
TEST_F(SessionPromptTest, ACharacterCutByAReadReachesTranscriptAndArchiveWhole)
{
    controller.archiveLabel = QStringLiteral("cut-reads");
    QByteArray text;
    for (int line = 0; line < 40; ++line)
        text += "\xe8\xa1\x8c " + QByteArray::number(line) + ": \xe4\xb8\xad\xe6\x96\x87\xf0\x9f\x98\x80\xc3\xa4\n";
    QRandomGenerator random(9);
    for (qsizetype at = 0; at < text.size();) {
        const qsizetype size = std::min<qsizetype>(random.bounded(1, 9), text.size() - at);
        controller.receiveOutput(text.sliced(at, size));
        at += size;
    }
    EXPECT_EQ(controller.transcript(), QString::fromUtf8(text));
    controller.disconnect();
    QFile archive(controller.archiveFilePath());
    ASSERT_TRUE(archive.open(QIODevice::ReadOnly));
    EXPECT_EQ(archive.readAll(), text);
}

// Claude Code colours its frame and the shell sets the title: a read may end inside any of those
// sequences, and the prompt is the same whichever.
TEST_F(SessionPromptTest, AColouredPromptCutAnywhereIsTheSamePrompt)
{
    QByteArray coloured = "\x1b]0;user@host: ~/app\x07" + QByteArray(claudePrompt);
    coloured.replace("\u256D", "\x1b[2m\u256D").replace("\u256E", "\u256E\x1b[0m");
    coloured.replace("\u2570", "\x1b[2m\u2570").replace("\u256F", "\u256F\x1b[0m");
    coloured.replace("\u2502", "\x1b[2m\u2502\x1b[0m").replace("\u276F", "\x1b[38;5;174m\u276F\x1b[39m");
    coloured.replace("Bash command", "\x1b[1mBash command\x1b[22m");
    controller.archiveLabel = QStringLiteral("coloured-prompt");
    controller.receiveOutput(coloured);
    ASSERT_TRUE(controller.approval().has_value());
    const ClaudeApproval whole = *controller.approval();
    EXPECT_EQ(whole.preview.size(), 2);
    const QString transcript = controller.transcript();
    for (qsizetype at = 1; at < coloured.size(); ++at) {
        TerminalSessionController cut{std::make_shared<KnownHostsStore>(QDir::temp().filePath("qv-kh.json"))};
        cut.receiveOutput(coloured.first(at));
        cut.receiveOutput(coloured.sliced(at));
        ASSERT_TRUE(cut.awaitingApproval()) << "cut at " << at;
        ASSERT_EQ(cut.approval(), whole) << "cut at " << at;
        ASSERT_EQ(cut.transcript(), transcript) << "cut at " << at;
    }
}

// The last output of a quiet session reaches the archive on its own, shortly after it came, for
// the archive browser and for a program that is killed.
TEST_F(SessionPromptTest, QuietOutputReachesTheArchiveShortlyAfter)
{
    controller.archiveLabel = QStringLiteral("quiet");
    controller.receiveOutput("$ uptime\r\n 12:00 up 3 days\r\n$ ");
    const QString path = controller.archiveFilePath();
    const auto archived = [&] {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    EXPECT_TRUE(archived().isEmpty()) << "a batch waits at first";
    QElapsedTimer waited;
    waited.start();
    ASSERT_TRUE(Spin::until([&] { return archived() == "$ uptime\r\n 12:00 up 3 days\r\n$ "; }, 5000));
    EXPECT_GE(waited.elapsed(), TerminalSessionController::archiveFlushDelayMs - 200);
}

TEST_F(SessionPromptTest, APromptCompletedByALaterReadKeepsItsId)
{
    const QByteArray prompt(claudePrompt);
    const qsizetype cut = prompt.indexOf("1. Yes") + prompt.mid(prompt.indexOf("1. Yes")).indexOf('\n') + 1;
    controller.receiveOutput(prompt.left(cut));
    ASSERT_TRUE(controller.awaitingApproval());
    EXPECT_FALSE(controller.approvalAllowAlways());
    const quint64 id = controller.approvalId();
    controller.receiveOutput(prompt.mid(cut));
    EXPECT_TRUE(controller.approvalAllowAlways());
    EXPECT_EQ(controller.approvalId(), id);
    EXPECT_EQ(reports.approvalsShown, 1);
}

TEST_F(SessionPromptTest, OnlyOutputAfterTheAnswerCanHoldTheNextPrompt)
{
    controller.receiveOutput(QByteArray(claudePrompt));
    ASSERT_TRUE(controller.awaitingApproval());
    controller.sendApproval(TerminalSessionController::allowOnce, controller.approvalId());
    // Claude Code erases the box; the escape sequences go, its text stays in the transcript.
    controller.receiveOutput("\x1b[2K\x1b[1A\x1b[2K\r\u23FA Done.\r\n");
    EXPECT_FALSE(controller.awaitingApproval());
    EXPECT_EQ(reports.approvalsShown, 1);

    // A next prompt without a question of its own and without the allow-always option: the
    // answered one's question, preview and "don't ask again" must not stand in for them.
    controller.receiveOutput("\u276F 1. Yes\r\n  2. No (esc)\r\n");
    ASSERT_TRUE(controller.awaitingApproval());
    ASSERT_TRUE(controller.approval().has_value());
    EXPECT_EQ(controller.approval()->question, QStringLiteral("Claude möchte fortfahren."));
    EXPECT_TRUE(controller.approval()->preview.isEmpty());
    EXPECT_FALSE(controller.approvalAllowAlways());
    EXPECT_EQ(reports.approvalsShown, 2);
}

TEST_F(SessionPromptTest, AllowAlwaysComesOnlyFromTheOptionsOfThePromptShown)
{
    controller.receiveOutput(QByteArray(claudePrompt));
    ASSERT_TRUE(controller.awaitingApproval());
    EXPECT_TRUE(controller.approvalAllowAlways());
    const quint64 abandoned = controller.approvalId();

    // Left without an answer, the three options stay above; the next prompt has two, and its
    // "2" is "No".
    controller.receiveOutput("\r\n\u23FA Bash(ls)\r\n Bash command\r\n   ls\r\n Do you want to proceed?\r\n"
                             " \u276F 1. Yes\r\n   2. No, and tell Claude what to do differently (esc)\r\n");
    ASSERT_TRUE(controller.awaitingApproval());
    EXPECT_NE(controller.approvalId(), abandoned);
    EXPECT_FALSE(controller.approvalAllowAlways());
    ASSERT_TRUE(controller.approval().has_value());
    EXPECT_FALSE(controller.approval()->allowAlways);
    EXPECT_EQ(controller.approval()->preview.size(), 1);
}

TEST(PasteBridgeNamesTest, ImageAndDropNames)
{
    EXPECT_EQ(PasteBridge::pastedImageName(1700000000, 2), QStringLiteral("paste-1700000000-2.png"));
    EXPECT_EQ(PasteBridge::droppedFileName(QStringLiteral("/tmp/x/a b.txt")), QStringLiteral("a b.txt"));
    EXPECT_EQ(PasteBridge::droppedFileName(QStringLiteral("/tmp/x/evil\nrm -rf ~\x1b[0m")),
              QStringLiteral("evil_rm -rf ~_[0m"));
}

TEST(LocalSessionTest, ShellChoiceAndLoginName)
{
    const QByteArray saved = qgetenv("SHELL");
    qunsetenv("SHELL");
    EXPECT_EQ(LocalSession::shellPath(),
              QFile::exists(QStringLiteral("/bin/zsh")) ? QStringLiteral("/bin/zsh") : QStringLiteral("/bin/bash"));
    qputenv("SHELL", "/bin/sh");
    EXPECT_EQ(LocalSession::shellPath(), QStringLiteral("/bin/sh"));
    qputenv("SHELL", "/nonexistent/shell");
    EXPECT_EQ(LocalSession::shellPath(), QStringLiteral("/bin/bash"));
    EXPECT_EQ(LocalSession::processName(QStringLiteral("/bin/zsh")), QStringLiteral("-zsh"));
    qputenv("SHELL", saved);
}

TEST(LocalSessionTest, RunsEchoAndExits)
{
    const QByteArray saved = qgetenv("SHELL");
    qputenv("SHELL", "/bin/bash");
    LocalSession session;
    qputenv("SHELL", saved);
    EXPECT_EQ(session.title(), QStringLiteral("Lokales Terminal"));
    ASSERT_TRUE(session.startError().isEmpty()) << session.startError().toStdString();
    ASSERT_TRUE(session.process()->isRunning());
    // The shell starts in the home folder, not in the folder the program was started from.
    ASSERT_NE(QDir::currentPath(), QDir::homePath());
    session.terminal()->sendText(QStringLiteral("echo \"hallo-$((6*7)) $0 $PWD\"\r"));
    EXPECT_TRUE(Spin::until([&] {
        return screenText(*session.terminal()).contains(QStringLiteral("hallo-42 -bash ") + QDir::homePath());
    })) << screenText(*session.terminal()).toStdString();
    session.terminal()->sendText(QStringLiteral("exit\r"));
    EXPECT_TRUE(Spin::until([&] { return !session.process()->isRunning(); }));
    EXPECT_TRUE(screenText(*session.terminal()).contains(QStringLiteral("hallo-42")));
}

} // namespace
