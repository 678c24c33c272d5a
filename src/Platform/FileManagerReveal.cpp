/*
 * Asks the desktop's file manager over D-Bus to show the given paths, and opens the first path's
 * folder when there is no bus or the call fails.
 */
#include "Platform/FileManagerReveal.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

namespace FileManagerReveal {

void reveal(const QStringList &paths) { reveal(paths, QDBusConnection::sessionBus()); }

void reveal(const QStringList &paths, const QDBusConnection &bus)
{
    if (paths.isEmpty())
        return;
    // Worked out up front because both fallbacks need it: "/a/b/c.txt" gives "/a/b".
    const QUrl folder = QUrl::fromLocalFile(QFileInfo(paths.first()).absolutePath());
    if (!bus.isConnected()) {
        QDesktopServices::openUrl(folder);
        return;
    }
    QStringList uris;
    // The interface takes URIs, not paths, so special characters are percent-encoded: a space
    // becomes %20.
    for (const QString &path : paths)
        uris.append(QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded));
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << uris << QString();
    // Asked without waiting: a file manager started by the bus for this call may take a while.
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call));
    // The lambda runs after reveal has returned, hence the copy of `folder`. The watcher has no
    // parent and must delete itself here, on success as on error.
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [folder](QDBusPendingCallWatcher *done) {
        if (done->isError())
            QDesktopServices::openUrl(folder);
        done->deleteLater();
    });
}

} // namespace FileManagerReveal
