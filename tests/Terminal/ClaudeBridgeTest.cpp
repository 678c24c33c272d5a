/*
 * Checks that the bridge's hook can be installed into a login's Claude Code settings, reported,
 * run and removed again, and that the tool calls it logs can be read back. The tests built on the
 * fixture act over SSH on a test server and then read the results straight from the home folder on
 * disk. Their steps depend on order: install puts the script and the settings entry in place, the
 * hook run creates the log, and only then is there an approval to read. The two plain tests near
 * the end need no server and feed text directly to the functions that merge settings and parse
 * output.
 */
#include "Terminal/ClaudeBridge.h"

#include "SSH/KnownHostsStore.h"
#include "SSH/RemoteCommand.h"
#include "SSH/SSHConnection.h"

#include "fixtures/ServerLogin.h"
#include "fixtures/Spin.h"
#include "fixtures/SshServer.h"
#include "fixtures/StartPeer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

using json = nlohmann::json;
using Kind = ClaudeApproval::Line::Kind;

namespace {

// The bridge against a real sshd whose login has a HOME of its own, once with bash and once with
// dash as the login shell that runs the bridge's commands.
class ClaudeBridgeTest : public testing::TestWithParam<QString> {
protected:
    ClaudeBridgeTest()
        : m_login(GetParam())
    {}

    // The server has to be running before the login connects to it. When it cannot be started, the
    // macro skips the test at this point and connect() is not reached.
    void SetUp() override
    {
        QV_START_PEER_OR_SKIP(m_server);
        m_login.connect();
    }

    // Runs a shell command as the login user (in its throw-away home).
    SshServer::Result sh(const QString &command, const QByteArray &input = {}, int timeoutMs = 60000)
    {
        return m_server.run(command, input, timeoutMs);
    }

    QString home() const { return m_server.home(); }
    QString settingsPath() const { return home() + QStringLiteral("/.claude/settings.json"); }

    // The file as it is on disk (the home is on this machine); none when it is missing.
    static std::optional<QByteArray> read(const QString &path)
    {
        QFile file(path);
        // A missing file gives nullopt and an empty file an empty array, so a comparison with
        // expected bytes also fails when the file does not exist.
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        return file.readAll();
    }

    // A missing file is parsed as the text "null", so a comparison with an expected object fails
    // normally instead of throwing. Malformed content does throw, which is why tests with broken
    // settings compare raw bytes through read().
    json settings() const { return json::parse(read(settingsPath()).value_or("null").toStdString()); }

    // The entry that install is expected to add. The path stands without quotes, which matches
    // only a home that hookCommand() leaves plain; a home with a space gets a quoted command.
    // json::array is spelled out because nlohmann::json may otherwise read nested braces as an
    // object.
    json bridgeEntry() const
    {
        return json{
            {"matcher", "Bash|Edit|Write|MultiEdit"},
            {"hooks", json::array({json{{"type", "command"},
                                        {"command", (home() + QStringLiteral("/.quorvane/hook.sh")).toStdString()},
                                        {"timeout", 120}}})}};
    }

    // The content travels over standard input rather than inside the command, so quotes,
    // backslashes and line breaks need no shell escaping. A failed ASSERT here leaves only this
    // helper; the calling test carries on.
    void writeSettings(const QByteArray &content)
    {
        ASSERT_EQ(sh(QStringLiteral("mkdir -p ~/.claude && cat > ~/.claude/settings.json"), content).exitCode, 0);
    }

    std::optional<ClaudeBridge::BridgeError> install() { return Spin::await(ClaudeBridge::install(m_connection)); }
    std::optional<ClaudeBridge::BridgeError> remove() { return Spin::await(ClaudeBridge::remove(m_connection)); }
    std::optional<ClaudeBridge::Status> status() { return Spin::await(ClaudeBridge::status(m_connection)); }

