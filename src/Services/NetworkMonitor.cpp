#include "Services/NetworkMonitor.h"

#include <QNetworkInformation>
#include <QPointer>

namespace {

bool isSatisfied(QNetworkInformation::Reachability reachability)
{
    // A path to the local network is enough for SSH to servers on it; only "no path at all" is offline.
    switch (reachability) {
    case QNetworkInformation::Reachability::Disconnected:
        return false;
    case QNetworkInformation::Reachability::Unknown:
    case QNetworkInformation::Reachability::Local:
    case QNetworkInformation::Reachability::Site:
    case QNetworkInformation::Reachability::Online:
        return true;
    }
    return true;
}

} // namespace

NetworkMonitor::NetworkMonitor(QObject *parent)
    : QObject(parent)
{
    if (!QNetworkInformation::instance() &&
        !QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability))
        return;
    QNetworkInformation *info = QNetworkInformation::instance();
    connect(info, &QNetworkInformation::reachabilityChanged, this,
            [this](QNetworkInformation::Reachability r) { pathUpdated(isSatisfied(r)); });
    // The first reading, delivered like every later one.
    const bool first = isSatisfied(info->reachability());
    QMetaObject::invokeMethod(this, [this, first] { pathUpdated(first); }, Qt::QueuedConnection);
}

void NetworkMonitor::pathUpdated(bool satisfied)
{
    if (m_isOnline == satisfied)
        return;
    m_isOnline = satisfied;
    emit isOnlineChanged(m_isOnline);
    if (onChange)
        onChange(m_isOnline);
}
