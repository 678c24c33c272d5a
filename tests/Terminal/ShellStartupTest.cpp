#include "Terminal/ShellStartup.h"

#include "SSH/KnownHostsStore.h"
#include "SSH/RemoteCommand.h"
#include "SSH/SSHConnection.h"
#include "SSH/SSHKeyManager.h"
#include "Terminal/Engine/TerminalEmulator.h"
#include "Terminal/TerminalSessionController.h"

#include "fixtures/Spin.h"
#include "fixtures/SshServer.h"
#include "fixtures/StartPeer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

const QString suffix = QStringLiteral("Ab3dE6gH9k");

QByteArray probeLine(const QByteArray &middle)
{
    return "quorvane-probe:" + suffix.toLatin1() + ':' + middle + ":end";
}

// What the filter shows of a stream fed in two pieces cut at every position, and whole.
QList<QByteArray> shownForEveryCut(const QByteArray &line, const QByteArray &stream)
{
    QList<QByteArray> shown;
    for (qsizetype cut = 0; cut <= stream.size(); ++cut) {
        ShellStartup::OutputFilter filter(line, ShellStartup::marker(suffix));
        QByteArray out = filter.feed(QByteArrayView(stream).first(cut));
        out += filter.feed(QByteArrayView(stream).sliced(cut));
        out += filter.finish();
        shown << out;
    }
    return shown;
}

} // namespace

TEST(ShellStartupTest, OnlyTheExactProbeAnswerOfAPosixShellCounts)
{
    struct Case {
        const char *name;
        QByteArray output;
        std::optional<QString> shell;
        QString tempFolder;
    };
    const QList<Case> cases = {
        {"plain", probeLine("/bin/bash:") + '\n', QStringLiteral("/bin/bash"), QStringLiteral("/tmp")},
        {"TMPDIR", probeLine("/bin/dash:/tmp/user/1000/") + "\r\n", QStringLiteral("/bin/dash"),
         QStringLiteral("/tmp/user/1000")},
        {"after start-up noise", "Willkommen\n" + probeLine("/usr/bin/zsh:/var/tmp"), QStringLiteral("/usr/bin/zsh"),
         QStringLiteral("/var/tmp")},
        {"TMPDIR with a blank", probeLine("/bin/sh:/tmp/a b"), QStringLiteral("/bin/sh"), QStringLiteral("/tmp")},
        {"TMPDIR with a quote", probeLine("/bin/sh:/tmp/'x"), QStringLiteral("/bin/sh"), QStringLiteral("/tmp")},
        {"TMPDIR climbing out", probeLine("/bin/sh:/tmp/../home/u"), QStringLiteral("/bin/sh"), QStringLiteral("/tmp")},
        {"TMPDIR relative", probeLine("/bin/sh:tmp"), QStringLiteral("/bin/sh"), QStringLiteral("/tmp")},
        {"TMPDIR the root", probeLine("/bin/sh:/"), QStringLiteral("/bin/sh"), QStringLiteral("/tmp")},
        {"another suffix", "quorvane-probe:XXXXXXXXXX:/bin/bash::end", std::nullopt, {}},
        {"forced command", "Willkommen im Menü\n1) Backup\n", std::nullopt, {}},
        {"the command echoed back", "echo \"quorvane-probe:" + suffix.toLatin1() + ":$SHELL:${TMPDIR-}:end\"",
         std::nullopt, {}},
        {"csh error", "Missing }.\n", std::nullopt, {}},
        {"no shell path", probeLine(":/tmp"), std::nullopt, {}},
        {"empty", "", std::nullopt, {}},
    };
    for (const Case &c : cases) {
        const std::optional<ShellStartup::Probe> probe = ShellStartup::parseProbe(c.output, suffix);
        ASSERT_EQ(probe.has_value(), c.shell.has_value()) << c.name;
        if (probe) {
            EXPECT_EQ(probe->shell, *c.shell) << c.name;
            EXPECT_EQ(probe->tempFolder, c.tempFolder) << c.name;
        }
    }

    for (const char *shell : {"/bin/sh", "/bin/bash", "/usr/bin/dash", "/bin/zsh", "/bin/mksh", "/bin/ksh93",
                              "/bin/busybox", "/usr/bin/yash"})
        EXPECT_TRUE(ShellStartup::isPosixShell(QString::fromLatin1(shell))) << shell;
    for (const char *shell : {"/usr/bin/fish", "/bin/tcsh", "/bin/csh", "/bin/rbash", "/usr/sbin/nologin", "/bin/false",
                              "/usr/bin/nu", "/usr/bin/git-shell", "/usr/bin/bashful", ""})
        EXPECT_FALSE(ShellStartup::isPosixShell(QString::fromLatin1(shell))) << shell;
}

