#include "Terminal/ShellStartup.h"

#include "SSH/KnownHostsStore.h"
#include "SSH/RemoteCommand.h"
#include "SSH/SSHConnection.h"
#include "SSH/SSHKeyManager.h"
#include "Terminal/Engine/TerminalEmulator.h"
#include "Terminal/TerminalSessionController.h"

#include "fixtures/LoginTable.h"
#include "fixtures/Spin.h"
#include "fixtures/SshServer.h"
#include "fixtures/StartPeer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>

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
        ShellStartup::OutputFilter filter(line, ShellStartup::markerPrefix(suffix));
        QByteArray out = filter.feed(QByteArrayView(stream).first(cut));
        out += filter.feed(QByteArrayView(stream).sliced(cut));
        // The marker names who read the file.
        if (stream.contains(ShellStartup::marker(suffix, ShellStartup::Language::posix)) &&
            filter.reader() != ShellStartup::Language::posix)
            out += "<no reader>";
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

    using ShellStartup::Language;
    for (const char *shell : {"/bin/sh", "/bin/bash", "/usr/bin/dash", "/bin/zsh", "/bin/mksh", "/bin/ksh93",
                              "/bin/busybox", "/usr/bin/yash"})
        EXPECT_EQ(ShellStartup::languageOf(QString::fromLatin1(shell)), Language::posix) << shell;
    EXPECT_EQ(ShellStartup::languageOf(QStringLiteral("/usr/bin/fish")), Language::fish);
    for (const char *shell : {"/bin/tcsh", "/bin/csh"})
        EXPECT_EQ(ShellStartup::languageOf(QString::fromLatin1(shell)), Language::csh) << shell;
    for (const char *shell :
         {"/bin/rbash", "/usr/sbin/nologin", "/bin/false", "/usr/bin/nu", "/usr/bin/git-shell", "/usr/bin/bashful", ""})
        EXPECT_EQ(ShellStartup::languageOf(QString::fromLatin1(shell)), Language::other) << shell;
}

TEST(ShellStartupTest, TheEchoesOfTheLineAndTheMarkerDisappearWhereverTheOutputIsCut)
{
    const QString folder = ShellStartup::folder(QStringLiteral("/tmp"), suffix);
    const QByteArray line = ShellStartup::typedLine(folder, ShellStartup::Language::posix);
    const QByteArray echo = line.chopped(1);
    const QByteArray marker = ShellStartup::marker(suffix, ShellStartup::Language::posix);
    const QByteArray other =
        ShellStartup::typedLine(ShellStartup::folder(QStringLiteral("/tmp"), QStringLiteral("Zz3dE6gH9k")),
                                ShellStartup::Language::posix)
            .chopped(1);
    const QByteArray zshMark = "\x1b[1m\x1b[7m%\x1b[27m\x1b[1m\x1b[0m" + QByteArray(79, ' ') + "\r \r";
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
        // zsh's prompt of two lines, each drawn after its mark of an unfinished line (PROMPT_SP: a
        // "%", a row of blanks, carriage returns, an erasure): its first line goes too.
        {"zsh, two lines",
         zshMark + "\x1b[J[oben]\r\nu % \x1b[K\x1b[?1h\x1b=\x1b[?2004h" + echo + "\x1b[?1l\x1b>\x1b[?2004l\r\r\n" +
             marker + "\r\x1b[K" + zshMark + "\x1b[J[oben]\r\nu % \x1b[K\x1b[?1h\x1b=\x1b[?2004h",
         zshMark + "\x1b[J[oben]\r\nu % \x1b[K\x1b[?1h\x1b=\x1b[?2004h\x1b[?1l\x1b>\x1b[?2004l\x1b[1A\r\x1b[J\r\x1b[K" +
             zshMark + "\x1b[J[oben]\r\nu % \x1b[K\x1b[?1h\x1b=\x1b[?2004h"},
        // fish draws the line word by word after cursor moves, then again in colour.
        {"fish",
         "u@h ~> \x1b[K\r\x1b[7C" + echo.first(1) + "\r\x1b[8C" + echo.sliced(1, 2) + "\r\x1b[10C" + echo.sliced(3) +
             "\r\x1b[50C\x1b[40D\x1b[34m" + echo.sliced(1, 1) + "\x1b[30m\x1b(B\x1b[m \x1b[33m" + echo.sliced(3) +
             "\r\x1b[50C\x1b[30m\x1b(B\x1b[m\r\n\x1b[30m\x1b(B\x1b[m\x1b[?2004l" + marker + "\r\x1b[Ku@h ~> ",
         "u@h ~> \x1b[K\r\x1b[7C\x1b(B\x1b(B\x1b[30m\x1b(B\x1b[m\x1b[?2004l\r\x1b[Ku@h ~> "},
        // Wrapped, fish goes up a row, and down again by a line feed, before each redraw.
        {"fish, wrapped",
         "u@h ~> \x1b[K\r\x1b[7C" + echo.first(1) + "\r\x1b[8C" + echo.sliced(1, 2) + "\r\x1b[10C" + echo.sliced(3) +
             "\x1b[A\r\r\n\x1b[7C\x1b[A\x1b[C\x1b[34m" + echo.sliced(1, 1) + "\x1b[30m\x1b(B\x1b[m \x1b[33m" +
             echo.sliced(3) + "\x1b[A\r\r\n\x1b[7C\x1b[30m\x1b(B\x1b[m\r\n\x1b[30m\x1b(B\x1b[m\x1b[?2004l" + marker +
             "\r\x1b[Ku@h ~> ",
         "u@h ~> \x1b[K\r\x1b[7C\x1b(B\x1b(B\x1b(B\x1b[?2004l\r\x1b[Ku@h ~> "},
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
    ShellStartup::OutputFilter filter(line, ShellStartup::markerPrefix(suffix));
    EXPECT_EQ(filter.feed("$ " + marker), QByteArray("$ "));
    EXPECT_TRUE(filter.waitsForPrompt());
    EXPECT_EQ(filter.feed("\r\x1b[K"), QByteArray());
    EXPECT_EQ(filter.feed("$ "), QByteArray("\r\x1b[K$ "));
    EXPECT_FALSE(filter.active());
    EXPECT_EQ(filter.feed(echo + "\r\n"), echo + "\r\n");
}

