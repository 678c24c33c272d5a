// One run of the program's core that downloads a file, for the tests of how a run ends: it starts
// and ends as the program does (ProgramLifetime), logs in to the test's sshd and streams one
// remote file into a local path, then ends. Without a file to download it only starts and ends,
// as the next start of the program would.
// Usage: download_run <port> <user> <password> [<remote path> <local path>]
#include "App/ProgramLifetime.h"
#include "SSH/KnownHostsStore.h"
#include "SSH/SSHConnection.h"

#include <QCoreApplication>
#include <QTimer>

#ifndef Q_MOC_RUN
#include <QCoro/QCoroTask>
#endif

#include <cstdio>
#include <memory>

namespace {

QCoro::Task<int> download(std::shared_ptr<SSHConnection> connection, QString remotePath, QString localPath)
{
    try {
        co_await connection->connect();
        co_await connection->downloadToFile(RemotePath(remotePath), localPath);
    } catch (const std::exception &error) {
        std::fprintf(stderr, "download_run: %s\n", error.what());
        co_return 1;
    }
    co_return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    ProgramLifetime::quitOnTerminationSignals();
    ProgramLifetime::manageTransfers();
    const QStringList arguments = QCoreApplication::arguments();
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
    QCoro::connect(download(connection, arguments[4], arguments[5]), &app, [&status](int result) {
        status = result;
        QCoreApplication::quit();
    });
    app.exec();
    return status;
}
