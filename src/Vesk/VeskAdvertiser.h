#pragma once

#include <QString>

#include <memory>

// Announces the phone-link port on the local network through Avahi (DNS-SD service
// "_macvesk._tcp", no TXT record). Without a running Avahi daemon nothing is announced and the
// port stays reachable by address.
class VeskAdvertiser {
public:
    VeskAdvertiser(const QString &name, quint16 port);
    ~VeskAdvertiser();
    VeskAdvertiser(const VeskAdvertiser &) = delete;
    VeskAdvertiser &operator=(const VeskAdvertiser &) = delete;

    // Whether the daemon took the service.
    bool published() const;

    // The daemon's "<host>.local" name; empty without a daemon.
    static QString localHostName();

    static constexpr auto serviceType = "_macvesk._tcp";

private:
    struct State;
    std::unique_ptr<State> m_state;
};