// The folder staged by the real staging command; each shell sources the file its login line names
// (POSIX shells and fish the same "start") and gets the exports, a value with every quote of theirs
// included. The file removes its folder first and says who read it.
TEST(ShellStartupTest, EachShellReadsItsOwnFileGetsTheExportsAndRemovesTheFolder)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString value = QStringLiteral("it's a \\ back \\\\ $HOME !bang `id` *");
    const QByteArray exports =
        "export QV_ONE='1'\nexport QV_Q=" + RemoteCommand::shellQuote(value).toUtf8() + "\nexport QV_THREE='3'\n";
    struct Case {
        QString shell;
        QStringList options;
        ShellStartup::Language login;  // which line is typed
        ShellStartup::Language reader; // who the marker names
    };
    const QList<Case> cases = {
        {QStringLiteral("/bin/dash"), {}, ShellStartup::Language::posix, ShellStartup::Language::posix},
        {QStringLiteral("/bin/bash"), {}, ShellStartup::Language::posix, ShellStartup::Language::posix},
        {QStringLiteral("/bin/bash"),
         {QStringLiteral("-u")},
         ShellStartup::Language::posix,
         ShellStartup::Language::posix},
        {QStringLiteral("/bin/sh"), {}, ShellStartup::Language::posix, ShellStartup::Language::posix},
        {QStringLiteral("/usr/bin/zsh"), {}, ShellStartup::Language::posix, ShellStartup::Language::posix},
        // A bash login whose start-up files went on to fish: the same line, fish's file.
        {QStringLiteral("/usr/bin/fish"), {}, ShellStartup::Language::posix, ShellStartup::Language::fish},
        {QStringLiteral("/usr/bin/tcsh"),
         {QStringLiteral("-f")},
         ShellStartup::Language::csh,
         ShellStartup::Language::csh},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.shell.toStdString() + ' ' + c.options.join(u' ').toStdString());
        if (!QFile::exists(c.shell)) {
            ADD_FAILURE() << "not installed (scripts/bootstrap)";
            continue;
        }
        const QString folder = ShellStartup::folder(tmp.path(), suffix);
        QProcess stage;
        stage.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), ShellStartup::stageCommand(folder, suffix)});
        stage.write(ShellStartup::files(folder, suffix, exports));
        stage.closeWriteChannel();
        ASSERT_TRUE(stage.waitForFinished(10000));
        ASSERT_EQ(stage.readAllStandardOutput(), ShellStartup::stagedAnswer(suffix) + '\n')
            << stage.readAllStandardError().toStdString();
        const QByteArray line = ShellStartup::typedLine(folder, c.login);
        const QString show = c.reader == ShellStartup::Language::csh
                                 ? QStringLiteral("; printenv QV_Q; echo \"one=$QV_ONE three=$QV_THREE\"")
                                 : QStringLiteral("; printf '%s\\n' \"$QV_Q\"; echo \"one=$QV_ONE three=$QV_THREE\"");
        QProcess process;
        process.start(c.shell, c.options + QStringList{QStringLiteral("-c"), QString::fromUtf8(line.trimmed()) + show});
        ASSERT_TRUE(process.waitForFinished(10000));
        const QByteArray out = process.readAllStandardOutput();
        const QByteArray err = process.readAllStandardError();
        EXPECT_FALSE(QFileInfo::exists(folder));
        EXPECT_TRUE(out.startsWith(ShellStartup::marker(suffix, c.reader) + "\r\x1b[K")) << out.toStdString();
        EXPECT_TRUE(out.endsWith(value.toUtf8() + "\none=1 three=3\n")) << out.toStdString() << err.toStdString();
        for (const char *complaint : {"yntax", "rror", "not found", "nknown", "ndefined"})
            EXPECT_FALSE(err.contains(complaint)) << err.toStdString();
    }
}

