/*
 * Deletes a list of paths after checking each against the home folder and the program's own names,
 * and collects the outcome in a Report. cleanupUserData() first removes the stored key, then hands
 * its fixed list of files and folders to cleanup(). A failure does not stop the run: it is
 * recorded and the next path follows.
 */
#include "App/CleanupService.h"

#include "App/InstallLocation.h"
#include "App/StoredAPIKey.h"
#include "Services/AppSupportPaths.h"
#include "Services/LaunchAtLoginService.h"
#include "Services/StoreFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSettings>

namespace CleanupService {

const QStringList &ownNames()
{
    static const QStringList names{QStringLiteral("Quorvane"), QStringLiteral("app.quorvane.mac"),
                                   QStringLiteral("app.quorvane.Quorvane.desktop")};
    return names;
}

bool isOwnPath(const QString &path, const QString &home)
{
    // canonicalFilePath() is empty for a folder that does not exist, so an unresolvable home or
    // parent folder means no.
    const QString base = QFileInfo(home).canonicalFilePath();
    if (base.isEmpty() || !QDir::isAbsolutePath(path))
        return false;
    // The folder the entry lies in, links resolved: a link elsewhere in the path cannot lead out.
    const QFileInfo info(QDir::cleanPath(path));
    const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
    if (folder.isEmpty())
        return false;
    const QString full = folder + QLatin1Char('/') + info.fileName();
    // The slash keeps a sibling out: with home /home/u, the path /home/u2/Quorvane does not match.
    if (!full.startsWith(base + QLatin1Char('/')))
        return false;
    // Whole components are compared, case included: /home/u/.config/Quorvane/a.json passes through
    // its middle part, /home/u/Quorvane-old/a.json does not.
    const QStringList below = full.mid(base.size() + 1).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    return std::any_of(below.begin(), below.end(), [](const QString &part) { return ownNames().contains(part); });
}

Report cleanup(const QStringList &paths, bool unregisterLaunchAtLogin)
{
    Report report;
    if (unregisterLaunchAtLogin) {
        LaunchAtLoginService launch;
        launch.setEnabled(false);
        if (launch.errorText())
            report.failures.append({LaunchAtLoginService::autostartFilePath(), *launch.errorText()});
    }
    // A save still on its way would bring a removed file back.
    if (!paths.isEmpty())
        StoreFile::waitForWrites();
    const QString home = QDir::homePath();
    for (const QString &path : paths) {
        const QFileInfo info(path);
        // exists() follows links and is false for a dangling one, so isSymLink() keeps that for
        // deletion. A path that is already gone counts as removed, which lets the cleanup be
        // repeated.
        if (!info.exists() && !info.isSymLink()) {
            report.removed.append(path);
            continue;
        }
        if (!isOwnPath(path, home)) {
            report.failures.append({path, QStringLiteral("Liegt nicht in Quorvanes eigenen Ordnern; nicht gelöscht.")});
            continue;
        }
        // A link is removed itself; its target is not the program's.
        const bool ok = info.isDir() && !info.isSymLink() ? QDir(path).removeRecursively() : QFile::remove(path);
        if (ok)
            report.removed.append(path);
        else
            report.failures.append({path, QStringLiteral("Konnte nicht gelöscht werden.")});
    }
    // Taken last and only listed; nothing here deletes these copies.
    report.otherInstalledCopies =
        InstallLocation::otherInstalledCopies(QCoreApplication::applicationFilePath(), QDir::homePath());
    return report;
}

QCoro::Task<Report> cleanupUserData(StoredAPIKey *key)
{
    // The key state reads the keyring again after the removal: only "absent" says it went.
    bool keyStays = false;
    if (key) {
        // The key object may be destroyed while the removal is awaited. Its state can then no
        // longer be read, and the key is reported as staying.
        QPointer guarded(key);
        co_await key->remove();
        keyStays = !guarded || !guarded->isAbsent();
    }
    Report report = cleanup({AppSupportPaths::file(QStringLiteral("settings.json")),
                             AppSupportPaths::appSupportDirectory(), AppSupportPaths::cachesDirectory(),
                             AppSupportPaths::formerCachesDirectory(), AppSupportPaths::preferencesFile()},
                            true);
    // Added after cleanup() has built the report, so this failure comes last in the list.
    if (keyStays)
        report.failures.append(
            {QStringLiteral("OpenAI API Key"), QStringLiteral("Der Schlüsselbund hat das Entfernen nicht bestätigt.")});
    co_return report;
}

} // namespace CleanupService
