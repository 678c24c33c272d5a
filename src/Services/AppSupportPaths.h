#pragma once

#include <QString>

// Where the application keeps its own files. Reading a location never creates anything.
namespace AppSupportPaths {

// $XDG_DATA_HOME/Quorvane (normally ~/.local/share/Quorvane).
QString appSupportDirectory();
// A file inside the application-support folder.
QString file(const QString &name);
// $XDG_CACHE_HOME/Quorvane (normally ~/.cache/Quorvane).
QString cachesDirectory();
// $XDG_CACHE_HOME/app.quorvane.mac, where earlier versions kept their cache.
QString formerCachesDirectory();
// The user-defaults file that QSettings writes for us.
QString preferencesFile();

// A new private folder (mode 0700) for one downloaded copy, in Downloads/ of the cache folder, never
// in the shared /tmp: a remote file's name and content stay the user's own. Creates the cache
// folder (0700) on the way; the former cache folder, a real folder and no link, moves there once
// when there is none yet. Empty when it cannot be made.
QString newPrivateDownloadFolder();

// Why the application-support folder cannot be read: it is there (or a folder on its way is) but
// cannot be listed or entered, or it is no folder. Empty when it can be read or is not there yet (a
// first start).
QString unreadableReason();
// What the user is told when the program does not start over such a folder, in German.
QString unreadableFolderText(const QString &reason);

// Creates the application-support folder (mode 0700) with its parents; an existing folder is fine.
// Returns false with a German message in `error` when it cannot be created.
bool ensureAppSupportDirectoryExists(QString *error = nullptr);

// Keeps the user-defaults file to its owner: its folder mode 0700 and the file 0600, created empty
// when missing so that QSettings, which keeps the mode of the file it replaces, never writes it
// readable for others. Failures are left to the next start.
void restrictPreferencesFile();

} // namespace AppSupportPaths
