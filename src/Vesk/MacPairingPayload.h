#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// What the phone scans to pair with this computer: the SSH login with a freshly authorized key and
// the phone-link secret. Shown as a QR code, never stored.
struct MacPairingPayload {
    qint64 v = 1;
    QString host;
    qint64 port = 22;
    QString user;
    QString key; // Base64 of the raw 32-byte Ed25519 seed
    bool tmux = true;
    std::optional<QString> vesk; // Base64 of the 32-byte phone-link secret

    // Compact JSON; "vesk" is left out when absent.
    QByteArray toJson() const;
    static std::optional<MacPairingPayload> fromJson(const QByteArray &json);
    // "quorvane-pair:" + Base64 of the JSON.
    QString qrText() const;
};
