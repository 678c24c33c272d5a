/*
 * Checks how the output of a git diff command becomes a `GitDiffResult`, first without a server
 * and then end to end. The parse tests feed literal text to `parse` and `result`; the fixture's
 * tests build real repositories on an SSH test server and ask `GitDiffService::fetch` about them.
 * `sh` and `makeRepo` prepare the server through `m_server`, while the fetch under test goes
 * through `m_connection`, so `SetUp` has to start the server and connect before either is used.
 * The parameterized suites repeat this under several login shells, with programs planted in the
 * repository or with a login that prints a greeting.
 */
#include "Terminal/GitDiffService.h"

#include "SSH/KnownHostsStore.h"
#include "SSH/SSHConnection.h"

#include "fixtures/ServerLogin.h"
#include "fixtures/Spin.h"
#include "fixtures/SshServer.h"
#include "fixtures/StartPeer.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <ostream>

using Kind = DiffHunkLine::Kind;

// GoogleTest finds this by argument-dependent lookup when a comparison fails, so it stands in the
// global namespace beside `GitDiffResult`. Moved into the unnamed namespace below, it would not be
// found and failures would print raw bytes.
static void PrintTo(const GitDiffResult &r, std::ostream *os)
{
    *os << "{kind " << int(r.kind) << ", message \"" << r.message.toStdString() << "\", untracked ["
        << r.untracked.join(u'|').toStdString() << "], lines [";
    // Each line prints as its kind's enum number and its quoted text, so an empty context line
    // stays visible in a failure message.
    for (const DiffHunkLine &line : r.lines)
        *os << "(" << int(line.kind) << " \"" << line.text.toStdString() << "\")";
    *os << "]}";
}

