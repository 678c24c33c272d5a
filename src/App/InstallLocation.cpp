/*
 * Works out which kind of installation an executable belongs to, and copies a loose one into the
 * per-user prefix. Executables are compared after `resolved()` has followed their links, so two
 * names of one file count as one. `copyToUserPrefixAndRelaunch` asks whether the run may end,
 * copies, keeps the new path in `g_relaunch` and ends the run, in that order; `pendingRelaunch`
 * hands the path out afterwards. A copy that fails throws a MoveError, which carries a kind for
 * the caller and a German text for the user.
 */
#include "App/InstallLocation.h"

#include "App/QuitRequest.h"
#include "Services/LaunchAtLoginService.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace InstallLocation {

namespace {

const QString kExecutableName = QStringLiteral("quorvane");
// The check for an installed tree looks for the same file name that the copy writes.
const QString kEntryName = QStringLiteral("app.quorvane.Quorvane.desktop");

bool isInside(const QString &path, const QString &folder)
{
    // The slash is added before comparing, so that only whole folder names match:
    // "/usr/bin/quorvane" is inside "/usr", "/usrdata/quorvane" is not.
    const QString base = QDir::cleanPath(folder);
    return path == base || path.startsWith(base + QLatin1Char('/'));
}

QString resolved(const QString &path)
{
    // `canonicalFilePath` is empty for a path that does not exist. The cleaned absolute path then
    // stands in, so a destination not yet created can still be compared.
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(QFileInfo(path).absoluteFilePath()) : canonical;
}

// Set only after a copy has succeeded; empty means that nothing is to be started after this run.
std::optional<QString> g_relaunch;

bool writeAtomically(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // A short write drops the temporary file, and whatever stood at `path` before stays as it was.
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

// Whether <prefix>/share/applications holds our desktop entry and it starts this executable: the
// tree `cmake --install` made. (A build folder has no such entry beside it.)
bool hasDesktopEntryUnder(const QString &prefix, const QString &executable)
{
    QFile entry(prefix + QStringLiteral("/share/applications/") + kEntryName);
    if (!entry.open(QIODevice::ReadOnly))
        return false;
    // An entry is a few hundred bytes; anything far larger is not ours.
    const QByteArray bytes = entry.read(64 * 1024);
    for (const QByteArray &line : bytes.split('\n')) {
        if (!line.startsWith("Exec="))
            continue;
        // `mid(5)` drops "Exec=", and the text up to the first space is the program:
        // "Exec=/opt/q/bin/quorvane %u" gives "/opt/q/bin/quorvane". The first Exec line decides;
        // later ones are not looked at.
        const QString command = QString::fromUtf8(line.mid(5)).trimmed();
        const QString program = command.section(QLatin1Char(' '), 0, 0);
        return !program.isEmpty() && resolved(program) == executable;
    }
    return false;
}

} // namespace

QString userPrefix(const QString &home)
{
    return QDir::cleanPath(home + QStringLiteral("/.local/opt/quorvane"));
}

Location locate(const QString &executable, const QString &home)
{
    Location location;
    // The kind stays `unknown` and both paths stay empty.
    if (!QFileInfo::exists(executable))
        return location;
    location.executable = resolved(executable);
    const QFileInfo info(location.executable);
    location.prefix = info.absolutePath();
    // The executable has its links followed, so the user's tree needs the same, or a home folder
    // reached through a link would never match.
    const QString userTree = resolved(userPrefix(home));
    // The order of the tests matters. /usr comes first, so an executable in /usr/local/bin is
    // `system` too, even with a matching desktop entry; the entry is read only when neither fixed
    // place matches.
    if (isInside(location.executable, QStringLiteral("/usr"))) {
        location.kind = Kind::system;
    } else if (isInside(location.executable, userTree)) {
        location.kind = Kind::userPrefix;
    } else if (info.absoluteDir().dirName() == QLatin1String("bin") &&
               hasDesktopEntryUnder(QFileInfo(location.prefix).absolutePath(), location.executable)) {
        location.kind = Kind::prefix;
    } else {
        // Returns before "bin" is cut off below, so a loose build keeps the executable's own
        // folder as its prefix, even if that folder is called "bin".
        location.kind = Kind::elsewhere;
        return location;
    }
    // Turns ~/.local/opt/quorvane/bin into ~/.local/opt/quorvane. An executable under /usr that is
    // not directly in a "bin" folder keeps its own folder.
    if (QFileInfo(location.prefix).fileName() == QLatin1String("bin"))
        location.prefix = QFileInfo(location.prefix).absolutePath();
    return location;
}

Location current()
{
    return locate(QCoreApplication::applicationFilePath(), QDir::homePath());
}

QStringList otherInstalledCopies(const QString &executable, const QString &home)
{
    const QString running = resolved(executable);
    // Starting with the running program leaves it out of the result under any of its names. If
    // /usr/local/bin/quorvane is a link to /usr/bin/quorvane, only the first of the two is listed.
    QStringList seen{running};
    QStringList copies;
    for (const QString &candidate : {QStringLiteral("/usr/bin/quorvane"), QStringLiteral("/usr/local/bin/quorvane"),
                                     userPrefix(home) + QStringLiteral("/bin/quorvane")}) {
        if (!QFileInfo::exists(candidate))
            continue;
        const QString key = resolved(candidate);
        if (seen.contains(key))
            continue;
        seen.append(key);
        // The path as listed above is returned, not the target of its links.
        copies.append(candidate);
    }
    return copies;
}

QString desktopEntry(const QString &executable)
{
    // `arg` fills in only %1. "%u" has no digit and so stays in the entry, where the desktop
    // replaces it with the link to open.
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=Quorvane\n"
                          "Comment=SSH-Terminals, Claude-Code-Freigaben und Diktat\n"
                          "Exec=%1 %u\n"
                          "Icon=app.quorvane.Quorvane\n"
                          "Terminal=false\n"
                          "Categories=Development;Network;\n"
                          "MimeType=x-scheme-handler/quorvane;\n"
                          "StartupWMClass=quorvane\n")
        .arg(LaunchAtLoginService::execValue(executable));
}

