// One computer of a user for the sync tests: a whole workspace in a home, settings and keyring of
// its own, driven by lines on standard input and answering each on standard output.
//   register|login <email> <password>   signs in; "ok" or "error <text>"
//   add <name>                          saves a profile and waits until it is uploaded; "ok"
//   rename <old> <new>                  renames a profile and waits until it is uploaded; "ok"
//   skew <seconds>                      moves the last-applied time that far (a clock off by it); "ok"
//   sync                                one sync run, then waits for quiet; "ok" or "error <text>"
//   hosts                               "hosts <name>,<name>,…" in the store's order
// Usage: sync_device <device name> <account service URL>
#include "App/QuorvaneShell.h"
#include "Hosts/HostStore.h"
#include "Services/AccountSync/AccountSyncService.h"
#include "Services/AccountSync/AccountWebClient.h"

#include "fixtures/SessionBus.h"
#include "fixtures/SyncProfile.h"
#include "fixtures/TestEnvironment.h"

#include <QCoreApplication>
#include <QSettings>
#include <QSocketNotifier>
#include <QTimer>

#ifndef Q_MOC_RUN
#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>
#endif

#include <cstdio>
#include <iostream>
#include <string>
#include <unistd.h>

namespace {

void answer(const QString &line)
{
    std::cout << line.toStdString() << std::endl;
}

// A change is uploaded after the debounce, and a sync asked for during a run follows it: done once
// nothing is pending or running.
QCoro::Task<> waitForUpload(AccountSyncService *sync)
{
    while (sync->isDirty() || sync->isSyncing())
        co_await QCoro::sleepFor(std::chrono::milliseconds(20));
}

QCoro::Task<> run(QuorvaneShell *shell, QString line)
{
    AccountSyncService *sync = shell->accountSync();
    const QStringList words = line.split(u' ', Qt::SkipEmptyParts);
    const QString command = words.value(0);
    if ((command == u"register" || command == u"login") && words.size() == 3) {
        co_await sync->authenticate(words[1], words[2], command == u"register");
        if (const std::optional<QString> &error = sync->lastError())
            answer(QStringLiteral("error ") + *error);
        else
            answer(QStringLiteral("ok"));
    } else if (command == u"add" && words.size() == 2) {
        shell->hostStore()->add(syncProfile(words[1]));
        co_await waitForUpload(sync);
        answer(QStringLiteral("ok"));
    } else if (command == u"rename" && words.size() == 3) {
        for (SSHHost host : shell->hostStore()->hosts()) {
            if (host.name == words[1]) {
                host.name = words[2];
                shell->hostStore()->update(host);
            }
        }
        co_await waitForUpload(sync);
        answer(QStringLiteral("ok"));
    } else if (command == u"skew" && words.size() == 2) {
        const QString key = QString::fromLatin1(AccountSyncService::lastAppliedKey);
        QSettings().setValue(key, QDateTime::currentDateTimeUtc().addSecs(words[1].toLongLong()));
        answer(QStringLiteral("ok"));
    } else if (command == u"sync") {
        // A plain run, as the timer starts it: fetch, apply what is newer, upload only a change.
        co_await sync->sync();
        co_await waitForUpload(sync);
        answer(sync->lastError() ? QStringLiteral("error ") + *sync->lastError() : QStringLiteral("ok"));
    } else if (command == u"hosts") {
        QStringList names;
        for (const SSHHost &host : shell->hostStore()->hosts())
            names.append(host.name);
        answer(QStringLiteral("hosts ") + names.join(u','));
    } else {
        answer(QStringLiteral("error unknown command"));
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: sync_device <device name> <account service URL>\n");
        return 2;
    }
    TestEnvironment::prepare();
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Quorvane"));
    QCoreApplication::setApplicationName(QStringLiteral("Quorvane"));
    SessionBus bus;
    QString why;
    if (!bus.start(&why)) {
        answer(QStringLiteral("error ") + why);
        return 1;
    }
    QSettings().setValue(QString::fromLatin1(AccountWebClient::urlKey), QString::fromLocal8Bit(argv[2]));

    QuorvaneShell::Timing timing;
    timing.account = AccountSyncService::Timing{100, 600'000};
    QuorvaneShell shell(timing);
    shell.accountSync()->setDeviceName(QString::fromLocal8Bit(argv[1]));

    // One command at a time, in the order they came.
    QStringList queue;
    bool busy = false;
    std::function<void()> next = [&] {
        if (busy || queue.isEmpty())
            return;
        busy = true;
        const QString line = queue.takeFirst();
        QCoro::connect(run(&shell, line), &app, [&] {
            busy = false;
            next();
        });
    };
    std::string pending;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buffer[4096];
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got <= 0) {
            QCoreApplication::quit();
            return;
        }
        pending.append(buffer, std::size_t(got));
        for (std::size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1))
            queue.append(QString::fromStdString(pending.substr(0, end)));
        next();
    });
    return app.exec();
}
