// Measures the file manager's session against OpenSSH's own tools on the same loopback sshd, in one
// run: 256 MiB down and up through FileSession against scp (MB/s and the ratio ours/scp), the
// memory the session's process needs above its idle size while it moves that file (the transfers
// stream, so it must not grow with the file), and the listing and sort of a folder of 10,000
// entries against `ssh host ls -l` of the same folder, with OpenSSH's login and on an OpenSSH
// connection already open (fm_list_open_connection).
#include "Files/FileSession.h"
#include "SSH/SSHConnection.h"

#include "../SSH/SSHBenchSupport.h"

#include "fixtures/SshProfile.h"
#include "fixtures/SshServer.h"
#include "fixtures/TestEnvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr qint64 kTransferBytes = qint64(256) << 20;
constexpr int kListEntries = 10000;
constexpr int kDefaultRounds = 5;

double seconds(const QElapsedTimer &clock) { return double(clock.nsecsElapsed()) / 1e9; }
double megabytesPerSecond(qint64 bytes, double secs) { return double(bytes) / 1e6 / secs; }

// Runs one of OpenSSH's programs; returns the wall time in seconds (negative on failure).
double runOpenSSH(const QString &program, const QStringList &arguments, const QString &stdoutFile = {})
{
    QProcess process;
    process.setStandardOutputFile(stdoutFile.isEmpty() ? QStringLiteral("/dev/null") : stdoutFile);
    QElapsedTimer clock;
    clock.start();
    process.start(program, arguments);
    if (!process.waitForFinished(600000) || process.exitCode() != 0) {
        std::fprintf(stderr, "%s failed: %s\n", qPrintable(program), process.readAllStandardError().constData());
        return -1;
    }
    return seconds(clock);
}

// scp's arguments for the test server: those of ssh, with scp's spelling of the port.
QStringList scpArgs(const SshServer &server, const QString &from, const QString &to)
{
    QStringList args = server.sshArgs();
    args.removeLast(); // user@host
    const qsizetype port = args.indexOf(QStringLiteral("-p"));
    args[port] = QStringLiteral("-P");
    args << QStringLiteral("-q") << from << to;
    return args;
}

long residentMb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong() / 1024;
    }
    return 0;
}

const RemoteEntry *entryNamed(const FileSession &session, const QByteArray &name)
{
    for (const RemoteEntry &entry : session.entries()) {
        if (entry.rawName == name)
            return &entry;
    }
    return nullptr;
}

} // namespace