QString copyToUserPrefix(const QString &executable, const QString &home, const QString &dataHome,
                         bool replacingExisting)
{
    const QString source = resolved(executable);
    if (!QFileInfo(source).isFile())
        throw MoveError(MoveError::Kind::sourceMissing, QStringLiteral("Die laufende Quorvane-Installation wurde nicht gefunden."));
    const QString bin = userPrefix(home) + QStringLiteral("/bin");
    const QString destination = bin + QLatin1Char('/') + kExecutableName;
    // Already running from the destination: there is nothing to copy, and the replacing question
    // does not arise. The desktop entry is not written again on this path.
    if (resolved(destination) == source)
        return destination;
    if (!QDir().mkpath(bin))
        throw MoveError(MoveError::Kind::notWritable,
                        QStringLiteral("Der Ordner %1 ist nicht beschreibbar.").arg(userPrefix(home)));
    if (QFileInfo::exists(destination) && !replacingExisting)
        throw MoveError(MoveError::Kind::destinationExists,
                        QStringLiteral("Am Zielort liegt bereits eine Quorvane-Installation."));
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        throw MoveError(MoveError::Kind::copyFailed, QStringLiteral("Quorvane konnte nicht kopiert werden."));
    // QSaveFile writes beside the destination and takes its name only in `commit()`. Each throw
    // before that leaves an existing copy untouched.
    QSaveFile out(destination);
    if (!out.open(QIODevice::WriteOnly))
        throw MoveError(MoveError::Kind::notWritable,
                        QStringLiteral("Der Ordner %1 ist nicht beschreibbar.").arg(userPrefix(home)));
    while (!in.atEnd()) {
        const QByteArray chunk = in.read(1 << 20);
        // Reads up to 1 MiB at a time. An empty chunk before the end means that reading failed;
        // without this test the loop could go on without progress.
        if (chunk.isEmpty() || out.write(chunk) != chunk.size()) {
            out.cancelWriting();
            throw MoveError(MoveError::Kind::copyFailed, QStringLiteral("Quorvane konnte nicht kopiert werden."));
        }
    }
    // The new file does not take over the source's mode, so the execute bits are set here, before
    // the commit: a copy under the final name can be started at once (rwxr-xr-x).
    out.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup |
                       QFile::ReadOther | QFile::ExeOther);
    if (!out.commit())
        throw MoveError(MoveError::Kind::copyFailed, QStringLiteral("Quorvane konnte nicht kopiert werden."));
    // The desktop entry makes the copy the opener of "quorvane:" links and puts it in the menus.
    const QString applications = dataHome + QStringLiteral("/applications");
    // Written after the executable is in place, so a new entry does not name a program that is not
    // there yet.
    if (!QDir().mkpath(applications) ||
        !writeAtomically(applications + QLatin1Char('/') + kEntryName, desktopEntry(destination).toUtf8()))
        throw MoveError(MoveError::Kind::copyFailed,
                        QStringLiteral("Der Menüeintrag für Quorvane konnte nicht geschrieben werden."));
    return destination;
}

bool copyToUserPrefixAndRelaunch(bool replacingExisting)
{
    if (!QuitRequest::mayEnd())
        return false;
    const QString home = QDir::homePath();
    const QString copy = copyToUserPrefix(QCoreApplication::applicationFilePath(), home,
                                          QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation),
                                          replacingExisting);
    // Set before the end is asked for, so the path is there once the event loop has ended. If the
    // copy throws, neither this line nor `end()` is reached and the run goes on.
    g_relaunch = copy;
    QuitRequest::end();
    return true;
}

std::optional<QString> pendingRelaunch() { return g_relaunch; }

} // namespace InstallLocation