TEST(ShellStartupTest, TheExportsAreReadBackAndTheTmuxLineIsWrittenForEachShell)
{
    const QList<ShellStartup::Export> parsed =
        ShellStartup::parseExports("export A='x'\\''y'\nunset B\nexport C=''\nexport D='a\\b'\nexport ='z'\n");
    ASSERT_EQ(parsed.size(), 3);
    EXPECT_EQ(parsed[0].name, QStringLiteral("A"));
    EXPECT_EQ(parsed[0].value, QStringLiteral("x'y"));
    EXPECT_EQ(parsed[1].value, QString());
    EXPECT_EQ(parsed[2].value, QStringLiteral("a\\b"));

    // Each form runs in its shell where tmux is missing: the message, and the shell stays.
    QTemporaryDir bin;
    ASSERT_TRUE(bin.isValid());
    for (const ShellStartup::Language language :
         {ShellStartup::Language::posix, ShellStartup::Language::fish, ShellStartup::Language::csh}) {
        const QString shell = language == ShellStartup::Language::posix  ? QStringLiteral("/bin/dash")
                              : language == ShellStartup::Language::fish ? QStringLiteral("/usr/bin/fish")
                                                                         : QStringLiteral("/usr/bin/tcsh");
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("PATH"), bin.path()); // no tmux, no clear
        process.setProcessEnvironment(environment);
        process.start(shell, {QStringLiteral("-c"), ShellStartup::tmuxLine(QStringLiteral("quorvane-2"), language) +
                                                        QStringLiteral("; echo weiter")});
        ASSERT_TRUE(process.waitForFinished(10000)) << shell.toStdString();
        EXPECT_EQ(QString::fromUtf8(process.readAllStandardOutput()),
                  QStringLiteral("quorvane: tmux ist am Server nicht installiert \u2014 normale Sitzung.\nweiter\n"))
            << shell.toStdString() << process.readAllStandardError().toStdString();
    }
    EXPECT_EQ(ShellStartup::tmuxLine(QStringLiteral("x"), ShellStartup::Language::other), QString());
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
    // The server logs each login ("Accepted …"), which `logins` counts.
    void start(const QString &loginShell, const QStringList &environment, const QStringList &config = {})
    {
        QStringList extra = config;
        if (!environment.isEmpty())
            extra << QStringLiteral("SetEnv ") + environment.join(u' ');
        extra << QStringLiteral("LogLevel INFO");
        m_server = std::make_unique<SshServer>(
            SshServer::Options{.extraConfig = extra, .keepLog = true, .loginShell = loginShell});
        QV_START_PEER_OR_SKIP(*m_server);
        m_fixtureKey.clear();
        m_knownHosts = std::make_shared<KnownHostsStore>(m_local.filePath(QStringLiteral("known_hosts.json")));
    }
    // The logins of the program under test: those of the fixture's own client, which prepares and
    // checks files, are not counted.
    qsizetype logins() const
    {
        if (m_fixtureKey.isEmpty()) {
            QProcess keygen;
            keygen.start(QStringLiteral("ssh-keygen"), {QStringLiteral("-lf"), m_server->clientKeyPath()});
            keygen.waitForFinished(10000);
            m_fixtureKey = QString::fromUtf8(keygen.readAllStandardOutput()).section(u' ', 1, 1);
        }
        const QStringList lines = m_server->log().split(u'\n');
        return std::count_if(lines.cbegin(), lines.cend(), [this](const QString &line) {
            return line.contains(QStringLiteral("Accepted ")) && !line.contains(m_fixtureKey);
        });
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
        m_clock.start();
        m_connectedAfterMs = -1;
        controller->onConnected = [this] {
            if (++m_connected == 1)
                m_connectedAfterMs = m_clock.elapsed();
        };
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

    // How long OpenSSH's own client takes from its start to the first prompt of bash (readline's
    // switch to bracketed paste), on the same server: the login's own time.
    qint64 sshPromptMs(int timeoutMs) const
    {
        QProcess ssh;
        QElapsedTimer clock;
        clock.start();
        ssh.start(QStringLiteral("ssh"), m_server->sshArgs() << QStringLiteral("-tt"));
        QByteArray output;
        while (!output.contains("\x1b[?2004h") && clock.elapsed() < timeoutMs && ssh.state() != QProcess::NotRunning) {
            ssh.waitForReadyRead(50);
            output += ssh.readAllStandardOutput();
        }
        const qint64 elapsed = output.contains("\x1b[?2004h") ? clock.elapsed() : -1;
        ssh.kill();
        ssh.waitForFinished(5000);
        return elapsed;
    }

    QTemporaryDir m_local;
    std::unique_ptr<SshServer> m_server;
    std::shared_ptr<KnownHostsStore> m_knownHosts;
    QStringList m_folders;
    QStringList m_statuses;
    int m_connected = 0;
    QElapsedTimer m_clock;
    qint64 m_connectedAfterMs = -1; // from `connect` to the first "verbunden"
    mutable QString m_fixtureKey;   // the fingerprint of the fixture's client key
};

