#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

class StoredAPIKey;

// Prepares the program's removal: the autostart entry, the program's own data folders and the
// stored OpenAI key go; nothing outside the user's home and nothing not named after the program is
// ever deleted. Program files are never removed: other copies are only listed, for the user to delete.
namespace CleanupService {

struct Failure {
    QString path;
    QString errorDescription;
    bool operator==(const Failure &) const = default;
};

struct Report {
    QStringList removed;        // each given path that was removed or did not exist, in order
    QList<Failure> failures;    // the autostart entry's failure first, then each path that stayed
    QStringList otherInstalledCopies;
};

// The folder and file names that are the program's own.
const QStringList &ownNames();
// Whether `path` may be deleted: inside `home` (links resolved, never `home` itself) and with a
// component below `home` that is one of ownNames().
bool isOwnPath(const QString &path, const QString &home);

Report cleanup(const QStringList &paths, bool unregisterLaunchAtLogin);
// The stored OpenAI key (through `key`, when given; a key the keyring still holds afterwards is a
// failure), then settings.json, the data folder, the caches folder, the caches folder of earlier
// versions and the settings file of the user defaults.
QCoro::Task<Report> cleanupUserData(StoredAPIKey *key);

} // namespace CleanupService
