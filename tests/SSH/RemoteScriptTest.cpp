/*
 * Checks how a script is sent through an unknown login shell and how its own output and status are
 * told apart from what that shell prints. A mark ties the start line and the end line to one
 * command. OutputStart drops the standard output up to and including the start line, across any
 * cuts in the stream, and takeEnd removes the end line from standard error and returns its status.
 * The last test runs the whole path through real shells: mark, request, output, status.
 */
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
    // A copy, because takeEnd edits its argument: it cuts off the end line, and whatever stands
    // before and including a start line. Without a valid end line it returns nothing and leaves
    // the text untouched.
    QByteArray standardError = GetParam().standardError;
    EXPECT_EQ(RemoteScript::takeEnd(standardError, "m4rk"), GetParam().status);
    EXPECT_EQ(standardError, GetParam().left);
}

// The end line need not begin a line, since a script may stop in the middle of one: "kaputt" stays
// and 3 is read. Its line feed is required, because a line still arriving could show 25 of a
// status 255.
INSTANTIATE_TEST_SUITE_P(
    Lines, RemoteScriptEndTest,
    testing::Values(EndCase{"Alone", "quorvane-end:m4rk:0\n", 0, ""},
                    EndCase{"AfterTheStartAndTheLoginsNoise",
                            "Willkommen\nquorvane-start:m4rk\nkaputt\nquorvane-end:m4rk:1\n", 1, "kaputt\n"},
                    EndCase{"StartWithoutEnd", "quorvane-start:m4rk\nkaputt\n", std::nullopt,
                            "quorvane-start:m4rk\nkaputt\n"},
                    EndCase{"AfterTheScriptsOwnError", "kaputt\nquorvane-end:m4rk:255\n", 255, "kaputt\n"},
                    EndCase{"AfterAnUnfinishedLine", "kaputtquorvane-end:m4rk:3\n", 3, "kaputt"},
                    EndCase{"AnotherCommandsMark", "quorvane-end:other:0\n", std::nullopt, "quorvane-end:other:0\n"},
                    EndCase{"CutBeforeTheLineFeed", "quorvane-end:m4rk:0", std::nullopt, "quorvane-end:m4rk:0"},
                    EndCase{"NotTheLast", "quorvane-end:m4rk:0\nlater\n", std::nullopt, "quorvane-end:m4rk:0\nlater\n"},
                    EndCase{"NoStatus", "quorvane-end:m4rk:\n", std::nullopt, "quorvane-end:m4rk:\n"},
                    EndCase{"NotAStatus", "quorvane-end:m4rk:-1\n", std::nullopt, "quorvane-end:m4rk:-1\n"},
                    EndCase{"Nothing", "", std::nullopt, ""}),
    [](const auto &info) { return std::string(info.param.name); });

struct StartCase {
    const char *name;
    QByteArray stream;
    bool found;
    QByteArray output; // what passes once the start line came
};

class RemoteScriptStartTest : public testing::TestWithParam<StartCase> {};

// The same stream whole, cut in two at every place and byte by byte: only what follows the start
// line passes, and never more than a start line is held.
TEST_P(RemoteScriptStartTest, PassesOnlyWhatFollowsTheStartLineWhereverTheStreamIsCut)
{
    const QByteArray line = RemoteScript::startLine("m4rk");
    const QByteArray &stream = GetParam().stream;
    // Each cut is the end position of a piece, in rising order, with the stream's size last. Every
    // call starts a new OutputStart, so no held bytes carry over from one way of cutting to the
    // next.
    const auto feed = [&](const QList<qsizetype> &cuts) {
        RemoteScript::OutputStart start(line);
        QByteArray passed;
        qsizetype from = 0;
        for (const qsizetype cut : cuts) {
            passed += start.take(QByteArrayView(stream).sliced(from, cut - from)).toByteArray();
            from = cut;
        }
        EXPECT_EQ(start.found(), GetParam().found);
        // Holds without a start line too: then nothing passes and the whole stream counts as
        // dropped, including the part still held as a possible beginning.
        EXPECT_EQ(start.dropped(), stream.size() - passed.size());
        return passed;
    };
    EXPECT_EQ(feed({stream.size()}), GetParam().output);
    // The cuts at 0 and at the end add an empty piece, which must change nothing.
    for (qsizetype cut = 0; cut <= stream.size(); ++cut)
        EXPECT_EQ(feed({cut, stream.size()}), GetParam().output) << "cut at " << cut;
    QList<qsizetype> bytes;
    for (qsizetype cut = 1; cut <= stream.size(); ++cut)
        bytes.append(cut);
    EXPECT_EQ(feed(bytes), GetParam().output);
}

