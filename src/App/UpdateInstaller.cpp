/*
 * Swaps an installed program tree for a new one and hands the outcome to the program started
 * afterwards. `stage` unpacks the tarball into a fresh folder beside the installed tree. `run`,
 * working from command line arguments, waits for the old process to end, exchanges the trees by
 * renaming, tries the new program and puts the old tree back if it does not run. `writeResult`
 * leaves the outcome in a file or, failing that, in the environment, and `takeResult` consumes it
 * once.
 */
#include "App/UpdateInstaller.h"

#include "Services/AppSupportPaths.h"
#include "Services/JsonCoding.h"
#include "Services/SaveFailures.h"
#include "Services/StoreFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace UpdateInstaller {

namespace {

const QString kProgram = QStringLiteral("bin/quorvane");

bool alive(qint64 pid)
{
    // Signal 0 delivers nothing and only tests whether the process exists; EPERM means that it
    // does but belongs to another user.
    return ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
}

// A program of the tree answers `--version` within ten seconds.
bool runs(const QString &program)
{
    QProcess process;
    process.start(program, {QStringLiteral("--version")});
    // False also when the program could not be started at all, not just when the time ran out.
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished(1000);
        return false;
    }
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

bool startDetached(const QString &program)
{
    return QProcess::startDetached(program, {});
}

} // namespace