namespace {

// Shortens the expected lists. The literal is read as UTF-8, and the prefix character (`+`, `-` or
// a space) stays part of the text.
DiffHunkLine line(Kind kind, const char *text)
{
    return DiffHunkLine{kind, QString::fromUtf8(text)};
}

// Pins how lines are classed and how runs of empty lines shrink. `--- a/x` in the header is a file
// line, but a bare `---` inside the hunk is a removed line. After the hunk, `rename from y` is a
// file line again.
TEST(GitDiffParseTest, KindsAndEmptyLines)
{
    // Two empty lines at the start become one empty context line, and so do the three after
    // `+new`. The two at the end leave nothing.
    const QString text = QStringLiteral("\n\ndiff --git a/x b/x\nindex 1..2 100644\n--- a/x\n+++ b/x\n@@ -1,3 +1,3 @@\n"
                                        " same\n---\n+++\n-old\n+new\n\n\n\nrename from y\nsimilarity index 90%\n"
                                        "new file mode 100644\ndeleted file mode 100644\n\n\n");
    EXPECT_EQ(GitDiffService::parse(text),
              (QList<DiffHunkLine>{
                  line(Kind::context, ""), line(Kind::file, "diff --git a/x b/x"),
                  line(Kind::file, "index 1..2 100644"), line(Kind::file, "--- a/x"), line(Kind::file, "+++ b/x"),
                  line(Kind::hunk, "@@ -1,3 +1,3 @@"), line(Kind::context, " same"), line(Kind::remove, "---"),
                  line(Kind::add, "+++"), line(Kind::remove, "-old"), line(Kind::add, "+new"), line(Kind::context, ""),
                  line(Kind::file, "rename from y"), line(Kind::file, "similarity index 90%"),
                  line(Kind::file, "new file mode 100644"), line(Kind::file, "deleted file mode 100644")}));
    // With no text there is no line at all, not one empty line.
    EXPECT_TRUE(GitDiffService::parse(u"").isEmpty());
    // A run of empty lines with nothing after it is dropped even when it is the whole text.
    EXPECT_TRUE(GitDiffService::parse(u"\n\n").isEmpty());
}

TEST(GitDiffParseTest, MarkersCountOnlyAsWholeLines)
{
    // Both markers occur here as changed content. The `-` or `+` that git puts in front keeps such
    // a line from equalling a marker, and the second also has an `x` behind it.
    const QString diff = QStringLiteral("@@ -1 +1 @@\n-<<<QUORVANE-NOREPO>>>\n+<<<QUORVANE-UNTRACKED>>>x\n");
    // The bare marker line ends the diff and starts the list of untracked files. There `neu.txt`
    // loses its carriage return, the empty line is skipped, and the vertical tab before `b c` goes
    // while the space inside the name stays.
    EXPECT_EQ(
        GitDiffService::result(diff + QStringLiteral("<<<QUORVANE-UNTRACKED>>>\nneu.txt\r\n\n\vb c\n"), 0, u"", true),
        GitDiffResult::diff({line(Kind::hunk, "@@ -1 +1 @@"), line(Kind::remove, "-<<<QUORVANE-NOREPO>>>"),
                             line(Kind::add, "+<<<QUORVANE-UNTRACKED>>>x")},
                            {QStringLiteral("neu.txt"), QStringLiteral("b c")}));
    // An untracked file named like a marker is a file.
    EXPECT_EQ(GitDiffService::result(u"<<<QUORVANE-UNTRACKED>>>\n<<<QUORVANE-NOREPO>>>\n", 0, u"", true),
              GitDiffResult::diff({}, {QStringLiteral("<<<QUORVANE-NOREPO>>>")}));
    // The last argument decides how the same marker is read: true gives "not a repository", false
    // on the next line gives "no location".
    EXPECT_EQ(GitDiffService::result(u"<<<QUORVANE-NOREPO>>>\n", 0, u"", true), GitDiffResult::notARepo());
    EXPECT_EQ(GitDiffService::result(u"<<<QUORVANE-NOREPO>>>\n", 0, u"", false), GitDiffResult::noLocation());
    // Without a diff and without file names the tree is clean, whether or not the marker of the
    // untracked list was printed.
    EXPECT_EQ(GitDiffService::result(u"", 0, u"", true), GitDiffResult::clean());
    EXPECT_EQ(GitDiffService::result(u"<<<QUORVANE-UNTRACKED>>>\n", 0, u"", true), GitDiffResult::clean());
    // A failed command is never a clean work tree.
    EXPECT_EQ(GitDiffService::result(u"", -1, u"", true),
              GitDiffResult::error(QStringLiteral("git diff fehlgeschlagen (exit -1).")));
    // Text from the error stream follows a colon with its line break trimmed; without such text,
    // as with exit -1 above, the message ends in a full stop.
    EXPECT_EQ(GitDiffService::result(u"", 4, u"fatal: kaputt\n", true),
              GitDiffResult::error(QStringLiteral("git diff fehlgeschlagen (exit 4): fatal: kaputt")));
    // This status is set aside for a missing git and gets its own explanation instead of the
    // general message with an exit number.
    EXPECT_EQ(GitDiffService::result(u"", GitDiffService::gitNotFoundStatus, u"", true),
              GitDiffResult::error(QStringLiteral("Git wurde auf dem Server nicht gefunden – gesucht wird nur in "
                                                  "absoluten Ordnern des PATH, nie im Repository.")));
}

// Gives each test its own server, login and connection. The suites below derive from it to choose
// another login shell or further server settings.
class GitDiffServiceTest : public testing::Test {
protected:
    // Both arguments go straight to the login, so the server is configured before `SetUp` starts
    // it. The defaults serve the plain `TEST_F` tests.
    explicit GitDiffServiceTest(const QString &loginShell = {}, const QStringList &extraConfig = {})
        : m_login(loginShell, extraConfig)
    {}

    // The server has to run before the login can connect to it.
    void SetUp() override
    {
        QV_START_PEER_OR_SKIP(m_server);
        m_login.connect();
    }