// After a beginning that breaks off, the search has to catch the real line right behind it. Once
// the line was found the search is over, so a second one passes as output. NoLine lacks just the
// line feed.
INSTANTIATE_TEST_SUITE_P(
    Streams, RemoteScriptStartTest,
    testing::Values(
        StartCase{"Quiet", "quorvane-start:m4rk\ndata", true, "data"},
        StartCase{"Greeting", "Willkommen auf dem Server\nquorvane-start:m4rk\n12 Bytes\nX\n", true, "12 Bytes\nX\n"},
        StartCase{"GreetingWithoutLineEnd", "Hallo!quorvane-start:m4rk\nA", true, "A"},
        StartCase{"AStartedLineBeforeTheLine", "quorvane-start:m4quorvane-start:m4rk\nA", true, "A"},
        StartCase{"AnotherCommandsLine", "quorvane-start:0ther\nquorvane-start:m4rk\n", true, ""},
        StartCase{"TheLineInTheOutput", "quorvane-start:m4rk\nquorvane-start:m4rk\n", true, "quorvane-start:m4rk\n"},
        StartCase{"NoLine", "Willkommen\nquorvane-start:m4rk", false, ""}, StartCase{"Nothing", "", false, ""}),
    [](const auto &info) { return std::string(info.param.name); });

// sshd hands the request to the login shell as `<shell> -c <request>`. Whatever that shell is, sh
// gets every byte of the script as it stands (a quote, a backslash, `!`, `%`, a line feed, bytes
// beyond ASCII), runs it, and the end line carries its status.
TEST(RemoteScriptTest, EveryLoginShellHandsTheScriptToShUnchanged)
{
    // Starts at 1 because a NUL would end a program argument.
    QByteArray bytes;
    for (int b = 1; b < 256; ++b)
        bytes += char(b);
    bytes += "!! !$ \\\\ \\' %s %% $HOME `id` $(id)";
    // printf with '%s' writes the bytes without reading the % and backslashes in them. The error
    // text and the status 3 give the other two channels something to carry.
    const QByteArray script = "printf '%s' " + RemoteCommand::shellQuote(bytes) + "\necho >&2 fehler\nexit 3";
    const QByteArray mark = RemoteScript::newMark();
    const QByteArray request = RemoteScript::command(script, mark);
    ASSERT_LT(request.size(), RemoteScript::commandLimit);
    // A start-up file that prints the request it was given prints no start line.
    EXPECT_FALSE(request.contains(RemoteScript::startLine(mark).chopped(1)));

    for (const char *shell : {"/bin/bash", "/bin/dash", "/usr/bin/zsh", "/usr/bin/fish", "/usr/bin/tcsh"}) {
        SCOPED_TRACE(shell);
        if (!QFile::exists(QString::fromLatin1(shell))) {
            // A missing shell fails the test instead of being skipped, and the others are still
            // tried.
            ADD_FAILURE() << shell << " is not installed (scripts/bootstrap)";
            continue;
        }
        QProcess process;
        process.start(QString::fromLatin1(shell), {QStringLiteral("-c"), QString::fromLatin1(request)});
        ASSERT_TRUE(process.waitForFinished(10000));
        EXPECT_EQ(process.exitCode(), 3);
        RemoteScript::OutputStart start(RemoteScript::startLine(mark));
        const QByteArray output = process.readAllStandardOutput();
        // The output is compared byte for byte, so a line feed added or a byte changed on the way
        // shows up here.
        EXPECT_EQ(start.take(output), bytes);
        // Exactly the start line was dropped, so the shell printed nothing of its own before it.
        EXPECT_EQ(start.dropped(), RemoteScript::startLine(mark).size());
        QByteArray standardError = process.readAllStandardError();
        EXPECT_EQ(RemoteScript::takeEnd(standardError, mark), 3);
        EXPECT_EQ(standardError, "fehler\n");
    }
}

} // namespace