TEST(ShellStartupTest, TheEchoesOfTheLineAndTheMarkerDisappearWhereverTheOutputIsCut)
{
    const QString folder = ShellStartup::folder(QStringLiteral("/tmp"), suffix);
    const QByteArray line = ShellStartup::typedLine(folder);
    const QByteArray echo = line.chopped(1);
    const QByteArray marker = ShellStartup::marker(suffix);
    const QByteArray other =
        ShellStartup::typedLine(ShellStartup::folder(QStringLiteral("/tmp"), QStringLiteral("Zz3dE6gH9k"))).chopped(1);
    struct Case {
        const char *name;
        QByteArray stream;
        QByteArray shown;
    };
    // bash: the terminal's echo before the first prompt, readline's copy after it; dash: the
    // terminal's echo only. The file's "\r\e[K" after the marker clears the first prompt.
    const QList<Case> cases = {
        {"bash",
         "Last login: today\r\n" + echo + "\r\n\x1b[?2004hu@h:~$ " + echo + "\r\n\x1b[?2004l\r" + marker +
             "\r\x1b[K\x1b[?2004hu@h:~$ ",
         "Last login: today\r\n\x1b[?2004hu@h:~$ \x1b[?2004l\r\r\x1b[K\x1b[?2004hu@h:~$ "},
        {"dash", echo + "\r\n$ " + marker + "\r\x1b[K$ ", "$ \r\x1b[K$ "},
        // A prompt over two rows (a PROMPT_COMMAND that prints, a PS1 with a line feed): once the
        // same prompt is drawn again, the rows of the first one above the cleared row go too. A
        // different one leaves them.
        {"two rows", "[rc=0]\r\nu@h:~$ " + echo + "\r\n" + marker + "\r\x1b[K\x1b]7;file://h/\x1b\\[rc=0]\r\nu@h:~$ ",
         "[rc=0]\r\nu@h:~$ \x1b[1A\r\x1b[J\r\x1b[K\x1b]7;file://h/\x1b\\[rc=0]\r\nu@h:~$ "},
        {"two rows, another prompt", "[rc=0]\r\nu@h:~$ " + echo + "\r\n" + marker + "\r\x1b[K[rc=1]\r\nu@h:~$ ",
         "[rc=0]\r\nu@h:~$ \r\x1b[K[rc=1]\r\nu@h:~$ "},
        {"dash, prompt first", "$ " + echo + "\r\n" + marker + "\r\x1b[K$ ", "$ \r\x1b[K$ "},
        {"no line break after the echo", echo + marker + "x", "x"},
        {"bare line feed", echo + "\n$ " + marker, "$ "},
        // Output after the marker is the user's: an equal line there stays.
        {"after the marker", marker + echo + "\r\n", echo + "\r\n"},
        {"never finished", "$ " + echo.first(10), "$ " + echo.first(10)},
        {"unrelated", "hello \x1b]7;file://h/tmp\x1b\\ world\r\n", "hello \x1b]7;file://h/tmp\x1b\\ world\r\n"},
        // A prompt that leaves less room than the line: the terminal wraps the tty's echo by
        // itself; readline writes a blank at the margin and takes it back, also right after one of
        // the line's own blanks; zsh erases the new row and draws its first character twice, with
        // bracketed paste switched around the line (which must reach the terminal).
        {"bash, wrapped",
         echo + "\r\n\x1b[?2004hu@h:~$ " + echo.first(17) + " \r" + echo.sliced(17) + "\r\n\x1b[?2004l\r" + marker +
             "\r\x1b[K\x1b[?2004hu@h:~$ ",
         "\x1b[?2004hu@h:~$ \x1b[?2004l\r\r\x1b[K\x1b[?2004hu@h:~$ "},
        {"bash, wrapped at its blank", "u@h:~$ " + echo.first(3) + " \r" + echo.sliced(3) + "\r\n" + marker, "u@h:~$ "},
        {"bash, wrapped twice",
         "u@h:~$ " + echo.first(5) + " \r" + echo.sliced(5, 20) + " \r" + echo.sliced(25) + "\r\n" + marker, "u@h:~$ "},
        {"zsh, wrapped",
         "u@h ~ % \x1b[K\x1b[?1h\x1b=\x1b[?2004h \b" + echo.first(17) + " \r\x1b[K" + echo.sliced(17, 1) + "\r" +
             echo.sliced(17) + "\x1b[?1l\x1b>\x1b[?2004l\r\r\n" + marker + "\r\x1b[Ku@h ~ % ",
         "u@h ~ % \x1b[K\x1b[?1h\x1b=\x1b[?2004h \b\x1b[?1l\x1b>\x1b[?2004l\r\x1b[Ku@h ~ % "},
        // Another line drawn the same way is the user's to see.
        {"another line, wrapped", "$ " + other.first(17) + " \r" + other.sliced(17) + "\r\n" + marker,
         "$ " + other.first(17) + " \r" + other.sliced(17) + "\r\n"},
    };
    for (const Case &c : cases) {
        const QList<QByteArray> shown = shownForEveryCut(line, c.stream);
        for (qsizetype cut = 0; cut < shown.size(); ++cut)
            ASSERT_EQ(shown[cut], c.shown) << c.name << " cut at " << cut;
    }

    // Once the marker passed and the prompt is drawn again, everything passes unchanged.
    ShellStartup::OutputFilter filter(line, marker);
    EXPECT_EQ(filter.feed("$ " + marker), QByteArray("$ "));
    EXPECT_TRUE(filter.waitsForPrompt());
    EXPECT_EQ(filter.feed("\r\x1b[K"), QByteArray());
    EXPECT_EQ(filter.feed("$ "), QByteArray("\r\x1b[K$ "));
    EXPECT_FALSE(filter.active());
    EXPECT_EQ(filter.feed(echo + "\r\n"), echo + "\r\n");
}