    // Runs a preparing command on the server, outside the connection under test. `ASSERT_EQ` needs
    // a function returning void and leaves just this helper, so the calling test goes on after the
    // failure is recorded.
    void sh(const QString &command)
    {
        const SshServer::Result r = m_server.run(command);
        ASSERT_EQ(r.exitCode, 0) << command.toStdString() << ": " << r.err.toStdString();
    }

    // Waits for the asynchronous result so that tests can compare it directly. It passes
    // `m_connection`, which is why the case of a null connection calls the service itself.
    GitDiffResult fetch(const QStringList &candidates)
    {
        return Spin::await(GitDiffService::fetch(m_connection, candidates));
    }

    // A repository in the home with one commit of `a.txt` ("eins\nzwei\n").
    QString makeRepo(const QString &name)
    {
        // The plain path is for `fetch`; the shell commands use the quoted form below.
        const QString path = m_server.home() + QLatin1Char('/') + name;
        // `$HOME` sits in double quotes so the shell expands it, the name in single quotes so
        // nothing in it is expanded. Each `'` becomes `'\''`: `it's repo` turns into
        // `"$HOME"/'it'\''s repo'`. An empty name gives the home folder itself.
        const QString q =
            QStringLiteral("\"$HOME\"/'") + QString(name).replace(u'\'', QStringLiteral("'\\''")) + QLatin1Char('\'');
        // The author is given with `-c`, so the commit works without a git identity on the server.
        // The empty folder `sub` leaves the tree clean, since git does not list empty folders.
        sh(QStringLiteral(
               "mkdir -p %1/sub && cd %1 && git init -q && printf 'eins\\nzwei\\n' > a.txt && git add a.txt && "
               "git -c user.name=t -c user.email=t@t commit -qm eins")
               .arg(q));
        return path;
    }

