#pragma once

#include <QObject>

#include <functional>

// Whether this computer has a usable network path, so sessions stop reconnecting while it is gone.
// Built on QNetworkInformation (NetworkManager); without a backend it stays online.
class NetworkMonitor : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isOnline READ isOnline NOTIFY isOnlineChanged)

public:
    explicit NetworkMonitor(QObject *parent = nullptr);

    bool isOnline() const { return m_isOnline; }

    // Called with the new value each time `isOnline` changes, never when it stays the same.
    std::function<void(bool)> onChange;

    // One path update from the system, in arrival order. Public so the update rule can be driven
    // without a network backend.
    void pathUpdated(bool satisfied);

signals:
    void isOnlineChanged(bool online);

private:
    bool m_isOnline = true;
};