QString stage(const QByteArray &tarball, const QString &installedTree)
{
    // Without cleanPath a trailing slash would yield the tree itself: "/opt/q/" has to give
    // "/opt", not "/opt/q".
    const QString parent = QFileInfo(QDir::cleanPath(installedTree)).absolutePath();
    if (!QDir().mkpath(parent))
        throw Error(QStringLiteral("Der Ordner %1 ist nicht beschreibbar.").arg(parent));
    // mkdtemp replaces the X's in this buffer with a unique ending. `run` accepts a staging folder
    // only with this same name prefix, so the two must change together.
    QByteArray pattern = QFile::encodeName(parent + QStringLiteral("/.quorvane-update-XXXXXX"));
    if (!::mkdtemp(pattern.data()))
        throw Error(QStringLiteral("Der Ordner %1 ist nicht beschreibbar.").arg(parent));
    const QString folder = QFile::decodeName(pattern);
    const auto cleanUp = [&] { QDir(folder).removeRecursively(); };
    const QString archive = folder + QStringLiteral("/update.tar");
    const int fd = ::open(QFile::encodeName(archive).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    qsizetype written = 0;
    // A write may take fewer bytes than offered, so each round goes on from what has been written.
    while (fd >= 0 && written < tarball.size()) {
        const ssize_t n = ::write(fd, tarball.constData() + written, size_t(tarball.size() - written));
        if (n <= 0)
            break;
        written += n;
    }
    // The order matters: a descriptor that was never opened is not closed, an open one always is,
    // and an error that shows only on closing counts as a failed write.
    if (fd < 0 || ::close(fd) != 0 || written != tarball.size()) {
        cleanUp();
        throw Error(QStringLiteral("Das Update konnte nicht abgelegt werden."));
    }
    const QString tree = folder + QStringLiteral("/tree");
    QDir().mkpath(tree);
    QProcess tar;
    // GNU tar drops leading slashes and refuses members reaching out with "..": the tree stays inside.
    tar.start(QStringLiteral("tar"), {QStringLiteral("-x"), QStringLiteral("-f"), archive, QStringLiteral("-C"), tree,
                                      QStringLiteral("--no-same-owner")});
    const bool unpacked = tar.waitForFinished(120000) && tar.exitStatus() == QProcess::NormalExit && tar.exitCode() == 0;
    // The archive is not needed past this point, whether unpacking worked or not.
    QFile::remove(archive);
    if (!unpacked || !QFileInfo(tree + QLatin1Char('/') + kProgram).isExecutable()) {
        cleanUp();
        throw Error(QStringLiteral("Das Update ist unvollständig."));
    }
    // On success the staging folder stays behind; `run` removes it once the tree has been moved
    // out.
    return tree;
}

QString resultPath() { return AppSupportPaths::file(QStringLiteral("update-result.json")); }

namespace {

// Where the installer leaves the result for the program it starts when the disk took no file.
constexpr auto resultVariable = "QUORVANE_UPDATE_RESULT";
// The result's entry among the files that could not be written (SaveFailures).
const char resultFailure = 0;

} // namespace

bool writeResult(const Result &result)
{
    AppSupportPaths::ensureAppSupportDirectoryExists();
    const nlohmann::json json = {{"ok", result.ok}, {"message", result.message.toStdString()}};
    const QByteArray bytes = QByteArray::fromStdString(json.dump());
    if (const int error = StoreFile::writeWhole(resultPath(), bytes); error != 0) {
        SaveFailures::failed(&resultFailure, resultPath(), error);
        // The installer starts the program right after (with its own environment), and a full disk
        // must not make a failed update look like none.
        qputenv(resultVariable, bytes);
        return false;
    }
    // A result left in the environment would win over the file just written, because `takeResult`
    // prefers it.
    SaveFailures::cleared(&resultFailure);
    qunsetenv(resultVariable);
    return true;
}

std::optional<Result> takeResult()
{
    // One that reached this process by its environment is newer than any file.
    QByteArray bytes = qgetenv(resultVariable);
    // Unset so that programs started later from this process do not inherit an old result.
    qunsetenv(resultVariable);
    QFile file(resultPath());
    if (file.open(QIODevice::ReadOnly)) {
        if (bytes.isEmpty())
            bytes = file.readAll();
        file.close();
        // Removed even when the environment supplied the result, otherwise the older file would be
        // reported at the next start.
        QFile::remove(resultPath());
    }
    SaveFailures::cleared(&resultFailure);
    if (bytes.isEmpty())
        return std::nullopt;
    const nlohmann::json json = JsonCoding::parse(bytes);
    if (!json.is_object() || !json.contains("ok") || !json["ok"].is_boolean())
        return std::nullopt;
    Result result;
    result.ok = json["ok"].get<bool>();
    if (json.contains("message") && json["message"].is_string())
        result.message = QString::fromStdString(json["message"].get<std::string>());
    return result;
}

// Returns 2 for unusable arguments, before anything is touched, 1 when the update was not
// installed and 0 when it was. `launch` replaces the detached start of the program when given.
int run(const QStringList &arguments, const std::function<bool(const QString &program)> &launch)
{
    const auto start = launch ? launch : startDetached;
    // quorvane --install-update <pid> <staged tree> <installed tree>
    const qsizetype at = arguments.indexOf(QLatin1String(modeArgument));
    // The mode argument needs three more after it: found at index 1, it takes at least 5
    // arguments.
    if (at < 0 || arguments.size() < at + 4)
        return 2;
    bool numeric = false;
    const qint64 pid = arguments[at + 1].toLongLong(&numeric);
    const QString staged = QDir::cleanPath(arguments[at + 2]);
    const QString target = QDir::cleanPath(arguments[at + 3]);
    // kill treats 0 and negative numbers as process groups, and 1 is the init process, so none of
    // them can name the program to wait for.
    if (!numeric || pid <= 1 || !QDir::isAbsolutePath(staged) || !QDir::isAbsolutePath(target))
        return 2;
    const QString stagingFolder = QFileInfo(staged).absolutePath();
    // The result is written before the start because the started program reads it, from the file
    // or from the environment it inherits. The staging folder goes too, with whatever was moved
    // into it, so the tree to keep must be back at `target` by then.
    const auto finish = [&](const Result &result, const QString &program) {
        writeResult(result);
        QDir(stagingFolder).removeRecursively();
        start(program);
        return result.ok ? 0 : 1;
    };
    // A path, not a version: once the trees are exchanged it names the new program.
    const QString oldProgram = target + QLatin1Char('/') + kProgram;

    // Waits at most 50 times 200 ms, about ten seconds.
    for (int i = 0; i < 50 && alive(pid); ++i)
        QThread::msleep(200);
    if (alive(pid)) {
        // The old version still runs: nothing is touched and nothing started a second time.
        writeResult({false, QStringLiteral("Quorvane wurde nicht rechtzeitig beendet.")});
        QDir(stagingFolder).removeRecursively();
        return 1;
    }
    // Only a staging folder of our own beside the installed tree is taken.
    if (QFileInfo(stagingFolder).absolutePath() != QFileInfo(target).absolutePath() ||
        !QFileInfo(stagingFolder).fileName().startsWith(QLatin1String(".quorvane-update-"))) {
        // Not ours: nothing in it is touched, the old version simply starts again.
        writeResult({false, QStringLiteral("Der Update-Ordner ist nicht der erwartete.")});
        start(oldProgram);
        return 1;
    }
    if (!QFileInfo(staged + QLatin1Char('/') + kProgram).isExecutable())
        return finish({false, QStringLiteral("Das Update ist unvollständig.")}, oldProgram);

    // The installed tree has to move away first, because rename does not replace a directory that
    // has content.
    const QString aside = stagingFolder + QStringLiteral("/previous");
    if (::rename(QFile::encodeName(target).constData(), QFile::encodeName(aside).constData()) != 0)
        return finish({false, QStringLiteral("Die installierte Version konnte nicht beiseitegelegt werden.")},
                      oldProgram);
    const auto rollBack = [&](const QString &why) {
        const QString broken = stagingFolder + QStringLiteral("/broken");
        // The target is missing here when the new tree could not be moved in; when it is there but
        // does not run, it makes room for the old one.
        if (QFileInfo::exists(target))
            ::rename(QFile::encodeName(target).constData(), QFile::encodeName(broken).constData());
        ::rename(QFile::encodeName(aside).constData(), QFile::encodeName(target).constData());
        return finish({false, why}, oldProgram);
    };
    if (::rename(QFile::encodeName(staged).constData(), QFile::encodeName(target).constData()) != 0)
        return rollBack(QStringLiteral("Die neue Version konnte nicht eingesetzt werden."));
    if (!runs(oldProgram))
        return rollBack(QStringLiteral("Die neue Version startet nicht."));
    // Finishing also deletes the previous version, which lies in the staging folder, so this comes
    // only after the new program has answered.
    return finish({true, QString()}, oldProgram);
}

} // namespace UpdateInstaller
