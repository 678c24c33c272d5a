#include "SSH/RemoteScript.h"

#include "SSH/RemoteCommand.h"

#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

namespace {

struct EndCase {
    const char *name;
    QByteArray standardError;
    std::optional<int> status;
    QByteArray left; // standard error once the end line is taken
};

class RemoteScriptEndTest : public testing::TestWithParam<EndCase> {};

TEST_P(RemoteScriptEndTest, TakesOnlyItsOwnLastLine)
{
    QByteArray standardError = GetParam().standardError;
    EXPECT_EQ(RemoteScript::takeEnd(standardError, "m4rk"), GetParam().status);
    EXPECT_EQ(standardError, GetParam().left);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, RemoteScriptEndTest,
    testing::Values(EndCase{"Alone", "quorvane-end:m4rk:0\n", 0, ""},
                    EndCase{"AfterTheScriptsOwnError", "kaputt\nquorvane-end:m4rk:255\n", 255, "kaputt\n"},
                    EndCase{"AfterAnUnfinishedLine", "kaputtquorvane-end:m4rk:3\n", 3, "kaputt"},
                    EndCase{"AnotherCommandsMark", "quorvane-end:other:0\n", std::nullopt, "quorvane-end:other:0\n"},
                    EndCase{"CutBeforeTheLineFeed", "quorvane-end:m4rk:0", std::nullopt, "quorvane-end:m4rk:0"},
                    EndCase{"NotTheLast", "quorvane-end:m4rk:0\nlater\n", std::nullopt, "quorvane-end:m4rk:0\nlater\n"},
                    EndCase{"NoStatus", "quorvane-end:m4rk:\n", std::nullopt, "quorvane-end:m4rk:\n"},
                    EndCase{"NotAStatus", "quorvane-end:m4rk:-1\n", std::nullopt, "quorvane-end:m4rk:-1\n"},
                    EndCase{"Nothing", "", std::nullopt, ""}),
    [](const auto &info) { return std::string(info.param.name); });

// sshd hands the request to the login shell as `<shell> -c <request>`. Whatever that shell is, sh
// gets every byte of the script as it stands (a quote, a backslash, `!`, `%`, a line feed, bytes
// beyond ASCII), runs it, and the end line carries its status.
TEST(RemoteScriptTest, EveryLoginShellHandsTheScriptToShUnchanged)
{
    QByteArray bytes;
    for (int b = 1; b < 256; ++b)
        bytes += char(b);
    bytes += "!! !$ \\\\ \\' %s %% $HOME `id` $(id)";
    const QByteArray script = "printf '%s' " + RemoteCommand::shellQuote(bytes) + "\necho >&2 fehler\nexit 3";
    const QByteArray mark = RemoteScript::newMark();
    const QByteArray request = RemoteScript::command(script, mark);
    ASSERT_LT(request.size(), RemoteScript::commandLimit);

    for (const char *shell : {"/bin/bash", "/bin/dash", "/usr/bin/zsh", "/usr/bin/fish", "/usr/bin/tcsh"}) {
        SCOPED_TRACE(shell);
        if (!QFile::exists(QString::fromLatin1(shell))) {
            ADD_FAILURE() << shell << " is not installed (scripts/bootstrap)";
            continue;
        }
        QProcess process;
        process.start(QString::fromLatin1(shell), {QStringLiteral("-c"), QString::fromLatin1(request)});
        ASSERT_TRUE(process.waitForFinished(10000));
        EXPECT_EQ(process.exitCode(), 3);
        EXPECT_EQ(process.readAllStandardOutput(), bytes);
        QByteArray standardError = process.readAllStandardError();
        EXPECT_EQ(RemoteScript::takeEnd(standardError, mark), 3);
        EXPECT_EQ(standardError, "fehler\n");
    }
}

} // namespace
