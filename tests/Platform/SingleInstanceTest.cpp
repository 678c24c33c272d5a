#include "Platform/SingleInstance.h"

#include "App/AppDelegate.h"
#include "App/QuorvaneShell.h"
#include "App/SessionManager.h"
#include "Services/AppSupportPaths.h"

#include "fixtures/SessionBus.h"
#include "fixtures/Spin.h"
#include "fixtures/StartPeer.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>
#include <QSignalSpy>
#include <QWidget>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

class SingleInstanceTest : public testing::Test {
protected:
    void SetUp() override { QV_START_PEER_OR_SKIP(m_bus); }

    // A connection of its own, as a second process would have.
    QDBusConnection connect(const QString &name)
    {
        QDBusConnection connection = QDBusConnection::connectToBus(m_bus.address(), name);
        m_names.append(name);
        return connection;
    }

    void TearDown() override
    {
        for (const QString &name : m_names)
            QDBusConnection::disconnectFromBus(name);
    }

    // Starts the real program once more, on the test bus or the one at `busAddress`.
    void startAgain(QProcess &second, const QStringList &arguments, const QString &busAddress = {})
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                           busAddress.isEmpty() ? m_bus.address() : busAddress);
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // In a ThreadSanitizer build the program needs the suppressions for Qt's own threads too.
        environment.insert(QStringLiteral("TSAN_OPTIONS"),
                           QStringLiteral("suppressions=" QUORVANE_SOURCE_DIR "/tests/tsan.supp"));
        second.setProcessEnvironment(environment);
        second.start(QStringLiteral(QV_APP_BINARY), arguments);
    }

    // The real program started once more; true when it ended with 0 in time.
    bool launchAgain(const QStringList &arguments)
    {
        QProcess second;
        startAgain(second, arguments);
        return Spin::until([&] { return second.state() == QProcess::NotRunning; }, 20000) &&
               second.exitStatus() == QProcess::NormalExit && second.exitCode() == 0;
    }

    SessionBus m_bus;
    QStringList m_names;
};

TEST_F(SingleInstanceTest, SecondInstanceHandsItsLinkToTheFirst)
{
    SingleInstance first(connect(QStringLiteral("first")));
    QSignalSpy received(&first, &SingleInstance::argumentsReceived);
    EXPECT_EQ(first.start({}), SingleInstance::Role::primary);

    SingleInstance second(connect(QStringLiteral("second")));
    EXPECT_EQ(second.start({QStringLiteral("quorvane://open?name=alpha")}), SingleInstance::Role::secondary);
    ASSERT_TRUE(Spin::until([&] { return received.size() == 1; }));
    EXPECT_EQ(received.first().first().toStringList(), QStringList({"quorvane://open?name=alpha"}));
}

// The real program started a second time: it hands its link over and exits 0 at once.
TEST_F(SingleInstanceTest, SecondLaunchOfTheProgramExitsAfterHandOver)
{
    SingleInstance first(connect(QStringLiteral("running")));
    QSignalSpy received(&first, &SingleInstance::argumentsReceived);
    ASSERT_EQ(first.start({}), SingleInstance::Role::primary);

    EXPECT_TRUE(launchAgain({QStringLiteral("quorvane://open?host=example.org")}));
    ASSERT_EQ(received.size(), 1);
    EXPECT_EQ(received.first().first().toStringList(), QStringList({"quorvane://open?host=example.org"}));
}

