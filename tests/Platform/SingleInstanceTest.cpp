#include "Platform/SingleInstance.h"

#include "App/AppDelegate.h"
#include "App/QuorvaneShell.h"
#include "App/SessionManager.h"
#include "Services/AppSupportPaths.h"

#include "fixtures/SessionBus.h"
#include "fixtures/SmallDisk.h"
#include "fixtures/Spin.h"
#include "fixtures/StartPeer.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QScreen>
#include <QSignalSpy>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/types.h>
#include <unistd.h>

// Last: Xlib's macros (None, Bool, Status) would break headers after it.
#include <X11/Xlib.h>

namespace {

// The window whose _NET_WM_NAME is `name`, below `parent` (window managers put frames between).
Window windowNamed(Display *display, Window parent, const char *name)
{
    const Atom netName = XInternAtom(display, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *value = nullptr;
    if (XGetWindowProperty(display, parent, netName, 0, 256, False, utf8, &type, &format, &count, &after, &value) ==
            Success &&
        value) {
        const bool match = QByteArray(reinterpret_cast<const char *>(value), int(count)) == QByteArray(name);
        XFree(value);
        if (match)
            return parent;
    }
    Window root = 0, up = 0;
    Window *children = nullptr;
    unsigned int childCount = 0;
    Window found = 0;
    if (XQueryTree(display, parent, &root, &up, &children, &childCount)) {
        for (unsigned int i = 0; i < childCount && !found; ++i)
            found = windowNamed(display, children[i], name);
        if (children)
            XFree(children);
    }
    return found;
}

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
    void startAgain(QProcess &second, const QStringList &arguments,
                    const QString &platform = QStringLiteral("offscreen"), const QString &busAddress = {})
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                           busAddress.isEmpty() ? m_bus.address() : busAddress);
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
        // In a ThreadSanitizer build the program needs the suppressions for Qt's own threads too.
        environment.insert(QStringLiteral("TSAN_OPTIONS"),
                           QStringLiteral("suppressions=" QUORVANE_SOURCE_DIR "/tests/tsan.supp"));
        second.setProcessEnvironment(environment);
        second.start(QStringLiteral(QV_APP_BINARY), arguments);
    }

    // The real program as the running instance, then stopped (SIGSTOP) as a hung program is: it
    // keeps the name and answers nothing until it is let go.
    bool startStuckOwner(QProcess &owner)
    {
        startAgain(owner, {});
        QDBusConnection bus = connect(QStringLiteral("observer"));
        if (!owner.waitForStarted() ||
            !Spin::until(
                [&] { return bus.interface()->isServiceRegistered(QLatin1String(SingleInstance::serviceName)); },
                20000))
            return false;
        return ::kill(pid_t(owner.processId()), SIGSTOP) == 0;
    }
    static void release(QProcess &owner)
    {
        ::kill(pid_t(owner.processId()), SIGCONT);
        owner.terminate();
        if (!owner.waitForFinished(10000))
            owner.kill();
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

// An owner that keeps a later start waiting: after a moment the later start is told once, and the
// wait ends when it asks, long before the hand-over would give up; a prompt owner tells nothing.
TEST_F(SingleInstanceTest, ASlowOwnerIsToldAfterAMomentAndTheWaitEndsOnRequest)
{
    QProcess owner;
    ASSERT_TRUE(startStuckOwner(owner));
    SingleInstance later(connect(QStringLiteral("waiting")), nullptr, 20000);
    QElapsedTimer clock;
    QList<qint64> told;
    later.onSlowAnswer = [&] {
        told.append(clock.elapsed());
        // What the notice's button does, from inside the wait.
        QTimer::singleShot(100, &later, &SingleInstance::stopWaiting);
    };
    clock.start();
    EXPECT_EQ(later.start({QStringLiteral("quorvane://x")}), SingleInstance::Role::busy);
    EXPECT_LT(clock.elapsed(), 5000);
    ASSERT_EQ(told.size(), 1);
    EXPECT_GE(told.first(), SingleInstance::slowAnswerMs - 50);
    release(owner);

    SingleInstance first(connect(QStringLiteral("prompt")));
    ASSERT_EQ(first.start({}), SingleInstance::Role::primary);
    SingleInstance second(connect(QStringLiteral("second")));
    second.onSlowAnswer = [] { ADD_FAILURE() << "a prompt owner was reported slow"; };
    EXPECT_EQ(second.start({}), SingleInstance::Role::secondary);
}

// The real program started again on a desktop while the running one does not answer: its notice
// is on screen within moments, and closing it ends the wait (the link stays queued).
TEST_F(SingleInstanceTest, SecondStartOnADesktopSaysAtOnceThatItWaits)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "needs an X server (single_instance_waits_x11)";
    Display *display = XOpenDisplay(nullptr);
    ASSERT_TRUE(display);
    QProcess owner;
    ASSERT_TRUE(startStuckOwner(owner));

    QProcess second;
    QElapsedTimer clock;
    clock.start();
    startAgain(second, {QStringLiteral("quorvane://open?host=stuck.example")}, QStringLiteral("xcb"));
    ASSERT_TRUE(second.waitForStarted());
    Window notice = 0;
    ASSERT_TRUE(Spin::until(
        [&] { return (notice = windowNamed(display, DefaultRootWindow(display), "Quorvane läuft bereits")) != 0; },
        10000));
    EXPECT_LT(clock.elapsed(), 8000);
    EXPECT_EQ(second.state(), QProcess::Running);
    Spin::wait(300); // drawn
    QGuiApplication::primaryScreen()
        ->grabWindow(WId(notice))
        .save(QDir(QStringLiteral(QV_SCREENSHOT_DIR))
                  .filePath(QStringLiteral("already-running-x%1.png")
                                .arg(qEnvironmentVariable("QT_SCALE_FACTOR", QStringLiteral("1")))));

    // The window manager's close button.
    XEvent close = {};
    close.xclient.type = ClientMessage;
    close.xclient.window = notice;
    close.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    close.xclient.format = 32;
    close.xclient.data.l[0] = long(XInternAtom(display, "WM_DELETE_WINDOW", False));
    close.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, notice, False, NoEventMask, &close);
    XFlush(display);
    ASSERT_TRUE(Spin::until([&] { return second.state() == QProcess::NotRunning; }, 10000));
    EXPECT_EQ(second.exitCode(), 1);
    EXPECT_LT(clock.elapsed(), SingleInstance::defaultHandOverTimeoutMs);
    release(owner);
    XCloseDisplay(display);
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
        startAgain(second, {QStringLiteral("quorvane://open?host=zweit.example")}, QStringLiteral("offscreen"),
                   address);
        ASSERT_TRUE(Spin::until([&] { return second.state() == QProcess::NotRunning; }, 20000));
        EXPECT_EQ(second.exitCode(), 1);
        const QString said = QString::fromUtf8(second.readAllStandardError());
        EXPECT_TRUE(said.contains(QStringLiteral("Quorvane läuft bereits (Prozess %1)").arg(::getpid())))
            << said.toStdString();
    }

    m_first.reset();
    QProcess third;
    startAgain(third, {}, QStringLiteral("offscreen"), m_other.address());
    ASSERT_TRUE(Spin::until([&] { return lockHeld(m_lock) || third.state() == QProcess::NotRunning; }, 30000));
    EXPECT_EQ(third.state(), QProcess::Running) << third.readAllStandardError().toStdString();
    third.kill();
    ASSERT_TRUE(Spin::until([&] { return third.state() == QProcess::NotRunning; }, 20000));
    EXPECT_FALSE(lockHeld(m_lock));
}

