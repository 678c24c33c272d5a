#include "App/ProgramLifetime.h"

#include "SSH/RunningTransfers.h"
#include "Services/AppSupportPaths.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace ProgramLifetime {

namespace {

int g_signalPipe[2] = {-1, -1};

void onTerminationSignal(int)
{
    const char byte = 1;
    // Only async-signal-safe work here; the event loop does the rest.
    [[maybe_unused]] const auto n = ::write(g_signalPipe[1], &byte, 1);
}

} // namespace

void quitOnTerminationSignals()
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe) != 0)
        return;
    auto *notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, QCoreApplication::instance(), [] {
        char byte;
        [[maybe_unused]] const auto n = ::read(g_signalPipe[0], &byte, 1);
        // Nobody is there to answer a question (a logout, `systemctl stop`): the run ends as it is,
        // its transfers cancelled on the way out (manageTransfers). Qt's quit() would close every
        // window first, and the last one asks before it ends the run; exit() leaves the event
        // loops, an open question's too.
        QCoreApplication::exit(0);
    });
    struct sigaction action = {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
}

void manageTransfers()
{
    AppSupportPaths::ensureAppSupportDirectoryExists();
    RunningTransfers::useJournal(AppSupportPaths::file(QStringLiteral("unfinished-downloads")));
    // Before the objects go: a transfer whose coroutine is never resumed would keep its file, and
    // its connection would go on writing while the program tears down.
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit,
                     [] { RunningTransfers::cancelAll(); });
}

} // namespace ProgramLifetime