// A second start while the first is busy (its main thread blocked longer than a hand-over used to
// wait): the second waits, hands its link over once the first wakes, and ends; no second program
// runs on the same files.
TEST_F(SingleInstanceTest, SecondStartWhileTheFirstIsBusyWaitsAndEnds)
{
    SingleInstance first(connect(QStringLiteral("busy")));
    QSignalSpy received(&first, &SingleInstance::argumentsReceived);
    ASSERT_EQ(first.start({}), SingleInstance::Role::primary);

    QProcess second;
    startAgain(second, {QStringLiteral("quorvane://open?host=busy.example")});
    ASSERT_TRUE(second.waitForStarted());
    // Busy: nothing of this process's event loop runs for 7 s.
    std::this_thread::sleep_for(std::chrono::seconds(7));
    EXPECT_EQ(second.state(), QProcess::Running) << "still waiting for the busy first instance";
    ASSERT_TRUE(Spin::until([&] { return second.state() == QProcess::NotRunning; }, 20000));
    EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();
    ASSERT_EQ(received.size(), 1);
    EXPECT_EQ(received.first().first().toStringList(), QStringList({"quorvane://open?host=busy.example"}));
}

// An owner that holds the name but does not take the call within the wait: the later start does
// not run beside it; an owner that is gone by then leaves the name to it.
TEST_F(SingleInstanceTest, OwnerThatDoesNotAnswerIsNeverJoinedByASecondInstance)
{
    QDBusConnection mute = connect(QStringLiteral("mute"));
    ASSERT_TRUE(mute.registerService(QLatin1String(SingleInstance::serviceName)));
    SingleInstance later(connect(QStringLiteral("later")), nullptr, 300);
    EXPECT_EQ(later.start({QStringLiteral("quorvane://x")}), SingleInstance::Role::busy);

    mute.unregisterService(QLatin1String(SingleInstance::serviceName));
    SingleInstance next(connect(QStringLiteral("next")), nullptr, 300);
    EXPECT_EQ(next.start({}), SingleInstance::Role::primary);
}

// Started again without a link while the main window is closed: the main window comes back to the
// front, as reopening from a dock would; a link alone leaves the windows as they are.
TEST_F(SingleInstanceTest, SecondLaunchWithoutALinkBringsTheMainWindowBack)
{
    SingleInstance first(connect(QStringLiteral("running")));
    ASSERT_EQ(first.start({}), SingleInstance::Role::primary);
    AppDelegate delegate;
    delegate.acceptLaterLaunches(&first);
    delegate.applicationDidFinishLaunching();
    ASSERT_TRUE(Spin::until([&] { return delegate.sessions()->mainWindow() != nullptr; }));
    // Without a tray the last window closed would end the run; here the test goes on.
    QApplication::setQuitOnLastWindowClosed(false);
    delegate.sessions()->mainWindow()->close();
    ASSERT_TRUE(Spin::until([&] { return delegate.sessions()->mainWindow() == nullptr; }));

    // A link to a host never saved asks before connecting; its question comes up in the main window.
    QList<SSHHost> asked;
    delegate.confirmDeepLinkHost = [&](const SSHHost &host) {
        asked.append(host);
        return false;
    };
    ASSERT_TRUE(launchAgain({QStringLiteral("quorvane://open?host=example.org")}));
    ASSERT_TRUE(Spin::until([&] { return asked.size() == 1; }));
    EXPECT_EQ(asked.constFirst().host, QStringLiteral("example.org"));
    EXPECT_TRUE(delegate.shell()->tabs().isEmpty());
    ASSERT_TRUE(delegate.sessions()->mainWindow());
    delegate.sessions()->mainWindow()->close();
    ASSERT_TRUE(Spin::until([&] { return delegate.sessions()->mainWindow() == nullptr; }));

    ASSERT_TRUE(launchAgain({}));
    ASSERT_TRUE(Spin::until([&] { return delegate.sessions()->mainWindow() != nullptr; }));
    QWidget *main = delegate.sessions()->mainWindow();
    EXPECT_TRUE(main->isVisible());
    EXPECT_TRUE(Spin::until([&] { return QApplication::activeWindow() == main; }));
}

