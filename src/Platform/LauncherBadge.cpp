/*
 * Broadcasts the count as a D-Bus signal addressed to no one in particular, so no answer comes
 * back and setCount cannot tell whether a dock showed it.
 */
#include "Platform/LauncherBadge.h"

#include <QDBusMessage>
#include <QVariantMap>

LauncherBadge::LauncherBadge(QString desktopFileName, QDBusConnection bus)
    : m_desktopFileName(std::move(desktopFileName))
    , m_bus(std::move(bus))
{}

QString LauncherBadge::appUri() const
{
    return QStringLiteral("application://") + m_desktopFileName + QStringLiteral(".desktop");
}

void LauncherBadge::setCount(int count)
{
    if (!m_bus.isConnected())
        return;
    QDBusMessage signal = QDBusMessage::createSignal(QLatin1String(objectPath), QLatin1String(interfaceName),
                                                     QStringLiteral("Update"));
    // The cast fixes the D-Bus type at 64 bits. 3 sends 3, true, true; 0 sends 0, false, false.
    const QVariantMap properties{{QStringLiteral("count"), qint64(count)},
                                 {QStringLiteral("count-visible"), count > 0},
                                 {QStringLiteral("urgent"), count > 0}};
    signal << appUri() << properties;
    m_bus.send(signal);
}
