#pragma once

#include "Hosts/SSHHost.h"

#include <QAbstractListModel>
#include <QPointer>

class HostStore;

// The saved profiles as a list model, one row per profile in the store's order. It keeps no copy:
// it follows the store's row signals, so a view redraws the rows that changed and no others.
class HostListModel : public QAbstractListModel {
    Q_OBJECT

public:
    enum Role {
        // The profile itself, an SSHHost.
        HostRole = Qt::UserRole + 1,
    };

    explicit HostListModel(HostStore *store, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    // Display and accessible text: the profile's displayName; accessible description: user@host:port.
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    // The profile of a row; a default profile for a row out of range.
    SSHHost host(int row) const;
    // The first row of the profile with that id, or -1.
    int row(const QUuid &id) const;

    // "user@host:port", the port as a plain number: a grouping separator would misread as part of
    // an address.
    static QString address(const SSHHost &host);

private:
    QPointer<HostStore> m_store;
};