// A row of the login table, as the test output reports it: with OpenSSH's own time when measured.
void report(const char *row, qsizetype logins, qint64 promptMs, qint64 sshMs = -1)
{
    std::printf("[login table] %-34s logins %2lld  prompt after %6.1f s", row, static_cast<long long>(logins),
                promptMs < 0 ? -1.0 : double(promptMs) / 1000.0);
    if (sshMs >= 0)
        std::printf("  (ssh: %.1f s)", double(sshMs) / 1000.0);
    std::printf("\n");
    std::fflush(stdout);
}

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
// which returns early when not interactive) ends by starting fish. Each reads the line, the
// exports and the tmux line in its own language, no error and nothing of the line shows, and
// nothing stays in the temporary folder; the program's commands run for them all the same.
TEST_F(LoginShellTest, ShellsOfAnotherLanguageGetTheirExportsAndTmuxAndKeepNothing)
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
        type(*controller, QStringLiteral("echo bereit-$HOME-$QV_GREETING-\r"));
        ASSERT_TRUE(waitForScreen(*controller, QStringLiteral("\nbereit-%1-hallo welt-").arg(home)))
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

        // With tmux: the line is written in the language of the shell that read the start-up line,
        // and the session runs.
        // A name of its own: tests beside this one use the same user's tmux server.
        const QString session = QStringLiteral("qv-") + ShellStartup::newSuffix();
        auto tmux = std::make_unique<TerminalSessionController>(m_knownHosts);
        tmux->onConnected = [this] { ++m_connected; };
        tmux->onStatus = [this](const QString &text) { m_statuses << text; };
        tmux->envExports = QStringLiteral("export QV_GREETING='hallo welt'\n");
        tmux->tmuxSession = session;
        m_clock.start();
        m_connected = 0;
        const qsizetype before = logins();
        tmux->connect({m_server->host(), m_server->port(), m_server->loginUser(),
                       SSHAuthMethod::password(SshServer::password())});
        ASSERT_TRUE(Spin::until([&] { return m_connected == 1; }, 30000)) << m_statuses.join(u'|').toStdString();
        const qint64 promptMs = m_clock.elapsed();
        EXPECT_TRUE(Spin::until([&] {
            return m_server->run(QStringLiteral("tmux has-session -t %1").arg(session)).exitCode == 0;
        })) << screenText(*tmux->terminal()).toStdString();
        EXPECT_EQ(m_statuses.last(), TerminalSessionController::connectedStatus(true));
        const QString tmuxScreen = screenText(*tmux->terminal());
        for (const char *complaint : {"rror", "nknown", "not found", "llegal", "ndefined"})
            EXPECT_FALSE(tmuxScreen.contains(QLatin1String(complaint))) << complaint << "\n"
                                                                        << tmuxScreen.toStdString();
        // The line itself may still show until tmux draws; its message never ran.
        EXPECT_FALSE(tmuxScreen.contains(QStringLiteral("\nquorvane: tmux"))) << tmuxScreen.toStdString();
        EXPECT_FALSE(tmuxScreen.contains(QStringLiteral("quorvane-env"))) << tmuxScreen.toStdString();
        report((QByteArray(c.name) + " with tmux").constData(), logins() - before, promptMs);
        m_server->run(QStringLiteral("tmux kill-session -t %1").arg(session));
        tmux->disconnect();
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
        // The working folder's report ends with BEL: with ESC \ the transcript and the archive
        // would show a "\" before every prompt.
        EXPECT_FALSE(controller->transcript().contains(u'\\')) << controller->transcript().toStdString();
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
// input, no line, no tmux line and no on-connect input (the status says so), and the next
// connection of the tab does not ask again.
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
    controller->tmuxSession = QStringLiteral("quorvane");
    controller->onConnected = [&] {
        ++m_connected;
        controller->sendOnConnect("echo snippet\n");
    };
    ASSERT_TRUE(waitForScreen(*controller, QStringLiteral("Menue bereit")));
    ASSERT_TRUE(Spin::until([&] { return m_connected == 1; }));
    report("forced account, on-connect snippet", logins(), m_clock.elapsed());
    Spin::wait(500); // cat would have echoed anything typed by now
    EXPECT_EQ(screenText(*controller->terminal()).trimmed(), QStringLiteral("Menue bereit"));
    EXPECT_EQ(m_statuses.last(),
              QStringLiteral("verbunden \u2013 Umgebungsvariablen, tmux und Snippets nicht gesendet: "
                             "das Konto führt nur sein eigenes Programm aus"));
    // The user's keys reach the program.
    type(*controller, QStringLiteral("hallo\r"));
    EXPECT_TRUE(waitForScreen(*controller, QStringLiteral("hallo\nhallo")));
    // The probe ran it once, without input; the shell once.
    EXPECT_EQ(m_server->run(QStringLiteral("cat -- ") + runs).out, QByteArray("run\nrun\n"));

    m_server->dropSessions();
    ASSERT_TRUE(Spin::until([&] { return m_connected == 2; }, 20000)) << m_statuses.join(u'|').toStdString();
    ASSERT_TRUE(Spin::until([&] { return screenText(*controller->terminal()).count(QStringLiteral("Menue bereit")) == 2; }))
        << screenText(*controller->terminal()).toStdString();
    EXPECT_EQ(m_server->run(QStringLiteral("cat -- ") + runs).out, QByteArray("run\nrun\nrun\n"));
    EXPECT_FALSE(screenText(*controller->terminal()).contains(QStringLiteral("geheim")));
    EXPECT_FALSE(screenText(*controller->terminal()).contains(QStringLiteral("snippet")));
    controller->disconnect();
}

