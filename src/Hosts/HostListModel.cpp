/*
 * Translates the store's row signals into Qt's model protocol and answers views straight from the
 * store's list. Each begin call has to run before that list changes and its end call afterwards;
 * the store's paired signals give this order.
 */
#include "Hosts/HostListModel.h"

#include "Hosts/HostStore.h"

HostListModel::HostListModel(HostStore *store, QObject *parent)
    : QAbstractListModel(parent)
    , m_store(store)
{
    if (!store)
        return;
    connect(store, &HostStore::hostsAboutToBeInserted, this,
            [this](int first, int last) { beginInsertRows({}, first, last); });
    connect(store, &HostStore::hostsInserted, this, [this] { endInsertRows(); });
    connect(store, &HostStore::hostsAboutToBeRemoved, this,
            [this](int first, int last) { beginRemoveRows({}, first, last); });
    connect(store, &HostStore::hostsRemoved, this, [this] { endRemoveRows(); });
    // An update keeps the number of rows, so no begin and end pair is needed.
    connect(store, &HostStore::hostsUpdated, this,
            [this](int first, int last) { emit dataChanged(index(first), index(last)); });
}

int HostListModel::rowCount(const QModelIndex &parent) const
{
    // The list is flat: a valid parent is itself a row and has no children. Once the store is
    // destroyed the QPointer is null and the model reads as empty.
    return parent.isValid() || !m_store ? 0 : int(m_store->hosts().size());
}

QVariant HostListModel::data(const QModelIndex &index, int role) const
{
    // Also rejects an index of another model or one past the last row, which keeps the at() below
    // in range.
    if (!m_store || !checkIndex(index, CheckIndexOption::IndexIsValid))
        return {};
    const SSHHost &host = m_store->hosts().at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return host.displayName();
    case Qt::AccessibleDescriptionRole:
        return address(host);
    case HostRole:
        return QVariant::fromValue(host);
    default:
        return {};
    }
}

SSHHost HostListModel::host(int row) const
{
    if (!m_store || row < 0 || row >= m_store->hosts().size())
        return {};
    return m_store->hosts().at(row);
}

int HostListModel::row(const QUuid &id) const
{
    if (!m_store)
        return -1;
    const QList<SSHHost> &hosts = m_store->hosts();
    for (int i = 0; i < hosts.size(); ++i) {
        if (hosts[i].id == id)
            return i;
    }
    return -1;
}

QString HostListModel::address(const SSHHost &host)
{
    return host.username + QLatin1Char('@') + host.host + QLatin1Char(':') + QString::number(host.port);
}