int main(int argc, char **argv)
{
    TestEnvironment::prepare();
    QCoreApplication app(argc, argv);
    const int rounds = Bench::rounds(kDefaultRounds);
    SshServer server;
    if (!Bench::startServer(server, "file_session_bench"))
        return 2;

    const QString remoteDir = server.makeRemoteDir();
    const QString remoteSource = remoteDir + QStringLiteral("/source");
    const QString remoteList = remoteDir + QStringLiteral("/list");
    server.run(QStringLiteral("head -c %1 /dev/urandom > '%2'").arg(kTransferBytes).arg(remoteSource));
    server.run(QStringLiteral("mkdir '") + remoteList + QStringLiteral("' && cd \"$_\" && seq -f 'file-%05g.txt' 1 ") +
               QString::number(kListEntries) + QStringLiteral(" | xargs touch --"));
    const QString localDir = Bench::scratchDir();
    const QString localUp = localDir + QStringLiteral("/quorvane-fm-bench-up/upload");
    const QString localDown = localDir + QStringLiteral("/quorvane-fm-bench-down");
    QDir().mkpath(QFileInfo(localUp).absolutePath());
    QProcess::execute(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("head -c %1 /dev/urandom > '%2'")
                                                                       .arg(kTransferBytes)
                                                                       .arg(localUp)});

    const auto connection = Bench::connectTo(server);
    FileSession session(connection, sshProfile(server, QStringLiteral("bench")));
    Bench::await(session.startBorrowed(remoteDir));
    const RemoteEntry *found = entryNamed(session, "source");
    if (!found) {
        std::fprintf(stderr, "file_session_bench: the source file is not listed: %s\n", qPrintable(session.status()));
        return 1;
    }
    const RemoteEntry source = *found;

    // Both sides pay for starting the remote command (OpenSSH also for its connection and login):
    // the median of a few empty runs is taken off each, so the transfer alone is compared.
    std::vector<double> setupRuns, ourSetupRuns;
    for (int i = 0; i < rounds; ++i) {
        setupRuns.push_back(runOpenSSH(QStringLiteral("ssh"), server.sshArgs() << QStringLiteral("true")));
        QElapsedTimer clock;
        clock.start();
        Bench::await(connection->exec(QStringLiteral("true")));
        ourSetupRuns.push_back(seconds(clock));
    }
    const double setup = Bench::median(setupRuns), ourSetup = Bench::median(ourSetupRuns);

    const long idleMb = residentMb();
    std::vector<double> oursDownRuns, scpDownRuns, oursUpRuns, scpUpRuns;
    const QString remote = server.loginUser() + QLatin1Char('@') + server.host() + QLatin1Char(':');
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer clock;
        clock.start();
        Bench::await(session.download(source, localDown));
        oursDownRuns.push_back(megabytesPerSecond(kTransferBytes, seconds(clock) - ourSetup));
        if (session.transfers().first().state != FileSession::Transfer::State::done)
            std::fprintf(stderr, "file_session_bench: download failed: %s\n", qPrintable(session.status()));
        QFile::remove(localDown);
        scpDownRuns.push_back(megabytesPerSecond(
            kTransferBytes,
            runOpenSSH(QStringLiteral("scp"), scpArgs(server, remote + remoteSource, localDown)) - setup));
        QFile::remove(localDown);

        // The upload lists the folder afterwards, as the file manager does; that is part of it.
        // From the second round on it replaces the file of the round before, as confirmed.
        clock.restart();
        Bench::await(session.upload({localUp}, {QStringLiteral("upload")}));
        oursUpRuns.push_back(megabytesPerSecond(kTransferBytes, seconds(clock) - ourSetup));
        if (session.transfers().first().state != FileSession::Transfer::State::done)
            std::fprintf(stderr, "file_session_bench: upload failed: %s\n", qPrintable(session.status()));
        scpUpRuns.push_back(megabytesPerSecond(
            kTransferBytes,
            runOpenSSH(QStringLiteral("scp"), scpArgs(server, localUp, remote + remoteDir + QStringLiteral("/scp"))) -
                setup));
    }
    const double oursDown = Bench::median(oursDownRuns), scpDown = Bench::median(scpDownRuns);
    const double oursUp = Bench::median(oursUpRuns), scpUp = Bench::median(scpUpRuns);
    const long peakMb = Bench::peakResidentMb();
    QFile::remove(localUp);
    QDir(QFileInfo(localUp).absolutePath()).removeRecursively();

    // The listing: the session lists and sorts the folder; OpenSSH runs ls -l, once with a connection
    // and login of its own, as `ssh host ls -l` does, and once on a connection already open, as ours is.
    Bench::await(session.go(RemotePath(remoteList)));
    const Bench::OpenSshMaster master(server);
    const QString listCommand = QStringLiteral("ls -l '%1'").arg(remoteList);
    std::vector<double> oursListRuns, sshListRuns, openListRuns;
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer clock;
        clock.start();
        Bench::await(session.refresh());
        oursListRuns.push_back(seconds(clock));
        sshListRuns.push_back(runOpenSSH(QStringLiteral("ssh"), server.sshArgs() << listCommand));
        if (master.isOpen())
            openListRuns.push_back(runOpenSSH(QStringLiteral("ssh"), QStringList(master.args()) << listCommand));
    }
    const double oursList = Bench::median(oursListRuns), sshList = Bench::median(sshListRuns);
    const double openList = Bench::median(openListRuns);
    const qsizetype listed = session.entries().size();
    Bench::await(connection->close());

    std::printf("file_session_bench: %d rounds, median of each; command start taken off: ours %.0f ms, OpenSSH %.0f ms "
                "(with its connection)\n",
                rounds, ourSetup * 1000, setup * 1000);
    std::printf("fm_download ours=%.1f scp=%.1f ratio=%.2f\n", oursDown, scpDown, oursDown / scpDown);
    std::printf("fm_upload ours=%.1f scp=%.1f ratio=%.2f\n", oursUp, scpUp, oursUp / scpUp);
    std::printf("fm_peak_rss_mb=%ld idle_rss_mb=%ld peak_total_mb=%ld\n", peakMb - idleMb, idleMb, peakMb);
    std::printf("fm_list entries=%lld ours_ms=%.1f ssh_ls_ms=%.1f ratio=%.2f\n", static_cast<long long>(listed),
                oursList * 1000, sshList * 1000, oursList / sshList);
    std::printf("fm_list_open_connection entries=%lld ours_ms=%.1f ssh_ls_ms=%.1f ratio=%.2f\n",
                static_cast<long long>(listed), oursList * 1000, openList * 1000,
                openList > 0 ? oursList / openList : 0.0);
    std::fflush(stdout);
    return listed == kListEntries ? 0 : 1;
}