// The staged folder and files are the user's alone, hold the files, and go when asked. A TMPDIR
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
        ASSERT_TRUE(outcome.staged.has_value()) << outcome.reason.toStdString();
        EXPECT_FALSE(outcome.noCommands);
        EXPECT_EQ(outcome.login, ShellStartup::Language::posix);
        const QString folder = outcome.staged->folder;
        EXPECT_EQ(folder, ShellStartup::folder(missing ? QStringLiteral("/tmp") : tmp, outcome.staged->suffix));
        EXPECT_EQ(m_server->run(QStringLiteral("cd %1 && stat -c %a . csh fish sh start").arg(folder)).out,
                  QByteArray("700\n600\n600\n600\n600\n"));
        for (const ShellStartup::Language language :
             {ShellStartup::Language::posix, ShellStartup::Language::fish, ShellStartup::Language::csh}) {
            const QString name = QString::fromLatin1(ShellStartup::languageName(language));
            EXPECT_EQ(m_server->run(QStringLiteral("cat -- %1/%2").arg(folder, name)).out,
                      ShellStartup::file(folder, outcome.staged->suffix, "export A='b'\n", language));
        }
        Spin::await(ShellStartup::removeStaged(connection, folder));
        EXPECT_EQ(m_server->run(QStringLiteral("test -e %1 || echo gone").arg(folder)).out, QByteArray("gone\n"));
        Spin::await(connection->close());
        removeFolders();
    }
}

// A staged folder whose connection was cut before its line ran cannot be removed then; the next
// staging on the same account removes it.
TEST_F(LoginShellTest, AFolderLeftByACutConnectionGoesWithTheNextStaging)
{
    start({}, {});
    const auto connect = [&] {
        auto connection =
            std::make_shared<SSHConnection>(SSHCredentials{m_server->host(), m_server->port(), m_server->loginUser(),
                                                           SSHAuthMethod::password(SshServer::password())},
                                            m_knownHosts);
        Spin::await(connection->connect());
        return connection;
    };
    const auto exists = [&](const QString &folder) {
        return m_server->run(QStringLiteral("test -e %1 && echo da").arg(folder)).out == "da\n";
    };
    auto first = connect();
    const ShellStartup::StageOutcome cut = Spin::await(ShellStartup::stage(first, "export A='b'\n"), 30000);
    ASSERT_TRUE(cut.staged.has_value()) << cut.reason.toStdString();
    Spin::await(first->close());
    Spin::await(ShellStartup::removeStaged(first, cut.staged->folder));
    EXPECT_TRUE(exists(cut.staged->folder));

    auto second = connect();
    const ShellStartup::StageOutcome next = Spin::await(ShellStartup::stage(second, "export A='b'\n"), 30000);
    ASSERT_TRUE(next.staged.has_value()) << next.reason.toStdString();
    EXPECT_FALSE(exists(cut.staged->folder));
    EXPECT_TRUE(exists(next.staged->folder));
    Spin::await(ShellStartup::removeStaged(second, next.staged->folder));
    EXPECT_FALSE(exists(next.staged->folder));
    Spin::await(second->close());
}