// Whether some process holds the data folder's lock (probed without keeping it).
bool lockHeld(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

// An instance that holds the data folder, on the test bus, and another bus beside it.
class SingleInstanceLockTest : public SingleInstanceTest {
protected:
    void SetUp() override
    {
        SingleInstanceTest::SetUp();
        if (IsSkipped())
            return;
        QV_START_PEER_OR_SKIP(m_other);
        m_first = std::make_unique<SingleInstance>(connect(QStringLiteral("erste")));
        m_first->setLockFile(m_lock);
        ASSERT_EQ(m_first->start({}), SingleInstance::Role::primary);
    }

    SessionBus m_other;
    const QString m_lock = AppSupportPaths::file(QStringLiteral("instance.lock"));
    std::unique_ptr<SingleInstance> m_first;
};

// Two instances on two buses and one without a bus, on one data folder: only the first runs. The
// later ones give up the bus name they took and end, naming the first; when it ends, the lock goes
// with it.
TEST_F(SingleInstanceLockTest, ALaterInstanceOnAnotherBusOrNoneDoesNotRunOnTheSameData)
{
    EXPECT_TRUE(lockHeld(m_lock));
    QFile pid(m_lock);
    ASSERT_TRUE(pid.open(QIODevice::ReadOnly));
    EXPECT_EQ(pid.readAll(), QByteArray::number(qint64(::getpid())) + '\n');

    const QString otherName = QStringLiteral("andere");
    QDBusConnection otherBus = QDBusConnection::connectToBus(m_other.address(), otherName);
    for (QDBusConnection bus : {otherBus, QDBusConnection(QStringLiteral("keiner"))}) {
        SingleInstance later(bus);
        later.setLockFile(m_lock);
        EXPECT_EQ(later.start({QStringLiteral("quorvane://x")}), SingleInstance::Role::elsewhere);
        EXPECT_TRUE(later.refusal().contains(QStringLiteral("(Prozess %1)").arg(::getpid())))
            << later.refusal().toStdString();
        EXPECT_TRUE(later.refusal().contains(AppSupportPaths::appSupportDirectory()));
    }
    // The name on the other bus was given up again.
    EXPECT_FALSE(otherBus.interface()->isServiceRegistered(QLatin1String(SingleInstance::serviceName)).value());

    m_first.reset();
    EXPECT_FALSE(lockHeld(m_lock));
    SingleInstance next(otherBus);
    next.setLockFile(m_lock);
    EXPECT_EQ(next.start({}), SingleInstance::Role::primary);
    QDBusConnection::disconnectFromBus(otherName);
}

// The real program on a second bus, and without a bus, while an instance runs: it ends with the
// message. Once the running one has ended, it runs, and killed it leaves no stale lock behind.
TEST_F(SingleInstanceLockTest, TheProgramOnASecondBusEndsWhileTheFirstRuns)
{
    for (const QString &address : {m_other.address(), QStringLiteral("disabled:")}) {
        QProcess second;
        startAgain(second, {QStringLiteral("quorvane://open?host=zweit.example")}, address);
        ASSERT_TRUE(Spin::until([&] { return second.state() == QProcess::NotRunning; }, 20000));
        EXPECT_EQ(second.exitCode(), 1);
        const QString said = QString::fromUtf8(second.readAllStandardError());
        EXPECT_TRUE(said.contains(QStringLiteral("Quorvane läuft bereits (Prozess %1)").arg(::getpid())))
            << said.toStdString();
    }

    m_first.reset();
    QProcess third;
    startAgain(third, {}, m_other.address());
    ASSERT_TRUE(Spin::until([&] { return lockHeld(m_lock) || third.state() == QProcess::NotRunning; }, 30000));
    EXPECT_EQ(third.state(), QProcess::Running) << third.readAllStandardError().toStdString();
    third.kill();
    ASSERT_TRUE(Spin::until([&] { return third.state() == QProcess::NotRunning; }, 20000));
    EXPECT_FALSE(lockHeld(m_lock));
}

TEST(SingleInstanceWithoutBusTest, RunsAlone)
{
    // The test environment has no session bus.
    SingleInstance instance(QDBusConnection::sessionBus());
    EXPECT_EQ(instance.start({QStringLiteral("quorvane://x")}), SingleInstance::Role::alone);
}

} // namespace
