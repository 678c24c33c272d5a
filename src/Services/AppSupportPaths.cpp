#include "Services/AppSupportPaths.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>

namespace AppSupportPaths {


QString appSupportDirectory()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Quorvane");
}

QString file(const QString &name) { return appSupportDirectory() + QLatin1Char('/') + name; }

QString cachesDirectory()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + QStringLiteral("/Quorvane");
}

QString formerCachesDirectory()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + QStringLiteral("/app.quorvane.mac");
}

QString preferencesFile() { return QSettings().fileName(); }

bool ensureAppSupportDirectoryExists(QString *error)
{
    const QString path = appSupportDirectory();
    QDir dir(path);
    if (!dir.exists() && !QDir().mkpath(path)) {
        if (error)
            *error = QStringLiteral("Ordner %1 konnte nicht angelegt werden.").arg(path);
        return false;
    }
    // The folder holds the user's servers and commands: nobody else may list it.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return true;
}

} // namespace AppSupportPaths
