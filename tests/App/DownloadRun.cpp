// One run of the program's core that downloads a file, for the tests of how a run ends: it starts
// and ends as the program does (ProgramLifetime), logs in to the test's sshd and streams one
// remote file into a local path, then ends. Without a file to download it only starts and ends,
// as the next start of the program would.
// Built as download_run_window, the run also has the program's delegate with its main window shown,
// names on its standard output each window that comes up ("MainWindowView", "QMessageBox: " and
// its title), and takes SIGUSR1 for the user's "quorvane beenden".
// With "--end-while-busy" after the paths, the run ends as soon as bytes arrive, while the download
// still receives: nothing cancels it or closes its connection, as a tab's close at the program's end
// is never seen through. It says how many connection threads still ran when the exit handlers began.
// Usage: download_run <port> <user> <password> [<remote path> <local path> [--end-while-busy]]
#include "App/ProgramLifetime.h"
#include "SSH/KnownHostsStore.h"
#include "SSH/SSHConnection.h"

#ifdef QV_MAIN_WINDOW
#include "App/AppDelegate.h"

#include <QApplication>
#include <QMessageBox>

#include <atomic>
#include <csignal>
#endif

#include <QCoreApplication>
#include <QTimer>

#ifndef Q_MOC_RUN
#include <QCoro/QCoroTask>
#endif

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <dirent.h>

namespace {

QCoro::Task<int> download(std::shared_ptr<SSHConnection> connection, QString remotePath, QString localPath,
                          SSHConnection::ProgressCallback onProgress)
{
    try {
        co_await connection->connect();
        co_await connection->downloadToFile(RemotePath(remotePath), localPath, onProgress);
    } catch (const std::exception &error) {
        std::fprintf(stderr, "download_run: %s\n", error.what());
        co_return 1;
    }
    co_return 0;
}

// Runs among the exit handlers, after the application object went: plain C, as Qt's own state may
// be gone.
void countConnectionThreads()
{
    int count = 0;
    if (DIR *tasks = ::opendir("/proc/self/task")) {
        while (const dirent *task = ::readdir(tasks)) {
            char path[320];
            std::snprintf(path, sizeof path, "/proc/self/task/%s/comm", task->d_name);
            if (FILE *comm = std::fopen(path, "r")) {
                char name[32] = {};
                if (std::fgets(name, sizeof name, comm) && std::strncmp(name, "quorvane-ssh", 12) == 0)
                    ++count;
                std::fclose(comm);
            }
        }
        ::closedir(tasks);
    }
    std::printf("connection threads at exit: %d\n", count);
    std::fflush(stdout);
}

#ifdef QV_MAIN_WINDOW
class ShownWindows final : public QObject {
protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show && watched->isWidgetType() && static_cast<QWidget *>(watched)->isWindow()) {
            QByteArray line = watched->metaObject()->className();
            if (const auto *box = qobject_cast<QMessageBox *>(watched))
                line += ": " + box->windowTitle().toUtf8();
            std::printf("%s\n", line.constData());
            std::fflush(stdout);
        }
        return QObject::eventFilter(watched, event);
    }
};

std::atomic<bool> g_userQuits = false;
#endif

} // namespace

int main(int argc, char **argv)
{
#ifdef QV_MAIN_WINDOW
    // As the program starts.
    QApplication app(argc, argv);
    AppDelegate::describeApplication();
    QApplication::setQuitOnLastWindowClosed(false);
#else
    QCoreApplication app(argc, argv);
#endif
    const QStringList arguments = QCoreApplication::arguments();
    const bool endWhileBusy = arguments.size() > 6 && arguments[6] == QLatin1String("--end-while-busy");
    ProgramLifetime::quitOnTerminationSignals();
    if (!endWhileBusy)
        ProgramLifetime::manageTransfers();
#ifdef QV_MAIN_WINDOW
    ShownWindows shown;
    app.installEventFilter(&shown);
    AppDelegate delegate;
    delegate.applicationDidFinishLaunching();
    std::signal(SIGUSR1, [](int) { g_userQuits = true; });
    QTimer userQuit;
    QObject::connect(&userQuit, &QTimer::timeout, &delegate, [&delegate] {
        if (g_userQuits.exchange(false))
            delegate.quitAction();
    });
    userQuit.start(50);
#endif
    if (arguments.size() < 6) {
        QTimer::singleShot(0, &app, &QCoreApplication::quit);
        return app.exec();
    }
    // In the application-support folder of the run, which the test gives it.
    auto knownHosts = std::make_shared<KnownHostsStore>();
    const auto connection =
        std::make_shared<SSHConnection>(SSHCredentials{QStringLiteral("127.0.0.1"), arguments[1].toInt(), arguments[2],
                                                       SSHAuthMethod::password(arguments[3])},
                                        knownHosts);
    int status = 0;
    SSHConnection::ProgressCallback onProgress;
    if (endWhileBusy)
        onProgress = [](qint64) { QCoreApplication::quit(); };
    QCoro::connect(download(connection, arguments[4], arguments[5], onProgress), &app, [&status](int result) {
        status = result;
        QCoreApplication::quit();
    });
    app.exec();
    // The download's coroutine waits for good, holding the connection: what of it still runs is
    // counted once the application object went.
    if (endWhileBusy)
        std::atexit(countConnectionThreads);
    return status;
}