    // The log's last call read when the log was written `age` seconds ago by the server's clock.
    // The read must fall into the second of the touch (an older log is stale anyway); the rare
    // tick in between is retried, often on a busy machine, where three commands of a login shell
    // like tcsh fill much of a second. Over the open connection, so that little time passes.
    std::optional<std::optional<ClaudeApproval>> latestAtAge(int age)
    {
        // Trimming removes the line feed after the number, so two clock readings can be compared
        // as bytes.
        const auto now = [&](const QString &command) {
            return Spin::await(m_connection->exec(command)).standardOutput.trimmed();
        };
        for (int attempt = 0; attempt < 40; ++attempt) {
            // One command reads the clock, sets the log's time and prints the same second. With n
            // = 1000 and an age of 299, the log is dated 701 and "1000" comes back; if the clock
            // still says 1000 after the read, the log was exactly 299 seconds old during it.
            const QByteArray before =
                now(QStringLiteral("n=$(date +%s); touch -d \"@$((n - %1))\" ~/.quorvane/events.jsonl; echo $n").arg(age));
            std::optional<ClaudeApproval> approval = Spin::await(ClaudeBridge::latestApproval(m_connection));
            if (now(QStringLiteral("date +%s")) == before)
                return approval;
        }
        // The outer nullopt means that no attempt stayed within one second. It differs from an
        // inner nullopt, where the timing held but no current approval was found, so callers have
        // to check both levels.
        return std::nullopt;
    }