TEST(ShellStartupTest, EveryPosixShellParsesTheFileAndItRemovesItsFolderFirst)
{
    // dash (and bash as sh) read the whole file: a syntax error anywhere stops it before its first
    // command. Each shell sources it non-interactively with exports that fail in the middle.
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    for (const QString &shell : {QStringLiteral("/bin/dash"), QStringLiteral("/bin/bash"), QStringLiteral("/bin/sh")}) {
        if (!QFile::exists(shell))
            continue;
        const QString folder = ShellStartup::folder(tmp.path(), suffix);
        ASSERT_TRUE(QDir().mkpath(folder));
        QFile file(folder + QStringLiteral("/env"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(ShellStartup::script(folder, suffix,
                                        "export QV_ONE='1'\nreadonly QV_RO=x\nexport QV_RO='2'\nexport QV_THREE='3'\n"));
        file.close();
        QProcess process;
        process.start(shell, {QStringLiteral("-c"),
                              QStringLiteral(". '%1/env'; echo \"one=$QV_ONE\"").arg(folder)});
        ASSERT_TRUE(process.waitForFinished(10000));
        const QByteArray out = process.readAllStandardOutput();
        const QByteArray err = process.readAllStandardError();
        EXPECT_FALSE(QFileInfo::exists(folder)) << shell.toStdString();
        EXPECT_TRUE(out.startsWith(ShellStartup::marker(suffix) + "\r\x1b[K")) << shell.toStdString() << out.toStdString();
        EXPECT_FALSE(err.contains("yntax")) << shell.toStdString() << err.toStdString();
    }
}

// ---- against the fixture's sshd ---------------------------------------------------------------------

namespace {

QString screenText(const TerminalEmulator &terminal, QStringView between = u"\n")
{
    QStringList lines;
    for (int i = 0; i < terminal.lineCount(); ++i)
        lines << terminal.lineText(i);
    return lines.join(between);
}

// A piece of the typed line (` . '<TMPDIR>/quorvane-env.<suffix>/env'`) that shows, also across
// the rows of a narrow terminal; empty when none does.
QString visiblePartOfTheLine(const TerminalEmulator &terminal, const QString &tempFolder)
{
    const QStringList pieces = {QStringLiteral(" . '"),  tempFolder.section(u'/', -1), QStringLiteral("quorvane-"),
                                QStringLiteral("vane-"), QStringLiteral("-env."),      QStringLiteral("/env'")};
    for (const QString &screen : {screenText(terminal), screenText(terminal, u"")}) {
        for (const QString &piece : pieces) {
            if (screen.contains(piece))
                return piece;
        }
    }
    return {};
}

// A login of its own: sshd gives it the environment lines (HOME, TMPDIR) of folders the test user
// makes once the server runs, so that what a test looks at meets no other test's files.
class LoginShellTest : public testing::Test {
protected:
    void start(const QString &loginShell, const QStringList &environment)
    {
        QStringList extra;
        if (!environment.isEmpty())
            extra << QStringLiteral("SetEnv ") + environment.join(u' ');
        m_server = std::make_unique<SshServer>(SshServer::Options{.extraConfig = extra, .loginShell = loginShell});
        QV_START_PEER_OR_SKIP(*m_server);
        m_knownHosts = std::make_shared<KnownHostsStore>(m_local.filePath(QStringLiteral("known_hosts.json")));
    }

    // A folder of the login user's, named now (for SetEnv) and made once the server runs.
    static QString folderName(const char *what)
    {
        return QStringLiteral("/tmp/qv%1%2").arg(QLatin1String(what)).arg(ShellStartup::newSuffix().left(6));
    }
    void makeFolders(const QStringList &folders)
    {
        // fish makes its HOME itself when it is missing.
        ASSERT_EQ(m_server->run(QStringLiteral("mkdir -p -m 700 -- ") + folders.join(u' ')).exitCode, 0);
        m_folders += folders;
    }
    // Starts the server with a HOME and a TMPDIR of the login's own.
    struct Folders {
        QString home;
        QString tmp;
    };
    Folders startInOwnFolders(const QString &loginShell)
    {
        const Folders folders{folderName("home"), folderName("tmp")};
        start(loginShell, {QStringLiteral("HOME=") + folders.home, QStringLiteral("TMPDIR=") + folders.tmp});
        makeFolders({folders.home, folders.tmp});
        return folders;
    }
    void removeFolders()
    {
        if (m_server && !m_folders.isEmpty())
            m_server->run(QStringLiteral("rm -rf -- ") + m_folders.join(u' '));
        m_folders.clear();
    }
    void TearDown() override { removeFolders(); }

    std::unique_ptr<TerminalSessionController> connect(SSHAuthMethod auth, const QString &exports = {},
                                                       int columns = 100)
    {
        auto controller = std::make_unique<TerminalSessionController>(m_knownHosts);
        controller->onConnected = [this] { ++m_connected; };
        controller->onStatus = [this](const QString &text) { m_statuses << text; };
        if (!exports.isEmpty())
            controller->envExports = exports;
        controller->terminal()->resize(24, columns);
        controller->connect({m_server->host(), m_server->port(), m_server->loginUser(), std::move(auth)});
        return controller;
    }
    std::unique_ptr<TerminalSessionController> connect(const QString &exports = {}, int columns = 100)
    {
        return connect(SSHAuthMethod::password(SshServer::password()), exports, columns);
    }

    static bool waitForScreen(TerminalSessionController &controller, const QString &text, int timeoutMs = 15000)
    {
        return Spin::until([&] { return screenText(*controller.terminal()).contains(text); }, timeoutMs);
    }
    static bool waitForPrompt(TerminalSessionController &controller, QChar end)
    {
        return Spin::until([&] { return screenText(*controller.terminal()).trimmed().endsWith(end); }, 15000);
    }
    // The shell reads its login line after drawing the first prompt, and draws the prompt again
    // once the line ran: typing waits for that, when `row` (a part only the prompt shows) is in
    // the transcript twice.
    static bool waitForLoginLine(TerminalSessionController &controller, const QString &row)
    {
        return Spin::until([&] { return controller.transcript().count(row) >= 2; }, 15000);
    }
    static void type(TerminalSessionController &controller, const QString &text)
    {
        controller.terminal()->sendText(text);
    }

    QTemporaryDir m_local;
    std::unique_ptr<SshServer> m_server;
    std::shared_ptr<KnownHostsStore> m_knownHosts;
    QStringList m_folders;
    QStringList m_statuses;
    int m_connected = 0;
};

} // namespace

// dash and zsh logins, in a wide terminal and in one so narrow that the prompt and the typed line
// take several rows: the exports arrive, no error shows, nothing of the line shows, and nothing
// stays in the temporary folder.
TEST_F(LoginShellTest, DashAndZshLoginsGetTheirExportsWithoutAnErrorAndKeepNothing)
{
    struct Case {
        const char *name;
        QString shell;
        QChar prompt;
        QString rc; // the shell's start-up file in the home folder
    };
    QList<Case> cases = {{"dash", QStringLiteral("/bin/dash"), u'$', {}}};
    if (QFile::exists(QStringLiteral("/usr/bin/zsh"))) {
        cases.append({"zsh", QStringLiteral("/usr/bin/zsh"), u'%', QStringLiteral(".zshrc")});
    } else {
        ADD_FAILURE() << "zsh is not installed (scripts/bootstrap)";
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto [home, tmp] = startInOwnFolders(c.shell);
        if (!c.rc.isEmpty()) {
            ASSERT_EQ(m_server->run(QStringLiteral("echo \"PS1='%n@%m %~ %# '\" > %1/%2").arg(home, c.rc)).exitCode, 0);
        }
        for (const int columns : {100, 30}) {
            SCOPED_TRACE(columns);
            auto controller =
                connect(QStringLiteral("export QV_GREETING='hallo welt'\nexport QV_QUOTE='it'\\''s'\n"), columns);
            ASSERT_TRUE(waitForPrompt(*controller, c.prompt)) << screenText(*controller->terminal()).toStdString();
            const QString prompt = c.rc.isEmpty() ? QStringLiteral("$") : m_server->loginUser() + u'@';
            ASSERT_TRUE(waitForLoginLine(*controller, prompt)) << controller->transcript().toStdString();
            type(*controller, QStringLiteral("echo \"got:$QV_GREETING:$QV_QUOTE:$(ls -A \"$TMPDIR\" | wc -l)\"\r"));
            ASSERT_TRUE(waitForScreen(*controller, QStringLiteral("got:hallo welt:it's:0")))
                << screenText(*controller->terminal()).toStdString();
            ASSERT_TRUE(waitForPrompt(*controller, c.prompt)) << screenText(*controller->terminal()).toStdString();
            const QString screen = screenText(*controller->terminal());
            EXPECT_EQ(visiblePartOfTheLine(*controller->terminal(), tmp), QString()) << screen.toStdString();
            EXPECT_FALSE(screen.contains(QStringLiteral("rror"))) << screen.toStdString();
            // The prompt the line was typed at is gone (where it fits on one row): the one the
            // command was typed at and the one after it are left.
            if (columns == 100) {
                const QStringList rows = screen.split(u'\n');
                EXPECT_EQ(std::count_if(rows.cbegin(), rows.cend(),
                                        [&](const QString &row) { return row.startsWith(prompt); }),
                          2)
                    << screen.toStdString();
            }
            EXPECT_EQ(m_server->run(QStringLiteral("ls -A -- ") + tmp).out, QByteArray());
            controller->disconnect();
        }
        removeFolders();
    }
}

// Logins whose terminal gets a shell of another language: fish, tcsh, and bash whose .bashrc (Debian's,
// which returns early when not interactive) ends by starting fish. Nothing is typed into them, so
// no error shows and nothing stays in the temporary folder; the program's commands run for them
// all the same.
TEST_F(LoginShellTest, ShellsOfAnotherLanguageGetNoLineAndKeepNothing)
{
    struct Case {
        const char *name;
        QString shell;
        bool fishFromBashrc = false;
    };
    const QList<Case> cases = {{"fish", QStringLiteral("/usr/bin/fish")},
                               {"tcsh", QStringLiteral("/usr/bin/tcsh")},
                               {"bash, then fish", {}, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto [home, tmp] = startInOwnFolders(c.shell);
        if (c.fishFromBashrc) {
            ASSERT_EQ(m_server
                          ->run(QStringLiteral("cd %1 && cp /etc/skel/.bashrc /etc/skel/.profile . && "
                                               "echo 'exec fish' >> .bashrc")
                                    .arg(home))
                          .exitCode,
                      0);
        }
        m_connected = 0;
        auto controller = connect(QStringLiteral("export QV_GREETING='hallo welt'\n"));
        ASSERT_TRUE(Spin::until([&] { return m_connected == 1; }, 30000)) << m_statuses.join(u'|').toStdString();
        // fish's and tcsh's prompts end in ">".
        ASSERT_TRUE(waitForPrompt(*controller, u'>')) << screenText(*controller->terminal()).toStdString();
        type(*controller, QStringLiteral("echo bereit-$HOME-\r"));
        ASSERT_TRUE(waitForScreen(*controller, QStringLiteral("\nbereit-%1-").arg(home)))
            << screenText(*controller->terminal()).toStdString();
        const QString screen = screenText(*controller->terminal());
        for (const char *complaint : {"rror", "nknown", "not found", "llegal", "ndefined", "nsupported"})
            EXPECT_FALSE(screen.contains(QLatin1String(complaint))) << complaint << "\n" << screen.toStdString();
        EXPECT_EQ(visiblePartOfTheLine(*controller->terminal(), tmp), QString()) << screen.toStdString();
        // fish keeps a folder of its own there.
        EXPECT_FALSE(m_server->run(QStringLiteral("ls -A -- ") + tmp).out.contains("quorvane-env"));
        const SSHCommandResult sh = Spin::await(controller->connection()->exec(QStringLiteral("echo \"$0\"")));
        EXPECT_EQ(sh.standardOutput, "/bin/sh\n");
        controller->disconnect();
        removeFolders();
    }
}

// Debian's .bashrc (HISTCONTROL=ignoreboth, histappend) with a PROMPT_COMMAND of the user's; the
// same without HISTCONTROL, and with a PROMPT_COMMAND that cannot be changed.
TEST_F(LoginShellTest, BashKeepsTheUsersStatusHistoryAndPromptCommand)
{
    const auto [home, tmp] = startInOwnFolders({});
    struct Case {
        const char *name;
        QString bashrc;
        QString shown; // what the user's PROMPT_COMMAND prints for a failed command
        int columns = 100;
        QString above = QStringLiteral("[rc=0]"); // the prompt's first row, shown once
    };
    const QList<Case> cases = {
        {"Debian", QStringLiteral("PROMPT_COMMAND='echo \"[rc=$?]\"'"), QStringLiteral("[rc=1]")},
        {"no HISTCONTROL", QStringLiteral("unset HISTCONTROL; PROMPT_COMMAND='echo \"[rc=$?]\"'"),
         QStringLiteral("[rc=1]")},
        {"readonly", QStringLiteral("readonly PROMPT_COMMAND='echo \"[ro=$?]\"'"), QStringLiteral("[ro=1]"), 100,
         QStringLiteral("[ro=0]")},
        // The prompt and the typed line take several rows: readline draws the line across them.
        {"Debian, 30 columns", QStringLiteral("PROMPT_COMMAND='echo \"[rc=$?]\"'"), QStringLiteral("[rc=1]"), 30},
        // A prompt of two lines of its own.
        {"two-line prompt", QStringLiteral("PS1=\"[oben]\\n$PS1\"; PROMPT_COMMAND='echo \"[rc=$?]\"'"),
         QStringLiteral("[rc=1]"), 100, QStringLiteral("[oben]")},
        // Start-up files that take longer than ten seconds (a slow network home): readline draws
        // the line only when it reads it.
        {"slow start-up", QStringLiteral("sleep 11; PROMPT_COMMAND='echo \"[rc=$?]\"'"), QStringLiteral("[rc=1]")},
    };
    int round = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ++round;
        ASSERT_EQ(m_server
                      ->run(QStringLiteral("cd %1 && cp /etc/skel/.bashrc /etc/skel/.profile . && echo %2 >> .bashrc "
                                           "&& printf 'old-one\\nold-two\\n' > .bash_history")
                                .arg(home, RemoteCommand::shellQuote(c.bashrc)))
                      .exitCode,
                  0);
        auto controller = connect(QStringLiteral("export QV_ROUND=%1\n").arg(round), c.columns);
        ASSERT_TRUE(Spin::until([&] { return screenText(*controller->terminal()).trimmed().endsWith(u'$'); }, 45000))
            << screenText(*controller->terminal()).toStdString();
        ASSERT_TRUE(waitForLoginLine(*controller, m_server->loginUser() + u'@'))
            << controller->transcript().toStdString();
        // The first prompt went whole: its first row once.
        EXPECT_EQ(screenText(*controller->terminal()).count(c.above), 1)
            << screenText(*controller->terminal()).toStdString();
        type(*controller, QStringLiteral("false\r"));
        ASSERT_TRUE(waitForScreen(*controller, c.shown)) << screenText(*controller->terminal()).toStdString();
        type(*controller, QStringLiteral("echo \"first-$QV_ROUND\"\r"));
        ASSERT_TRUE(waitForScreen(*controller, QStringLiteral("\nfirst-%1").arg(round)));
        const QString screen = screenText(*controller->terminal());
        EXPECT_EQ(visiblePartOfTheLine(*controller->terminal(), tmp), QString()) << screen.toStdString();
        EXPECT_FALSE(screen.contains(QStringLiteral("readonly"))) << screen.toStdString();
        EXPECT_FALSE(controller->transcript().contains(QStringLiteral("quorvane-env"))) << screen.toStdString();
        // One prompt per line: the one the line was typed at is gone.
        EXPECT_FALSE(screen.contains(QStringLiteral("$ quorvanetest@"))) << screen.toStdString();
        // bash writes the session's lines to the file when it exits.
        type(*controller, QStringLiteral("exit\r"));
        QByteArray history;
        EXPECT_TRUE(Spin::until([&] {
            history = m_server->run(QStringLiteral("cat -- %1/.bash_history").arg(home)).out;
            return history.contains("first-");
        }));
        controller->disconnect();
        EXPECT_EQ(history, "old-one\nold-two\nfalse\necho \"first-$QV_ROUND\"\nexit\n");
        EXPECT_EQ(m_server->run(QStringLiteral("ls -A -- ") + tmp).out, QByteArray());
    }
}

// A key whose authorized_keys line forces a command: the command is not a shell, so it gets no
// input and no line, and the next connection of the tab does not ask again.
TEST_F(LoginShellTest, AForcedCommandIsNeitherFedNorAskedTwice)
{
    start({}, {});
    const QString runs = m_server->makeRemoteDir() + QStringLiteral("/runs");
    const QString key = m_local.filePath(QStringLiteral("forced"));
    QProcess keygen;
    keygen.start(QStringLiteral("ssh-keygen"), {QStringLiteral("-q"), QStringLiteral("-t"), QStringLiteral("ed25519"),
                                                QStringLiteral("-N"), QString(), QStringLiteral("-f"), key});
    ASSERT_TRUE(keygen.waitForFinished(10000));
    QFile pub(key + QStringLiteral(".pub"));
    ASSERT_TRUE(pub.open(QIODevice::ReadOnly));
    m_server->authorizeKey(QStringLiteral("command=\"echo run >> %1; echo Menue bereit; exec cat\" ").arg(runs) +
                           QString::fromUtf8(pub.readAll()).trimmed());
    QFile file(key);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const SSHPrivateKey privateKey = SSHKeyManager::importPrivateKey(QString::fromUtf8(file.readAll()));

    auto controller = connect(SSHAuthMethod::privateKey(privateKey), QStringLiteral("export QV_SECRET='geheim'\n"));
    controller->setTiming({.backoffUnitMs = 50, .keepaliveIntervalMs = 45000});
    ASSERT_TRUE(waitForScreen(*controller, QStringLiteral("Menue bereit")));
    Spin::wait(500); // cat would have echoed anything typed by now
    EXPECT_EQ(screenText(*controller->terminal()).trimmed(), QStringLiteral("Menue bereit"));
    // The probe ran it once, without input; the shell once.
    EXPECT_EQ(m_server->run(QStringLiteral("cat -- ") + runs).out, QByteArray("run\nrun\n"));

    m_server->dropSessions();
    ASSERT_TRUE(Spin::until([&] { return m_connected == 2; }, 20000)) << m_statuses.join(u'|').toStdString();
    ASSERT_TRUE(Spin::until([&] { return screenText(*controller->terminal()).count(QStringLiteral("Menue bereit")) == 2; }))
        << screenText(*controller->terminal()).toStdString();
    EXPECT_EQ(m_server->run(QStringLiteral("cat -- ") + runs).out, QByteArray("run\nrun\nrun\n"));
    EXPECT_FALSE(screenText(*controller->terminal()).contains(QStringLiteral("geheim")));
    controller->disconnect();
}

// The staged folder and file are the user's alone, hold the script, and go when asked. A TMPDIR
// that does not exist gives way to /tmp.
TEST_F(LoginShellTest, TheStagedFileIsPrivate)
{
    for (const bool missing : {false, true}) {
        SCOPED_TRACE(missing ? "missing TMPDIR" : "TMPDIR");
        const QString tmp = folderName("tmp");
        start({}, {QStringLiteral("TMPDIR=") + tmp});
        if (!missing)
            makeFolders({tmp});
        auto connection =
            std::make_shared<SSHConnection>(SSHCredentials{m_server->host(), m_server->port(), m_server->loginUser(),
                                                           SSHAuthMethod::password(SshServer::password())},
                                            m_knownHosts);
        Spin::await(connection->connect());
        const ShellStartup::StageOutcome outcome =
            Spin::await(ShellStartup::stage(connection, "export A='b'\n"), 30000);
        ASSERT_TRUE(outcome.staged.has_value());
        EXPECT_FALSE(outcome.notAShell);
        const QString folder = outcome.staged->folder;
        EXPECT_EQ(folder, ShellStartup::folder(missing ? QStringLiteral("/tmp") : tmp, outcome.staged->suffix));
        EXPECT_EQ(m_server->run(QStringLiteral("stat -c %a -- %1 %1/env").arg(folder)).out, QByteArray("700\n600\n"));
        EXPECT_EQ(m_server->run(QStringLiteral("cat -- %1/env").arg(folder)).out,
                  ShellStartup::script(folder, outcome.staged->suffix, "export A='b'\n"));
        Spin::await(ShellStartup::removeStaged(connection, folder));
        EXPECT_EQ(m_server->run(QStringLiteral("test -e %1 || echo gone").arg(folder)).out, QByteArray("gone\n"));
        Spin::await(connection->close());
        removeFolders();
    }
}