// Accounts whose shell ends as soon as it opens: a nologin shell, and a forced command that prints
// a notice and leaves. Each end is a failed attempt with a growing back-off, never "verbunden";
// after a few the session waits for the user with the shell's last line, and the server sees no
// further login.
TEST_F(LoginShellTest, AShellThatEndsAtOnceStopsAfterAFewAttemptsShowingItsLastLine)
{
    struct Case {
        const char *name;
        QString loginShell;
        QStringList config;
        QString lastLine;
    };
    const QList<Case> cases = {
        {"nologin",
         QStringLiteral("/usr/sbin/nologin"),
         {},
         QStringLiteral("This account is currently not available.")},
        {"exiting ForceCommand",
         {},
         {QStringLiteral("ForceCommand echo 'Nur Sicherungen hier.'; exit 0")},
         QStringLiteral("Nur Sicherungen hier.")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        start(c.loginShell, {}, c.config);
        m_statuses.clear();
        m_connected = 0;
        auto controller = connect(QStringLiteral("export QV_GREETING='hallo welt'\n"));
        controller->setTiming({.backoffUnitMs = 50, .keepaliveIntervalMs = 45000});
        ASSERT_TRUE(Spin::until([&] { return controller->failure().has_value(); }, 30000))
            << m_statuses.join(u'|').toStdString();
        EXPECT_EQ(controller->failure()->kind, ConnectionFailure::Kind::shellEnded);
        EXPECT_EQ(controller->failure()->description,
                  QStringLiteral("Die Sitzung endete gleich nach der Anmeldung: \u201E%1\u201C").arg(c.lastLine));
        EXPECT_TRUE(controller->waitsForUser());
        EXPECT_EQ(m_statuses.last(), QStringLiteral("Fehler: ") + controller->failure()->description);
        QStringList retries;
        for (const QString &text : std::as_const(m_statuses)) {
            if (text.startsWith(QStringLiteral("Verbindung verloren")))
                retries << text;
        }
        EXPECT_EQ(retries, (QStringList{TerminalSessionController::reconnectStatus(1, 1),
                                        TerminalSessionController::reconnectStatus(2, 2),
                                        TerminalSessionController::reconnectStatus(4, 3)}));
        EXPECT_EQ(controller->ptySession(), nullptr);
        const qsizetype count = logins();
        EXPECT_EQ(count, TerminalSessionController::maxShortShells) << m_server->log().toStdString();
        Spin::wait(500); // a back-off step would have knocked by now
        EXPECT_EQ(logins(), count);
        report(c.name, count, -1);
        controller->disconnect();
    }
}

// Logins that take their time. The interactive start-up files run once per connect (no second
// login asks which shell is there), "verbunden" comes with the prompt, within the login's own time
// and a second, and the exports are there. The slow login makes its first command as slow as its
// shell (a cold network home): it is not taken for an account that runs only its own program.
TEST_F(LoginShellTest, SlowLoginsGetTheirPromptInTheirOwnTimeWithTheirExports)
{
    struct Case {
        const char *name;
        int seconds;
        QString bashrcHead = {}; // before Debian's test for an interactive shell: commands see it too
        QString bashrcTail = {};
        QString profileHead = {};
    };
    const QList<Case> cases = {
        {"8 s .bashrc", 8, {}, QStringLiteral("sleep %1")},
        {"13 s .bashrc", 13, {}, QStringLiteral("sleep %1")},
        {"25 s .profile", 25, {}, {}, QStringLiteral("sleep %1")},
        {"30 s login", 30, QStringLiteral("[ -e ~/.warm ] || { sleep %1; touch ~/.warm; }"), {}},
    };
    const auto [home, tmp] = startInOwnFolders({});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const int seconds = loginTableSeconds(c.seconds);
        const auto filled = [seconds](const QString &line) { return line.isEmpty() ? line : line.arg(seconds); };
        const QString script =
            QStringLiteral("cd %1 && rm -f .warm rcruns && cp /etc/skel/.bashrc /etc/skel/.profile . && "
                           "{ printf '%s\\n' %2; cat .bashrc; } > .b && mv .b .bashrc && "
                           "printf '%s\\n' %3 'echo x >> ~/rcruns' >> .bashrc && "
                           "{ printf '%s\\n' %4; cat .profile; } > .p && mv .p .profile")
                .arg(home, RemoteCommand::shellQuote(filled(c.bashrcHead)),
                     RemoteCommand::shellQuote(filled(c.bashrcTail)), RemoteCommand::shellQuote(filled(c.profileHead)));
        ASSERT_EQ(m_server->run(script).exitCode, 0);
        const qint64 sshMs = sshPromptMs((seconds + 30) * 1000);
        ASSERT_GE(sshMs, seconds * 1000);
        ASSERT_EQ(m_server->run(QStringLiteral("cd %1 && rm -f .warm rcruns").arg(home)).exitCode, 0);
        const qsizetype before = logins();
        m_connected = 0;
        auto controller = connect(QStringLiteral("export QV_GREETING='hallo welt'\n"));
        ASSERT_TRUE(Spin::until([&] { return m_connected == 1; }, (seconds + 30) * 1000))
            << m_statuses.join(u'|').toStdString();
        report(c.name, logins() - before, m_connectedAfterMs, sshMs);
        EXPECT_GE(m_connectedAfterMs, seconds * 1000);
        // Within the login's own time and a second (ssh's time includes its key login, ours a
        // password's).
        EXPECT_LE(m_connectedAfterMs, sshMs + 1000);
        EXPECT_EQ(m_statuses.last(), TerminalSessionController::connectedStatus(true));
        EXPECT_FALSE(controller->loginRunsNoCommands());
        type(*controller, QStringLiteral("echo \"got:$QV_GREETING:$(wc -l < ~/rcruns)\"\r"));
        EXPECT_TRUE(waitForScreen(*controller, QStringLiteral("got:hallo welt:1")))
            << screenText(*controller->terminal()).toStdString();
        EXPECT_EQ(Spin::await(controller->connection()->exec(QStringLiteral("echo da"))).standardOutput, "da\n");
        EXPECT_EQ(logins() - before, 1);
        EXPECT_EQ(m_server->run(QStringLiteral("ls -A -- ") + tmp).out, QByteArray());
        controller->disconnect();
    }
}

