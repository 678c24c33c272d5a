#include "SSH/SSHTestSupport.h"

#include <QRegularExpression>

namespace {

class SSHShellTest : public SSHServerTest {
protected:
    struct Shell {
        std::shared_ptr<PTYSession> session;
        QByteArray output;
        int closedCount = 0;
    };

    std::unique_ptr<Shell> open(SSHConnection &connection, int columns, int rows)
    {
        auto shell = std::make_unique<Shell>();
        shell->session = Spin::await(connection.openShell(QStringLiteral("xterm-256color"), columns, rows));
        Shell *raw = shell.get();
        shell->session->onOutput = [raw](const QByteArray &bytes) { raw->output += bytes; };
        shell->session->onClosed = [raw] { ++raw->closedCount; };
        return shell;
    }

    // Types `echo @@<what>@@` and returns what the shell printed between the markers. The answer
    // may follow the typed line on its row, where the shell redraws that line after a resize; the
    // typed line itself still holds its '$'.
    static QString ask(Shell &shell, const QString &what)
    {
        shell.output.clear();
        shell.session->write(QStringLiteral("echo @@%1@@\n").arg(what).toUtf8());
        static const QRegularExpression answerPattern(QStringLiteral("@@([^@$\\r\\n]+)@@"));
        QString answer;
        const bool answered = Spin::until([&] {
            const QRegularExpressionMatch match = answerPattern.match(QString::fromUtf8(shell.output));
            answer = match.captured(1);
            return match.hasMatch();
        });
        if (!answered)
            ADD_FAILURE() << "no answer to " << what.toStdString()
                          << " in: " << shell.output.toPercentEncoding(" $@").toStdString();
        return answer;
    }
};

TEST_F(SSHShellTest, PtyHasTheRequestedSizeFollowsResizesAndEndsOnce)
{
    SSHConnection &connection = connect();
    auto shell = open(connection, 120, 40);
    EXPECT_TRUE(shell->session->hasChannel());
    EXPECT_EQ(ask(*shell, QStringLiteral("$(stty size) $TERM")), QStringLiteral("40 120 xterm-256color"));

    shell->session->resize(100, 30);
    EXPECT_EQ(ask(*shell, QStringLiteral("$(stty size)")), QStringLiteral("30 100"));
    shell->session->resize(0, 10); // ignored
    shell->session->resize(-1, -1);
    EXPECT_EQ(ask(*shell, QStringLiteral("$(stty size)")), QStringLiteral("30 100"));

    // Typed bytes come back through the terminal's echo; standard error shows like output.
    shell->output.clear();
    shell->session->write("echo typed-$((6*7)) >&2\n");
    EXPECT_TRUE(Spin::until([&] { return shell->output.contains("typed-$((6*7))") && shell->output.contains("typed-42"); }));

    shell->session->write("exit\n");
    EXPECT_TRUE(Spin::until([&] { return shell->closedCount > 0; }));
    Spin::wait(200); // for a second end
    EXPECT_EQ(shell->closedCount, 1);
    EXPECT_TRUE(shell->session->isClosed());
    shell->session->write("ignored\n");
    // The connection itself goes on.
    EXPECT_EQ(run(connection, QStringLiteral("echo still")).standardOutput, "still\n");
}

TEST_F(SSHShellTest, ShellsEndWithTheirConnectionOrTheirOwnClose)
{
    SSHConnection &connection = connect();
    auto first = open(connection, 80, 24);
    auto second = open(connection, 80, 24);
    second->session->close();
    EXPECT_TRUE(Spin::until([&] { return second->closedCount == 1; }));
    EXPECT_EQ(first->closedCount, 0);

    Spin::await(connection.close());
    // close delivers the ends it caused before it returns.
    EXPECT_EQ(first->closedCount, 1);
    Spin::wait(100); // for a second end
    EXPECT_EQ(first->closedCount, 1);
    EXPECT_EQ(second->closedCount, 1);
}

TEST_F(SSHShellTest, FloodingOutputIsDeliveredInOrderAndWhole)
{
    SSHConnection &connection = connect();
    auto shell = open(connection, 80, 24);
    // 15 MB through the terminal to a slow reader: the shell is paused and resumed, nothing is lost.
    shell->session->write("stty -echo; seq 1 2000000; echo END-$((1+1))-FLOOD\n");
    QByteArray all;
    shell->session->onOutput = [&](const QByteArray &bytes) {
        all += bytes;
        QThread::usleep(300);
    };
    ASSERT_TRUE(Spin::until([&] { return all.contains("END-2-FLOOD\r\n"); }, 120000));
    const qsizetype start = all.indexOf("1\r\n2\r\n3\r\n");
    ASSERT_GE(start, 0);
    const QByteArray numbers = all.mid(start, all.lastIndexOf("END-2-FLOOD") - start);
    const QList<QByteArray> lines = numbers.split('\n');
    ASSERT_EQ(lines.size(), 2000000 + 1);
    for (int i : {0, 1, 999999, 1999999})
        EXPECT_EQ(lines.at(i).trimmed(), QByteArray::number(i + 1));
}

// Keystrokes typed while a large download runs on the same connection are echoed one after the
// other while it runs, and the download still arrives whole: the output in flight is held back
// while someone types and let out again after.
TEST_F(SSHShellTest, TypingBesideADownloadIsEchoedAndTheDownloadArrivesWhole)
{
    SSHConnection &connection = connect();
    constexpr qint64 size = 48 * 1024 * 1024 + 3;
    QByteArray digest;
    const QString source = makeRandomRemoteFile(size, &digest);
    auto shell = open(connection, 80, 24);
    shell->session->write("stty raw -echo; printf '\\x52EADY'; exec cat\n");
    ASSERT_TRUE(Spin::until([&] { return shell->output.contains("READY"); }));

    const QString target = m_local.filePath(QStringLiteral("big"));
    auto download = connection.downloadToFile(source, target);
    int echoed = 0;
    while (!download.isReady()) {
        shell->output.clear();
        const QByteArray key(1, char('a' + echoed % 26));
        shell->session->write(key);
        ASSERT_TRUE(Spin::until([&] { return shell->output.contains(key); }, 10000)) << "no echo of key " << echoed;
        ++echoed;
    }
    EXPECT_EQ(Spin::await(std::move(download)), size);
    EXPECT_GT(echoed, 1) << "the download ended before a second key";
    EXPECT_EQ(sha256Of(target), digest) << "the download differs from the file";
}

} // namespace
