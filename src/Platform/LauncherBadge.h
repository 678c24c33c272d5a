#pragma once

#include <QDBusConnection>
#include <QString>

// The count on the application's launcher icon, through the com.canonical.Unity.LauncherEntry
// signal that KDE's task manager and the common GNOME docks show. Without a bus it does nothing.
class LauncherBadge {
public:
    static constexpr auto objectPath = "/app/quorvane/Quorvane/LauncherEntry";
    static constexpr auto interfaceName = "com.canonical.Unity.LauncherEntry";

    explicit LauncherBadge(QString desktopFileName, QDBusConnection bus = QDBusConnection::sessionBus());

    // 0 hides the count.
    void setCount(int count);
    // "application://" + the desktop file's name, as the docks key their entries.
    QString appUri() const;

private:
    QString m_desktopFileName;
    QDBusConnection m_bus;
};