// A .profile that asks before the prompt: the keys typed while connecting wait for the prompt, the
// answer typed at the question goes to it, and the exports and the waiting keys follow at the
// prompt.
TEST_F(LoginShellTest, ALoginThatAsksGetsTheAnswerFromTheUserAndTheLineAtThePrompt)
{
    const auto [home, tmp] = startInOwnFolders({});
    ASSERT_EQ(
        m_server
            ->run(QStringLiteral("cd %1 && cp /etc/skel/.bashrc . && { printf '%s\\n' %2; cat /etc/skel/.profile; } "
                                 "> .profile")
                      .arg(home, RemoteCommand::shellQuote(QStringLiteral(
                                     "printf 'Projekt waehlen [a/b]: '; read p; echo \"Projekt gewaehlt: [$p]\""))))
            .exitCode,
        0);
    auto controller = connect(QStringLiteral("export QV_GREETING='hallo welt'\n"));
    type(*controller, QStringLiteral("echo \"frueh-$QV_GREETING\"\r"));
    ASSERT_TRUE(waitForScreen(*controller, QStringLiteral("Projekt waehlen [a/b]:")));
    Spin::wait(600); // the user reads the question
    type(*controller, QStringLiteral("a\r"));
    ASSERT_TRUE(waitForScreen(*controller, QStringLiteral("Projekt gewaehlt: [a]")))
        << screenText(*controller->terminal()).toStdString();
    ASSERT_TRUE(waitForScreen(*controller, QStringLiteral("\nfrueh-hallo welt")))
        << screenText(*controller->terminal()).toStdString();
    EXPECT_EQ(m_connected, 1);
    EXPECT_EQ(visiblePartOfTheLine(*controller->terminal(), tmp), QString());
    EXPECT_EQ(m_server->run(QStringLiteral("ls -A -- ") + tmp).out, QByteArray());
    report(".profile that asks", logins(), m_connectedAfterMs);
    controller->disconnect();
}