// A lock that cannot be taken at all (a read-only disk where no earlier start left the file) is no
// reason to run without it: the start ends, saying why and where. Once the file is there, a lock
// needs no write access.
TEST(SingleInstanceLockFileTest, ALockThatCannotBeTakenEndsTheStart)
{
    QDir(AppSupportPaths::appSupportDirectory()).removeRecursively();
    SmallDisk disk(AppSupportPaths::appSupportDirectory());
    if (!disk.unavailableReason().isEmpty())
        GTEST_SKIP() << disk.unavailableReason().toStdString();
    const QString lock = AppSupportPaths::file(QStringLiteral("instance.lock"));
    ASSERT_TRUE(disk.breakWith(SmallDisk::faults().at(1)));
    {
        SingleInstance instance(QDBusConnection(QStringLiteral("keiner")));
        instance.setLockFile(lock);
        EXPECT_EQ(instance.start({}), SingleInstance::Role::noLock);
        EXPECT_TRUE(instance.refusal().contains(AppSupportPaths::appSupportDirectory()))
            << instance.refusal().toStdString();
        EXPECT_TRUE(instance.refusal().contains(qt_error_string(EROFS))) << instance.refusal().toStdString();
    }
    ASSERT_TRUE(disk.mend());
    QFile(lock).open(QIODevice::WriteOnly);
    ASSERT_TRUE(disk.breakWith(SmallDisk::faults().at(1)));
    SingleInstance instance(QDBusConnection(QStringLiteral("keiner")));
    instance.setLockFile(lock);
    EXPECT_EQ(instance.start({}), SingleInstance::Role::alone);
    ASSERT_TRUE(disk.mend());
}

// The real program over a data folder it cannot read (as a user without root's pass over file
// modes): it does not start on defaults (which would look like a first start and take every
// server's key as new), names the folder, and leaves it as it was.
TEST(SingleInstanceLockFileTest, TheProgramDoesNotRunOverADataFolderItCannotRead)
{
    QDir(AppSupportPaths::appSupportDirectory()).removeRecursively();
    ASSERT_TRUE(AppSupportPaths::ensureAppSupportDirectoryExists());
    const QString folder = AppSupportPaths::appSupportDirectory();
    QFile hosts(AppSupportPaths::file(QStringLiteral("hosts.json")));
    ASSERT_TRUE(hosts.open(QIODevice::WriteOnly));
    hosts.write("[]");
    hosts.close();
    const QStringList before = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    ASSERT_TRUE(QFile::setPermissions(folder, {}));
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("disabled:"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    program.setProcessEnvironment(environment);
    const QString withoutRights = QStringLiteral("-dac_override,-dac_read_search");
    program.start(QStringLiteral("setpriv"),
                  {QStringLiteral("--inh-caps=") + withoutRights, QStringLiteral("--bounding-set=") + withoutRights,
                   QStringLiteral(QV_APP_BINARY)});
    ASSERT_TRUE(Spin::until([&] { return program.state() == QProcess::NotRunning; }, 20000));
    ASSERT_TRUE(QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    EXPECT_EQ(program.exitCode(), 1);
    const QString said = QString::fromUtf8(program.readAllStandardError());
    EXPECT_TRUE(said.contains(QStringLiteral("Quorvane kann seinen Datenordner „%1“ nicht lesen (").arg(folder)))
        << said.toStdString();
    EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), before);
    QFile kept(AppSupportPaths::file(QStringLiteral("hosts.json")));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("[]"));
}

TEST(SingleInstanceWithoutBusTest, RunsAlone)
{
    // The test environment has no session bus.
    SingleInstance instance(QDBusConnection::sessionBus());
    EXPECT_EQ(instance.start({QStringLiteral("quorvane://x")}), SingleInstance::Role::alone);
}

} // namespace