    // Has to stay declared before the two references below, which are bound to its members during
    // construction.
    ServerLogin m_login;
    SshServer &m_server = m_login.server;
    // A reference, not a copy: the fixture is constructed before SetUp() connects, so a copy would
    // keep the pointer's earlier value.
    std::shared_ptr<SSHConnection> &m_connection = m_login.connection;
};

// Follows one installation through its whole life: nothing there, installed, one call logged, the
// log trimmed, the approval going stale, and removal. Each stage relies on the files of the one
// before, so the steps cannot be reordered.
TEST_P(ClaudeBridgeTest, InstallLogsEveryToolCallAndRemoveTakesItAway)
{
    // The two flags stand for the script and the settings entry, in that order; the third value is
    // the home folder the server reports.
    EXPECT_EQ(status(), (ClaudeBridge::Status{false, false, home()}));
    EXPECT_TRUE(ClaudeBridge::hookScript().startsWith("#!/usr/bin/env bash\n"));
    EXPECT_FALSE(ClaudeBridge::hookScript().endsWith('\n'));

    ASSERT_EQ(install(), std::nullopt);
    EXPECT_EQ(status(), (ClaudeBridge::Status{true, true, home()}));
    // A comparison of bytes, so the script has to arrive without an added line feed at its end.
    EXPECT_EQ(read(home() + QStringLiteral("/.quorvane/hook.sh")), ClaudeBridge::hookScript());
    EXPECT_EQ(sh(QStringLiteral("stat -c %a ~/.quorvane")).out, QByteArray("700\n"));
    EXPECT_EQ(settings(), (json{{"hooks", {{"PreToolUse", json::array({bridgeEntry()})}}}}));
    // There was no settings file before this install, so there is nothing to back up.
    EXPECT_FALSE(QFile::exists(settingsPath() + QStringLiteral(".quorvane-bak")));
    EXPECT_EQ(Spin::await(ClaudeBridge::latestApproval(m_connection)), std::nullopt); // no log yet

    // Claude Code hands the call over pretty-printed; the hook keeps it on one line.
    const QByteArray call = "{\n  \"session_id\": \"abc\",\n  \"tool_name\": \"Bash\",\n  \"tool_input\": {\n"
                            "    \"command\": \"echo \\\"gr\xc3\xbc\xc3\x9f"
                            "e\\\" \\\\ 'x'\\nls \xe2\x9c\x93\",\n"
                            "    \"description\": \"Zeilen\\nund \\\\n\"\n  }\n}\n";
    // The literal above is split after \x9f because a hex escape takes in every hex digit that
    // follows; the "e" of the next piece would otherwise become part of it.
    ASSERT_EQ(sh(QStringLiteral("~/.quorvane/hook.sh"), call).exitCode, 0);
    const std::optional<ClaudeApproval> logged = Spin::await(ClaudeBridge::latestApproval(m_connection));
    ASSERT_TRUE(logged.has_value());
    EXPECT_EQ(logged->action, ClaudeApproval::Action::bash);
    EXPECT_TRUE(logged->exact);
    EXPECT_EQ(logged->preview,
              (QList<ClaudeApproval::Line>{ClaudeApproval::Line(Kind::context, QStringLiteral("echo \"grüße\" \\ 'x'")),
                                           ClaudeApproval::Line(Kind::context, QStringLiteral("ls ✓"))}));

    // 201 calls leave the last 200, each a line of JSON. Each call starts a handful of processes,
    // which a busy machine takes its time over.
    ASSERT_EQ(sh(QStringLiteral("i=1; while [ $i -le 201 ]; do printf '{\"tool_name\": \"Write\",\\n \"tool_input\": "
                                "{\"file_path\": \"/t/f%s.txt\", \"content\": \"a\\\\\\\\b\"}}' $i | "
                                "~/.quorvane/hook.sh; i=$((i + 1)); done"),
                 {}, 150000)
                  .exitCode,
              0);
    const QList<QByteArray> lines = read(home() + QStringLiteral("/.quorvane/events.jsonl")).value_or("").split('\n');
    ASSERT_EQ(lines.size(), 201); // 200 lines and the empty piece after the last line feed
    EXPECT_TRUE(lines.last().isEmpty());
    for (qsizetype i = 0; i < 200; ++i) {
        // With exceptions switched off, a broken line gives a discarded value that is not an
        // object. The assertion then fails and prints the line instead of ending the test with a
        // parse error.
        const json event = json::parse(lines[i].toStdString(), nullptr, false);
        ASSERT_TRUE(event.is_object()) << lines[i].toStdString();
        // The Bash call and 201 Write calls make 202, so the first two are trimmed away: the Bash
        // call and f1. Index 0 is therefore f2, and index 199 is f201.
        EXPECT_EQ(event["tool_input"]["file_path"], "/t/f" + std::to_string(i + 2) + ".txt");
        EXPECT_EQ(event["tool_input"]["content"], "a\\b");
    }

    // Fresh below 300 seconds by the server's clock, stale from then on.
    const auto fresh = latestAtAge(299);
    // The first check makes sure that the timing held, the second that an approval was found.
    ASSERT_TRUE(fresh.has_value());
    ASSERT_TRUE(fresh->has_value());
    EXPECT_EQ((*fresh)->question, QStringLiteral("f201.txt schreiben?"));
    const auto stale = latestAtAge(300);
    ASSERT_TRUE(stale.has_value());
    EXPECT_EQ(*stale, std::nullopt);

    ASSERT_EQ(remove(), std::nullopt);
    EXPECT_EQ(status(), (ClaudeBridge::Status{false, false, home()}));
    // Remove leaves an empty object in the file; it does not delete the settings file, even though
    // install created it. The log stays as well.
    EXPECT_EQ(settings(), json::object());
    EXPECT_TRUE(QFile::exists(home() + QStringLiteral("/.quorvane/events.jsonl")));
}

// The user's own hooks, other keys, backup and symbolic link have to survive install and remove.
TEST_P(ClaudeBridgeTest, SettingsOfTheUserAreKept)
{
    const json audit = {{"matcher", "Bash"},
                        {"hooks", json::array({{{"type", "command"}, {"command", "/usr/bin/audit"}}})}};
    // This local hides the fixture's read() for the rest of the test, hence the this->read calls
    // below.
    const json read = {{"matcher", "Read"}, {"hooks", json::array({{{"type", "command"}, {"command", "/opt/r"}}})}};
    // The empty "Stop" list is there on purpose: remove may clear up what the bridge leaves empty,
    // but not a list that was empty before.
    const json user = {{"model", "opus"},
                       {"env", {{"PATH", "/a/b"}}},
                       {"hooks", {{"PreToolUse", json::array({audit, read})}, {"Stop", json::array()}}}};
    writeSettings(QByteArray::fromStdString(user.dump(4)));

    ASSERT_EQ(install(), std::nullopt);
    json withBridge = user;
    withBridge["hooks"]["PreToolUse"].push_back(bridgeEntry());
    // This compares JSON values, so indentation and key order do not count. The backup below is
    // compared byte for byte.
    EXPECT_EQ(settings(), withBridge);
    EXPECT_EQ(this->read(settingsPath() + QStringLiteral(".quorvane-bak")), QByteArray::fromStdString(user.dump(4)));

    // A second install adds nothing, and the backup stays the user's own file.
    ASSERT_EQ(install(), std::nullopt);
    EXPECT_EQ(settings(), withBridge);
    EXPECT_EQ(this->read(settingsPath() + QStringLiteral(".quorvane-bak")), QByteArray::fromStdString(user.dump(4)));

    ASSERT_EQ(remove(), std::nullopt);
    EXPECT_EQ(settings(), user);

    // Only the bridge's hooks: remove leaves neither "PreToolUse" nor "hooks".
    writeSettings("  \n\t\n");
    // With the old backup gone, the one checked below can only come from the next install. A file
    // of nothing but white space counts as empty settings, yet its exact bytes are still backed
    // up.
    ASSERT_EQ(sh(QStringLiteral("rm ~/.claude/settings.json.quorvane-bak")).exitCode, 0);
    ASSERT_EQ(install(), std::nullopt);
    EXPECT_EQ(this->read(settingsPath() + QStringLiteral(".quorvane-bak")), QByteArray("  \n\t\n"));
    EXPECT_EQ(settings(), (json{{"hooks", {{"PreToolUse", json::array({bridgeEntry()})}}}}));
    ASSERT_EQ(remove(), std::nullopt);
    EXPECT_EQ(settings(), json::object());

    // A linked settings file stays a link; the change lands in the file it points to.
    ASSERT_EQ(sh(QStringLiteral("printf '{\"model\": \"x\"}' > ~/.claude/real.json && "
                                "ln -sf real.json ~/.claude/settings.json"))
                  .exitCode,
              0);
    ASSERT_EQ(install(), std::nullopt);
    // Renaming a new file onto the path would replace the link itself, and real.json would keep
    // its old content.
    EXPECT_TRUE(QFileInfo(settingsPath()).isSymLink());
    EXPECT_EQ(json::parse(this->read(home() + QStringLiteral("/.claude/real.json")).value_or("").toStdString()),
              (json{{"model", "x"}, {"hooks", {{"PreToolUse", json::array({bridgeEntry()})}}}}));
    ASSERT_EQ(remove(), std::nullopt);
    EXPECT_TRUE(QFileInfo(settingsPath()).isSymLink());
    EXPECT_EQ(json::parse(this->read(home() + QStringLiteral("/.claude/real.json")).value_or("").toStdString()),
              (json{{"model", "x"}}));
    // Three names and the empty piece after the last line feed make four, so a leftover temporary
    // file would raise the count.
    EXPECT_TRUE(sh(QStringLiteral("ls -A ~/.claude")).out.split('\n').size() == 4) // link, real, backup
        << sh(QStringLiteral("ls -A ~/.claude")).out.toStdString();
}

// Each case makes install fail with a particular message and then checks that the settings still
// hold the same bytes.
TEST_P(ClaudeBridgeTest, SettingsThatCannotBeReadOrExtendedAreLeftAlone)
{
    const struct {
        const char *label;
        QByteArray content;
        QString prepare; // after the content is written
        QString error;
    } cases[] = {
        {"syntax error", "{\"model\": ", {}, ClaudeBridge::BridgeError::malformedSettings().description()},
        {"not an object", "[1, 2]", {}, ClaudeBridge::BridgeError::malformedSettings().description()},
        {"hooks a list", "{\"hooks\": [1]}", {}, ClaudeBridge::BridgeError::unexpectedSettings("hooks").description()},
        {"PreToolUse an object",
         "{\"hooks\": {\"PreToolUse\": {\"matcher\": \"Bash\"}}}",
         {},
         ClaudeBridge::BridgeError::unexpectedSettings("hooks.PreToolUse").description()},
        {"PreToolUse with a text",
         "{\"hooks\": {\"PreToolUse\": [\"x\"]}}",
         {},
         ClaudeBridge::BridgeError::unexpectedSettings("hooks.PreToolUse").description()},
        {"unreadable", "{\"model\": \"x\"}", QStringLiteral("chmod 000 ~/.claude/settings.json"),
         QStringLiteral("settings.json konnte nicht gelesen werden")},
        {"folder not writable", "{\"model\": \"y\"}", QStringLiteral("chmod 500 ~/.claude"),
         QStringLiteral("settings.json konnte nicht geschrieben werden")},
        {"a key twice", "{\"model\": \"a\", \"model\": \"b\"}", {},
         ClaudeBridge::BridgeError::unkeptSettings(QStringLiteral("der Schlüssel „model“ steht doppelt")).description()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        // An earlier case may have taken away write access to the folder, which rm needs to empty
        // it. The semicolon lets the command go on when chmod fails because the folder does not
        // exist yet.
        ASSERT_EQ(sh(QStringLiteral("chmod -R u+rwx ~/.claude 2>/dev/null; rm -rf ~/.claude")).exitCode, 0);
        writeSettings(c.content);
        if (!c.prepare.isEmpty()) {
            ASSERT_EQ(sh(c.prepare).exitCode, 0);
        }
        const std::optional<ClaudeBridge::BridgeError> error = install();
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->description(), c.error);
        EXPECT_EQ(read(settingsPath()), c.content);
        // settings.json and the empty piece after the line feed make two, so neither a temporary
        // file nor a backup may remain after the failure.
        EXPECT_EQ(sh(QStringLiteral("ls -A ~/.claude")).out.split('\n').size(), c.prepare.contains(u"bak") ? 3 : 2)
            << "no temporary file is left behind";
        // Remove keeps the settings as they are and still deletes the script.
        EXPECT_EQ(remove(), std::nullopt);
        EXPECT_EQ(read(settingsPath()), c.content);
        EXPECT_FALSE(QFile::exists(home() + QStringLiteral("/.quorvane/hook.sh")));
    }
}

TEST_P(ClaudeBridgeTest, HookRunsInAHomeWithASpaceAndOverlappingRunsKeepTheLog)
{
    ASSERT_EQ(install(), std::nullopt);
    // The settings' command as Claude Code runs it, through a shell, for a home with a space.
    const QString spaced = home() + QStringLiteral("/mein home");
    ASSERT_EQ(sh(QStringLiteral("mkdir -p \"$HOME/mein home/.quorvane\" && "
                                "cp ~/.quorvane/hook.sh \"$HOME/mein home/.quorvane/\""))
                  .exitCode,
              0);
    const QString command = ClaudeBridge::hookCommand(spaced);
    EXPECT_EQ(command, QStringLiteral("'") + spaced + QStringLiteral("/.quorvane/hook.sh'"));
    // Two shells read this command. shellQuote() adds the layer that the outer shell strips, so
    // the inner sh still sees the quotes of hookCommand() and takes the path with its space as one
    // word. HOME is changed as well, so the log lands under the home with the space.
    ASSERT_EQ(sh(QStringLiteral("HOME=\"$HOME/mein home\" sh -c %1").arg(RemoteCommand::shellQuote(command)),
                 R"({"tool_name": "Bash", "tool_input": {"command": "ls"}})")
                  .exitCode,
              0);
    EXPECT_EQ(read(spaced + QStringLiteral("/.quorvane/events.jsonl")).value_or("").count('\n'), 1);
    // A plain home keeps the plain path that earlier versions wrote.
    EXPECT_EQ(ClaudeBridge::hookCommand(QStringLiteral("/home/u")), QStringLiteral("/home/u/.quorvane/hook.sh"));

    // Three runs at a time, twenty times over: every line stays, none is lost to another's trim.
    ASSERT_EQ(sh(QStringLiteral("rm -f ~/.quorvane/events.jsonl; i=1; while [ $i -le 20 ]; do "
                                "for j in 1 2 3; do printf '{\"n\": %s}' \"$i$j\" | ~/.quorvane/hook.sh & done; "
                                "wait; i=$((i + 1)); done"),
                 {}, 150000)
                  .exitCode,
              0);
    const QByteArray log = read(home() + QStringLiteral("/.quorvane/events.jsonl")).value_or("");
    EXPECT_EQ(log.count('\n'), 60);
    // The exact listing also shows that the runs leave no temporary files behind; the lock file
    // stays.
    EXPECT_EQ(sh(QStringLiteral("ls ~/.quorvane")).out, QByteArray("events.jsonl\nevents.lock\nhook.sh\n"));
}

// The parameter is the login shell handed to ServerLogin. The name function turns "/bin/dash" into
// "dash", because test names may not contain slashes, and gives the empty parameter a name, since
// an empty one is not allowed.
INSTANTIATE_TEST_SUITE_P(Shells, ClaudeBridgeTest,
                         testing::Values(QString(), QStringLiteral("/bin/dash"), QStringLiteral("/usr/bin/fish"),
                                         QStringLiteral("/usr/bin/tcsh")),
                         [](const testing::TestParamInfo<QString> &info) {
                             return info.param.isEmpty() ? std::string("bash")
                                                         : info.param.section(u'/', -1).toStdString();
                         });

TEST(ClaudeBridgeSettingsTest, OnlySettingsThatSurviveARewriteAreRewritten)
{
    // The refused cases would not come back the same from a rewrite: 1.10 would turn into 1.1, the
    // 30-digit integer into a rounded floating-point number, and a doubled key would lose one of
    // its values. 18446744073709551615 is the largest unsigned 64-bit integer and still fits.
    const struct {
        const char *label;
        QByteArray content;
        bool kept;
    } cases[] = {
        {"plain", R"({"model": "opus", "n": 3, "f": 1.5, "big": 18446744073709551615, "t": "\u00e9\n"})", true},
        {"integer too big for 64 bits", R"({"n": 123456789012345678901234567890})", false},
        {"trailing zero", R"({"v": 1.10})", false},
        {"exponent", R"({"v": 1e3})", false},
        {"invalid UTF-8", "{\"model\": \"\xff\"}", false},
        {"byte order mark", "\xEF\xBB\xBF{}", false},
        {"key twice", R"({"a": 1, "a": 2})", false},
        {"key twice, nested", R"({"hooks": {"Stop": [], "Stop": []}})", false},
        {"same key in two objects", R"({"a": {"x": 1}, "b": {"x": 1}})", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        bool kept = true;
        try {
            const QByteArray merged = ClaudeBridge::mergedSettings(c.content, QStringLiteral("/home/u"));
            const json parsed = json::parse(merged.toStdString());
            // None of the accepted inputs has a "hooks" key, so the merge adds exactly one at the
            // top level.
            EXPECT_EQ(parsed.size(), json::parse(c.content.toStdString()).size() + 1);
        } catch (const ClaudeBridge::BridgeError &error) {
            kept = false;
            EXPECT_EQ(error.kind(), ClaudeBridge::BridgeError::Kind::unkeptSettings);
            EXPECT_TRUE(error.description().contains(QStringLiteral("nicht angetastet")));
        }
        EXPECT_EQ(kept, c.kept);
    }

    // An entry of an earlier version is ours: remove finds it beside the user's own hook, and
    // install puts the current one in its place.
    const QByteArray older = R"({"hooks": {"PreToolUse": [{"matcher": "Bash", "hooks": [
        {"type": "command", "command": "/home/a b/.quorvane/hook.sh"},
        {"type": "command", "command": "/usr/bin/audit"}]}]}})";
    const json user = {{"matcher", "Bash"}, {"hooks", json::array({{{"type", "command"}, {"command", "/usr/bin/audit"}}})}};
    // The old command is recognised although its path has a space and no quotes. Only that hook
    // leaves the group; the matcher and the audit hook stay.
    EXPECT_EQ(json::parse(ClaudeBridge::settingsWithoutBridge(older).value().toStdString()),
              (json{{"hooks", {{"PreToolUse", json::array({user})}}}}));
    const json merged = json::parse(ClaudeBridge::mergedSettings(older, QStringLiteral("/home/a b")).toStdString());
    // The user's group comes first without the old hook, and the new entry is appended behind it,
    // now with a quoted path because of the space.
    ASSERT_EQ(merged["hooks"]["PreToolUse"].size(), 2u);
    EXPECT_EQ(merged["hooks"]["PreToolUse"][0], user);
    EXPECT_EQ(merged["hooks"]["PreToolUse"][1]["hooks"][0]["command"], "'/home/a b/.quorvane/hook.sh'");
}