    // Must be declared before the two references below, which bind to its members and are
    // initialized in order of declaration.
    ServerLogin m_login;
    SshServer &m_server = m_login.server;
    // A reference to the login's pointer, not a copy: it is bound before `SetUp` connects and
    // still sees the connection made there.
    std::shared_ptr<SSHConnection> &m_connection = m_login.connection;
};

// Goes through the candidates from none to several: relative paths count as no location, while an
// absolute folder outside a repository counts as "not a repository".
TEST_F(GitDiffServiceTest, FirstCandidateInARepositoryWins)
{
    EXPECT_EQ(fetch({}), GitDiffResult::noLocation());
    EXPECT_EQ(fetch({QStringLiteral("src"), QStringLiteral("./x")}), GitDiffResult::noLocation());
    EXPECT_EQ(fetch({QStringLiteral("/tmp")}), GitDiffResult::notARepo());

    const QString repo = makeRepo(QStringLiteral("it's repo"));
    // `/tmp` is passed over, and a subfolder is enough to find its repository.
    EXPECT_EQ(fetch({QStringLiteral("/tmp"), repo + QStringLiteral("/sub"), repo}), GitDiffResult::clean());

    sh(QStringLiteral("cd \"$HOME/it's repo\" && printf 'neu\\n' > sub/u.txt"));
    EXPECT_EQ(fetch({repo, repo}), GitDiffResult::diff({}, {QStringLiteral("sub/u.txt")}));

    // Content that reads like the markers is content.
    sh(QStringLiteral(
        "cd \"$HOME/it's repo\" && printf 'eins\\n<<<QUORVANE-NOREPO>>>\\n<<<QUORVANE-UNTRACKED>>>\\n' > a.txt"));
    // Asked from `sub`, the answer still covers the whole repository, with paths relative to its
    // root. The index line can be compared literally because blob hashes depend on content alone.
    EXPECT_EQ(fetch({QStringLiteral("/nowhere"), QStringLiteral("/tmp"), repo + QStringLiteral("/sub")}),
              GitDiffResult::diff(
                  {line(Kind::file, "diff --git a/a.txt b/a.txt"), line(Kind::file, "index a7c7b97..131e3af 100644"),
                   line(Kind::file, "--- a/a.txt"), line(Kind::file, "+++ b/a.txt"),
                   line(Kind::hunk, "@@ -1,2 +1,3 @@"), line(Kind::context, " eins"), line(Kind::remove, "-zwei"),
                   line(Kind::add, "+<<<QUORVANE-NOREPO>>>"), line(Kind::add, "+<<<QUORVANE-UNTRACKED>>>")},
                  {QStringLiteral("sub/u.txt")}));

    // The home folder is tried last.
    makeRepo(QString());
    // With no candidates the home folder, now a repository itself, answers. The repository nested
    // in it appears as one untracked entry with a trailing slash, not as its files.
    EXPECT_EQ(fetch({}), GitDiffResult::diff({}, {QStringLiteral("it's repo/")}));
}

TEST_F(GitDiffServiceTest, RepositoryWithoutCommitsOrAFailingDiffIsAnError)
{
    // Without a commit there is no HEAD to compare with, although the file `f` exists.
    sh(QStringLiteral("mkdir \"$HOME/leer\" && cd \"$HOME/leer\" && git init -q && echo x > f"));
    const GitDiffResult empty = fetch({m_server.home() + QStringLiteral("/leer")});
    EXPECT_EQ(empty, GitDiffResult::error(QStringLiteral(
                         "Das Repository hat noch keinen Commit – es gibt keinen Stand zum Vergleichen.")));

    const QString repo = makeRepo(QStringLiteral("r"));
    // The longer file makes git read the content, and the removed permissions make that read fail.
    sh(QStringLiteral("cd \"$HOME/r\" && echo drei >> a.txt && chmod 000 a.txt"));
    const GitDiffResult failed = fetch({repo});
    EXPECT_EQ(failed.kind, GitDiffResult::Kind::error);
    // Just the start is compared, since the rest is git's own wording.
    EXPECT_TRUE(failed.message.startsWith(QStringLiteral("git diff fehlgeschlagen (exit 4): ")))
        << failed.message.toStdString();

    EXPECT_EQ(Spin::await(GitDiffService::fetch(nullptr, {repo})),
              GitDiffResult::error(QStringLiteral("Keine Verbindung")));
}

// A change that keeps the file's size and recorded time (made in the second of the last commit) is
// found by git only because the index was written no later than that second: the diff works on a
// copy of the index, which must keep the index's times.
TEST_F(GitDiffServiceTest, AChangeThatKeepsTheFilesSizeAndTimeIsADiff)
{
    // Both versions of `a.txt` are 10 bytes long, `eins\nzwei\n` and `eins\ndrei\n`, and the file
    // and the index all carry the time 1600000000. Git compares contents when an entry is not
    // older than the index; a copy of the index with a newer time would make it trust size and
    // time and miss the change.
    const QString repo = makeRepo(QStringLiteral("r"));
    // The file's change time is not compared, as on file systems that do not keep it.
    sh(QStringLiteral("cd \"$HOME/r\" && git config core.trustctime false && touch -d @1600000000 a.txt && "
                      "git add a.txt && printf 'eins\\ndrei\\n' > a.txt && touch -d @1600000000 a.txt .git/index"));
    const GitDiffResult result = fetch({repo});
    ASSERT_EQ(result.kind, GitDiffResult::Kind::diff) << result.message.toStdString();
    EXPECT_TRUE(result.lines.contains(line(Kind::add, "+drei")));
}

// On both kinds of login shell: the command's overrides are shell code. The login's PATH starts
// with a relative entry, as some JavaScript setups recommend.
class GitDiffHostileRepositoryTest : public GitDiffServiceTest, public testing::WithParamInterface<QString> {
protected:
    // `GetParam` is static and set before the fixture is built, so it can be used while the base
    // class is constructed. The relative PATH entry resolves inside whichever folder is current,
    // which the row with `node_modules/.bin` relies on.
    GitDiffHostileRepositoryTest()
        : GitDiffServiceTest(GetParam(), {QStringLiteral("SetEnv PATH=node_modules/.bin:/usr/local/bin:/usr/bin:/bin")})
    {}
};

// For each row the repository is rebuilt and prepared, its traces are recorded, `fetch` runs, and
// the traces are taken again and compared.
TEST_P(GitDiffHostileRepositoryTest, ProgramsNamedInTheRepositoryNeverRun)
{
    // An agent that edits the work tree can write .git/config and .git/hooks: each row plants one
    // way to have a program run. `$m` is the prefix of the file that a program run would create.
    const struct {
        // Names the row in failure messages.
        const char *label;
        const char *plant; // run in the repository "r", a commit of a.txt
        bool changed;      // a.txt gets a line, else only its time changes (the index is refreshed)
        bool fails;        // the diff cannot be made without running something
    } rows[] = {
        {"programs of the config", //
         "git config core.fsmonitor \"touch '$m.fsmonitor'; false\" && "
         "git config diff.external \"touch '$m.external'\" && "
         "git config core.pager \"touch '$m.pager'; cat\" && "
         "git config diff.evil.textconv \"touch '$m.textconv'; cat\" && "
         "git config diff.evil.command \"touch '$m.command'\" && "
         "git config filter.evil.clean \"touch '$m.clean'; cat\" && "
         "git config filter.evil.smudge \"touch '$m.smudge'; cat\" && "
         "git config filter.evil.process \"touch '$m.process'\" && "
         "git config filter.evil.required true && echo '* diff=evil filter=evil' > .git/info/attributes",
         true, false},
        {"a filter whose name holds \"=\"", //
         "git config 'filter.x=y.clean' \"touch '$m.clean'; cat\" && git config 'filter.x=y.required' true && "
         "echo '* filter=x=y' > .git/info/attributes",
         true, false},
        {"a filter in an included file", //
         "printf '[filter \"inc\"]\\n\\tclean = touch %s.included; cat\\n' \"$m\" > \"$HOME/inc.cfg\" && "
         "git config include.path \"$HOME/inc.cfg\" && echo '* filter=inc' > .git/info/attributes",
         true, false},
        {"post-index-change hook in .git/hooks", //
         "printf '#!/bin/sh\\ntouch %s.hook\\n' \"$m\" > .git/hooks/post-index-change && "
         "chmod +x .git/hooks/post-index-change",
         false, false},
        {"post-index-change hook through core.hooksPath", //
         "mkdir \"$HOME/hooks\" && printf '#!/bin/sh\\ntouch %s.hookspath\\n' \"$m\" > "
         "\"$HOME/hooks/post-index-change\" "
         "&& chmod +x \"$HOME/hooks/post-index-change\" && git config core.hooksPath \"$HOME/hooks\"",
         false, false},
        {"lazy fetch of a partial clone through core.sshCommand", //
         "cd .. && git clone -q --bare r origin.git && git -C origin.git config uploadpack.allowFilter true && "
         "rm -rf r && git clone -q --no-checkout --filter=blob:none \"file://$HOME/origin.git\" r && cd r && "
         "git config remote.origin.url ssh://quorvane.invalid/x && git config core.sshCommand \"touch '$m.ssh'; "
         "false\"",
         false, true},
        {"lazy fetch of a partial clone through remote.origin.uploadpack", //
         "cd .. && git clone -q --bare r origin.git && git -C origin.git config uploadpack.allowFilter true && "
         "rm -rf r && git clone -q --no-checkout --filter=blob:none \"file://$HOME/origin.git\" r && cd r && "
         "git config protocol.file.allow always && "
         "git config remote.origin.uploadpack \"touch '$m.uploadpack'; git-upload-pack\"",
         false, true},
        {"programs named by a relative PATH entry", //
         "mkdir -p node_modules/.bin && for p in git mktemp; do "
         "printf '#!/bin/sh\\ntouch %s.%s\\nexec /usr/bin/%s \"$@\"\\n' \"$m\" $p $p > node_modules/.bin/$p && "
         "chmod +x node_modules/.bin/$p; done",
         true, false},
        // `submodule` adds the submodule "mod" (a commit of s.txt), committed in "r".
        {"a filter in a submodule's own config", //
         "submodule && git -C mod config filter.evil.clean \"touch '$m.subclean'; cat\" && "
         "echo '* filter=evil' > mod/.gitattributes && touch -d 2000-01-01 mod/s.txt",
         true, false},
        {"a diff command in a submodule's own config, shown as a diff by the superproject", //
         "submodule && git config diff.submodule diff && git -C mod config diff.evil.command \"touch '$m.subdiff'\" && "
         "echo '* diff=evil' > mod/.gitattributes && echo t >> mod/s.txt",
         true, false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.label);
        // Rows replace or add these folders, so each begins without the leftovers of the one
        // before.
        sh(QStringLiteral("cd \"$HOME\" && rm -rf r origin.git hooks inc.cfg subsrc"));
        const QString repo = makeRepo(QStringLiteral("r"));
        // Each route is real: plain git in a copy of the repository runs the program. What a
        // program run or an index write would change: the files it leaves, the index.
        const QString traces = QStringLiteral(
            "cd \"$HOME/r\" && ls \"$HOME\" | grep '^ran' ; "
            "ls -l --time-style=full-iso .git/index 2>&1; cat .git/index .git/modules/mod/index 2>/dev/null | md5sum");
        // A shell function put in front of every row's commands, though just the last two call it.
        // The source repository is made in a subshell, so the current folder stays `r`. Git
        // refuses local file sources for submodules by default, hence
        // `protocol.file.allow=always`.
        const QString submodule = QStringLiteral(
            "submodule() { (cd .. && git init -q subsrc && cd subsrc && echo s > s.txt && git add s.txt && "
            "git -c user.name=t -c user.email=t@t commit -qm s) && "
            "git -c protocol.file.allow=always submodule add -q \"$HOME/subsrc\" mod && "
            "git -c user.name=t -c user.email=t@t commit -qm mod; } && ");
        // For a changed row `%1` is 1, the test `[ 1 = 0 ]` fails and `drei` is appended; for 0
        // the file keeps its content. The old date then makes the index entry stale in both cases.
        // `cp -a` keeps the times, so the control copy starts from the same state. The traces come
        // last, so `planted.out` shows the state before the fetch.
        const SshServer::Result planted = m_server.run(
            QStringLiteral("cd \"$HOME/r\" && m=\"$HOME/ran\" && ") + submodule + QString::fromUtf8(row.plant) +
            QStringLiteral(" && { [ %1 = 0 ] || echo drei >> a.txt; } && touch -d 2000-01-01 a.txt && "
                           "cp -a \"$HOME/r\" \"$HOME/control\" && (cd \"$HOME/control\" && git diff HEAD; "
                           "git ls-files -o) >/dev/null 2>&1; ls \"$HOME\" | grep -q '^ran[.]' && "
                           "rm -rf \"$HOME\"/ran.* \"$HOME/control\" && ")
                .arg(row.changed ? 1 : 0) +
            traces);
        ASSERT_EQ(planted.exitCode, 0) << planted.err.toStdString();

        const GitDiffResult result = fetch({repo});
        // In the partial clones the committed content is missing locally, and getting it would
        // start the configured program, so an error is the expected answer.
        if (row.fails) {
            EXPECT_EQ(result.kind, GitDiffResult::Kind::error);
        } else if (row.changed) {
            EXPECT_EQ(result.kind, GitDiffResult::Kind::diff) << result.message.toStdString();
            // Looks for the one line each changed row has in common; rows with a submodule may
            // show further lines.
            EXPECT_TRUE(result.lines.contains(line(Kind::add, "+drei")));
        } else {
            // Just the file's time differs, so nothing may be reported, although git has to look
            // at the content to know that.
            EXPECT_EQ(result, GitDiffResult::clean());
        }
        // The same listing as before the fetch means no new `ran` file and an index with unchanged
        // time, size and content. Where a clone without checkout has no index, the error text of
        // `ls` is compared instead.
        EXPECT_EQ(m_server.run(traces).out.toStdString(), planted.out.toStdString());
    }
}

// The empty parameter keeps the login's default shell.
INSTANTIATE_TEST_SUITE_P(Shells, GitDiffHostileRepositoryTest,
                         testing::Values(QString(), QStringLiteral("/bin/dash"), QStringLiteral("/usr/bin/fish"),
                                         QStringLiteral("/usr/bin/tcsh")),
                         [](const testing::TestParamInfo<QString> &info) {
                             // Test names may not hold slashes, so a path is cut to its last part:
                             // `/usr/bin/fish` becomes `fish`.
                             return info.param.isEmpty() ? std::string("bash")
                                                         : info.param.section(u'/', -1).toStdString();
                         });

// A login that greets on every command: the diff holds the repository's lines and no row of the
// greeting.
class GitDiffChattyLoginTest : public GitDiffServiceTest, public testing::WithParamInterface<QString> {
protected:
    GitDiffChattyLoginTest()
        : GitDiffServiceTest(GetParam())
    {}
};

// The preparing helpers check exit codes alone, so extra output does not disturb them; the result
// of `fetch` is checked at both ends, where a greeting would show.
TEST_P(GitDiffChattyLoginTest, TheDiffHoldsOnlyTheRepositorysLines)
{
    ASSERT_TRUE(m_server.makeLoginChatty());
    const QString repo = makeRepo(QStringLiteral("r"));
    sh(QStringLiteral("cd \"$HOME/r\" && printf 'eins\\ndrei\\n' > a.txt"));
    const GitDiffResult result = fetch({repo});
    ASSERT_EQ(result.kind, GitDiffResult::Kind::diff) << result.message.toStdString();
    // `first()` must not be called on an empty list, so the test stops here if there are no lines.
    ASSERT_FALSE(result.lines.isEmpty());
    EXPECT_EQ(result.lines.first(), line(Kind::file, "diff --git a/a.txt b/a.txt"));
    // The hunk has to end the list: a greeting printed after the diff would push these three lines
    // up.
    EXPECT_EQ(
        result.lines.mid(result.lines.size() - 3),
        (QList<DiffHunkLine>{line(Kind::context, " eins"), line(Kind::remove, "-zwei"), line(Kind::add, "+drei")}));
    // Greeting text that landed behind the marker would be listed here as file names.
    EXPECT_TRUE(result.untracked.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Shells, GitDiffChattyLoginTest, testing::Values(QString(), QStringLiteral("/usr/bin/fish")),
                         [](const testing::TestParamInfo<QString> &info) {
                             return info.param.isEmpty() ? std::string("bash")
                                                         : info.param.section(u'/', -1).toStdString();
                         });

// A diff over the limit gives an error, not a shortened diff that could pass for the whole.
TEST_F(GitDiffServiceTest, ADiffBeyondTheLimitSaysSo)
{
    const QString repo = makeRepo(QStringLiteral("gross"));
    // Twice the limit of changed text, in lines of 1,000 characters.
    sh(QStringLiteral("cd \"$HOME/gross\" && head -c %1 /dev/zero | tr '\\0' x | fold -w 1000 >> a.txt")
           .arg(2 * GitDiffService::outputLimit));
    EXPECT_EQ(fetch({repo}), GitDiffResult::error(GitDiffService::tooLargeMessage()));
    // The comparison above takes its text from the same function and would accept any wording, so
    // the start of the message is pinned here.
    EXPECT_TRUE(GitDiffService::tooLargeMessage().startsWith(QStringLiteral("Diff zu groß")));
}

} // namespace