// Keys typed while the tab connects and while the shell starts reach it after the start-up line,
// whole and in order; the history and broadcast input see each once, as it is sent.
TEST_F(LoginShellTest, KeysTypedWhileConnectingArriveWholeAfterTheStartupLine)
{
    const auto [home, tmp] = startInOwnFolders({});
    ASSERT_EQ(m_server
                  ->run(QStringLiteral("cd %1 && cp /etc/skel/.bashrc /etc/skel/.profile . && echo 'sleep 1' >> "
                                       ".bashrc")
                            .arg(home))
                  .exitCode,
              0);
    QByteArray sent;
    QStringList lines;
    auto controller = std::make_unique<TerminalSessionController>(m_knownHosts);
    controller->onConnected = [this] { ++m_connected; };
    controller->onUserInput = [&](const QByteArray &bytes) { sent += bytes; };
    controller->onCommandSubmitted = [&](const QString &line) { lines << line; };
    controller->envExports = QStringLiteral("export QV_GREETING='hallo welt'\n");
    controller->connect(
        {m_server->host(), m_server->port(), m_server->loginUser(), SSHAuthMethod::password(SshServer::password())});
    const QString first = QStringLiteral("cd /tmp; echo \"eins-$QV_GREETING-$PWD\"\r");
    type(*controller, first.left(9));
    type(*controller, first.mid(9));
    EXPECT_TRUE(sent.isEmpty()) << "sent only once the shell takes it";
    ASSERT_TRUE(Spin::until([&] { return controller->ptySession() != nullptr; }));
    type(*controller, QStringLiteral("echo zwei\r"));
    ASSERT_TRUE(waitForScreen(*controller, QStringLiteral("\nzwei")))
        << screenText(*controller->terminal()).toStdString();
    const QString screen = screenText(*controller->terminal());
    const qsizetype one = screen.indexOf(QStringLiteral("\neins-hallo welt-/tmp"));
    EXPECT_GE(one, 0) << screen.toStdString();
    EXPECT_LT(one, screen.indexOf(QStringLiteral("\nzwei")));
    EXPECT_EQ(sent, (first + QStringLiteral("echo zwei\r")).toUtf8());
    // The first line is recorded, once. The second one's echo comes after the first one's output,
    // which the history does not trust (as for any line typed ahead in a terminal).
    ASSERT_TRUE(Spin::until([&] { return !lines.isEmpty(); })) << lines.join(u'|').toStdString();
    Spin::wait(300); // for a line recorded twice
    EXPECT_EQ(lines.first(), first.chopped(1));
    EXPECT_EQ(lines.count(first.chopped(1)), 1) << lines.join(u'|').toStdString();
    EXPECT_EQ(visiblePartOfTheLine(*controller->terminal(), tmp), QString());
    controller->disconnect();
}

// A prompt wider than the terminal: bash breaks the rows of a coloured prompt itself, dash's rows
// wrap on the screen; either way the prompt is taken as soon as it is drawn, also where it just
// fills a row or spans three, and the start-up line runs.
TEST_F(LoginShellTest, APromptWiderThanTheTerminalIsTakenAsSoonAsItIsDrawn)
{
    const QString plain = QStringLiteral("abcdefghijklmnopqrstuvwxyz$ ");
    const QString coloured = QStringLiteral("\\[\\e[01;32m\\]abcdefghijklmnopqrstuvwxyz\\[\\e[00m\\]$ ");
    const int width = int(plain.size());
    const struct {
        const char *shell;
        const QString &prompt;
        int columns;
    } table[] = {
        {"/bin/bash", coloured, width - 1}, {"/bin/bash", coloured, width},  {"/bin/bash", coloured, 10},
        {"/bin/bash", plain, width - 1},    {"/bin/dash", plain, width - 1}, {"/bin/dash", plain, 10},
    };
    for (const auto &row : table) {
        SCOPED_TRACE(std::string(row.shell) + " in " + std::to_string(row.columns) +
                     " columns: " + row.prompt.toStdString());
        const auto [home, tmp] = startInOwnFolders(QString::fromLatin1(row.shell));
        ASSERT_EQ(m_server
                      ->run(QStringLiteral("printf '%s\\n' %1 > %2/.profile")
                                .arg(RemoteCommand::shellQuote(QStringLiteral("PS1='%1'").arg(row.prompt)), home))
                      .exitCode,
                  0);
        m_connected = 0;
        auto controller = connect(QStringLiteral("export QV_GREETING='hallo welt'\n"), row.columns);
        qint64 promptShownMs = -1;
        ASSERT_TRUE(Spin::until(
            [&] {
                if (promptShownMs < 0 && screenText(*controller->terminal(), u"").contains(QStringLiteral("xyz$")))
                    promptShownMs = m_clock.elapsed();
                return m_connected == 1;
            },
            20000))
            << m_statuses.join(u'|').toStdString();
        // Read as a prompt once the output stopped a quarter of a second, not after the second of
        // quiet that a line editor's sign alone waits for.
        EXPECT_LT(m_connectedAfterMs - promptShownMs, 800) << promptShownMs;
        EXPECT_EQ(m_statuses.last(), TerminalSessionController::connectedStatus(true));
        type(*controller, QStringLiteral("echo \"got:${#QV_GREETING}\"\r"));
        EXPECT_TRUE(waitForScreen(*controller, QStringLiteral("got:10")))
            << screenText(*controller->terminal()).toStdString();
        controller->disconnect();
        removeFolders();
    }
}