TEST(ClaudeBridgeLogTest, FreshnessAndShapeOfTheLastLine)
{
    const QByteArray call = R"({"tool_name": "Bash", "tool_input": {"command": "ls"}})";
    // The output holds the server's time, the log's time and the last logged line. 1000 - 701 =
    // 299 is fresh and 1000 - 700 = 300 is not; a log dated 1010 gives -10 and counts as fresh. In
    // the last case the command alone fills the limit, so the JSON around it pushes the line over.
    const struct {
        const char *label;
        QByteArray output;
        bool approval;
    } cases[] = {
        {"299 s", "1000\n701\n" + call + "\n", true},
        {"300 s", "1000\n700\n" + call + "\n", false},
        {"from the future", " 1000\t\n1010\n" + call + "\n", true},
        {"no log", "", false},
        {"time not a number", "1000\nx\n" + call + "\n", false},
        {"not JSON", "1000\n999\n{\"tool_name\": \n", false},
        {"input missing", "1000\n999\n{\"tool_name\": \"Bash\"}\n", false},
        {"input not an object", "1000\n999\n{\"tool_name\": \"Bash\", \"tool_input\": \"ls\"}\n", false},
        {"name not a text", "1000\n999\n{\"tool_name\": 1, \"tool_input\": {}}\n", false},
        {"line beyond the limit",
         "1000\n999\n{\"tool_name\": \"Bash\", \"tool_input\": {\"command\": \"" +
             QByteArray(ClaudeBridge::eventLineLimit, 'x') + "\"}}\n",
         false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(ClaudeBridge::approvalFromLog(c.output).has_value(), c.approval);
    }
    EXPECT_EQ(ClaudeBridge::parseStatus("\n/home/x y\nHOOK=0\nCFG=1\n"),
              (ClaudeBridge::Status{false, true, QStringLiteral("/home/x y")}));
    // Empty output still gives a usable status: both flags false and the literal text "$HOME" in
    // place of a path.
    EXPECT_EQ(ClaudeBridge::parseStatus(""), (ClaudeBridge::Status{false, false, QStringLiteral("$HOME")}));
}

} // namespace
