// How a run of the program ends while a download runs: a SIGTERM (a logout) ends it through its
// event loop, which removes the download's temporary file, and asks nothing even with the main
// window shown, where a question the user had asked for is left unanswered; a run killed outright
// leaves it, and the next start removes it. A run that ends while a connection still receives ends
// cleanly. Each run is a process of its own (download_run, download_run_window) against the
// fixture's sshd.
#include "fixtures/Spin.h"
#include "fixtures/SshServer.h"
#include "fixtures/StartPeer.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

namespace {

class ProgramLifetimeTest : public testing::Test {
protected:
    void SetUp() override
    {
        QV_START_PEER_OR_SKIP(m_server);
        ASSERT_TRUE(m_data.isValid() && m_downloads.isValid());
        m_remote = m_server.makeRemoteDir() + QStringLiteral("/big");
        // Sparse: 4 GB that take no room on the server's disk, and far longer to send than a test waits.
        ASSERT_EQ(m_server.run(QStringLiteral("truncate -s 4G '%1'").arg(m_remote)).exitCode, 0);
    }

    // A run with the test's own application-support folder; with a remote path it downloads.
    void start(QProcess &run, bool download, bool window = false, bool endWhileBusy = false)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_DATA_HOME"), m_data.path());
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("disabled:"));
        run.setProcessEnvironment(environment);
        run.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QStringList arguments = {QString::number(m_server.port()), m_server.loginUser(), SshServer::password()};
        if (download)
            arguments << m_remote << m_downloads.filePath(QStringLiteral("big"));
        if (endWhileBusy)
            arguments << QStringLiteral("--end-while-busy");
        run.start(QString::fromUtf8(window ? QV_DOWNLOAD_RUN_WINDOW : QV_DOWNLOAD_RUN), arguments);
        ASSERT_TRUE(run.waitForStarted(5000));
    }

    QStringList temporaries() const
    {
        return QDir(m_downloads.path()).entryList({QStringLiteral(".quorvane-*")}, QDir::AllEntries | QDir::Hidden);
    }

    SshServer m_server;
    QTemporaryDir m_data;
    QTemporaryDir m_downloads;
    QString m_remote;
};

TEST_F(ProgramLifetimeTest, ADownloadCutOffByTheEndOfTheRunLeavesNoTemporaryFile)
{
    struct Case {
        int signal;
        bool window;     // the main window shown, which the user could quit from
        bool userAsked;  // the user's quit asks whether to cut the download off when the signal comes
        bool leftBehind; // right after the run, before the next start
    };
    for (const Case &c : {Case{SIGTERM, false, false, false}, Case{SIGTERM, true, false, false},
                          Case{SIGTERM, true, true, false}, Case{SIGKILL, false, false, true}}) {
        SCOPED_TRACE(testing::Message() << c.signal << (c.window ? " with the main window" : "")
                                        << (c.userAsked ? " and the question open" : ""));
        QProcess run;
        start(run, true, c.window);
        QByteArray shown;
        // Bytes are arriving in the temporary file.
        ASSERT_TRUE(Spin::until(
            [&] {
                shown += run.readAllStandardOutput();
                const QStringList names = temporaries();
                return names.size() == 1 && QFileInfo(m_downloads.filePath(names.first())).size() > 0;
            },
            20000))
            << temporaries().join(QLatin1Char(' ')).toStdString();
        if (c.window) {
            ASSERT_TRUE(Spin::until([&] {
                return (shown += run.readAllStandardOutput()).contains("MainWindowView\n");
            })) << shown.toStdString();
        }
        if (c.userAsked) {
            ::kill(pid_t(run.processId()), SIGUSR1);
            ASSERT_TRUE(Spin::until([&] {
                return (shown += run.readAllStandardOutput()).contains("QMessageBox: Übertragungen laufen noch\n");
            })) << shown.toStdString();
        }
        ::kill(pid_t(run.processId()), c.signal);
        // Nobody is there to answer a question at a logout.
        const bool ended = Spin::until([&] { return run.state() == QProcess::NotRunning; }, 5000);
        shown += run.readAllStandardOutput();
        EXPECT_EQ(shown.count("QMessageBox"), c.userAsked ? 1 : 0) << shown.toStdString();
        ASSERT_TRUE(ended);
        if (c.signal == SIGTERM) {
            // Ended in order, in its own time: not after the 4 GB.
            EXPECT_EQ(run.exitStatus(), QProcess::NormalExit) << "signal " << run.exitCode();
        }
        EXPECT_EQ(temporaries().size(), c.leftBehind ? 1 : 0);
        EXPECT_FALSE(QFileInfo::exists(m_downloads.filePath(QStringLiteral("big"))));

        QProcess next;
        start(next, false);
        ASSERT_TRUE(Spin::until([&] { return next.state() == QProcess::NotRunning; }, 20000));
        EXPECT_EQ(next.exitCode(), 0);
        EXPECT_TRUE(temporaries().isEmpty()) << temporaries().join(QLatin1Char(' ')).toStdString();
    }
}

// The connection's thread is still inside libssh when the run's event loop is gone: the end of the
// run stops it before the process's exit handlers take libssh's and OpenSSL's state away.
TEST_F(ProgramLifetimeTest, ARunThatEndsWhileAConnectionReceivesEndsCleanly)
{
    QProcess busy;
    start(busy, true, false, true);
    ASSERT_TRUE(busy.waitForFinished(20000));
    EXPECT_EQ(busy.exitStatus(), QProcess::NormalExit) << "signal " << busy.exitCode();
    EXPECT_EQ(busy.exitCode(), 0);
    EXPECT_EQ(busy.readAllStandardOutput().toStdString(), "connection threads at exit: 0\n");
}

} // namespace
