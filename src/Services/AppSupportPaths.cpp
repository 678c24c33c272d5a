/*
 * Works out where data, cache and preferences live, and creates or closes those places for the
 * owner alone. The path functions only compute strings, and the others build on them.
 * unreadableReason() only inspects the data folder, while ensureAppSupportDirectoryExists()
 * creates it and changes its mode. newPrivateDownloadFolder() goes down level by level, so that
 * each folder it makes is private before anything is put inside.
 */
#include "Services/AppSupportPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QUuid>

#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

namespace AppSupportPaths {

namespace {

constexpr QFileDevice::Permissions privateFolder =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;

// Creates one level only, so the parent must exist. A plain file at the path makes mkdir fail and
// gives false.
bool makePrivate(const QString &path)
{
    QDir dir;
    if (!dir.exists(path) && !dir.mkdir(path, privateFolder))
        return false;
    // A folder left from before, made by hand, is closed too.
    return QFile::setPermissions(path, privateFolder);
}

} // namespace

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

// QSettings derives the path from the organization and application names, so these must be set
// before the call.
QString preferencesFile() { return QSettings().fileName(); }

QString newPrivateDownloadFolder()
{
    const QString caches = cachesDirectory();
    // The folder had another name before; what is in it moves along once.
    const QString former = formerCachesDirectory();
    // The move must come before makePrivate(caches), since it is done only while the new folder is
    // missing. If the rename fails, a fresh folder is created below instead.
    if (!QFileInfo::exists(caches) && QFileInfo(former).isDir() && !QFileInfo(former).isSymLink())
        QDir().rename(former, caches);
    if (!QDir().mkpath(QFileInfo(caches).path()) || !makePrivate(caches))
        return {};
    const QString downloads = caches + QStringLiteral("/Downloads");
    if (!makePrivate(downloads))
        return {};
    // The random name gives each call its own folder, so two downloads with the same file name do
    // not collide.
    const QString folder = downloads + QLatin1Char('/') + QUuid::createUuid().toString(QUuid::WithoutBraces);
    return makePrivate(folder) ? folder : QString();
}

QString unreadableReason()
{
    const QByteArray path = QFile::encodeName(appSupportDirectory());
    struct stat folder {};
    // Only ENOENT counts as a first start. Other failures, such as EACCES on a parent folder, are
    // reported, because the data may exist behind them.
    if (::stat(path.constData(), &folder) != 0)
        return errno == ENOENT ? QString() : qt_error_string(errno);
    if (!S_ISDIR(folder.st_mode))
        return QStringLiteral("kein Ordner");
    // Listing needs the read bit and entering the execute bit. The check uses the effective user,
    // as opening files does, where access() would take the real one.
    if (::euidaccess(path.constData(), R_OK | X_OK) != 0)
        return qt_error_string(errno);
    return {};
}

QString unreadableFolderText(const QString &reason)
{
    return QStringLiteral("Quorvane kann seinen Datenordner „%1“ nicht lesen (%2). Darin liegen deine Profile, "
                          "Einstellungen und die gespeicherten Host-Keys der Server. Damit nichts davon durch einen "
                          "leeren Neuanfang ersetzt wird, startet Quorvane nicht. Gib deinem Benutzer die Rechte am "
                          "Ordner zurück und starte Quorvane erneut.")
        .arg(QDir::toNativeSeparators(appSupportDirectory()), reason);
}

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

void restrictPreferencesFile()
{
    const QString path = preferencesFile();
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder))
        return;
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QFileInfo info(path);
    // Setting permissions follows a link and would change the mode of its target.
    if (info.isSymLink())
        return;
    if (!info.exists()) {
        // O_CREAT | O_EXCL with 0600 from the start; another start racing us may have made it.
        QFile file(path);
        // A file created here already has its mode. If another start was faster, NewOnly fails and
        // the code below restricts that file.
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFile::ReadOwner | QFile::WriteOwner))
            return;
    }
    // A new QFileInfo is needed, as the one above may have cached the state from before the file
    // existed.
    if (QFileInfo(path).isFile())
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
}

} // namespace AppSupportPaths
