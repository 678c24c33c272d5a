#pragma once

#include "Services/QuorvaneError.h"
#include "Vesk/MacPairingPayload.h"

#include <QByteArray>
#include <QString>

// The pairing sheet's work that needs no window: the key authorized for the phone, the entry in
// ~/.ssh/authorized_keys and the record the QR code shows.
namespace PhonePairing {

class InstallError : public QuorvaneError {
public:
    explicit InstallError(QString reason)
        : m_reason(std::move(reason))
    {}
    // "authorized_keys konnte nicht geschrieben werden: <reason>"
    QString description() const override;

private:
    QString m_reason;
};

inline constexpr auto keyComment = "quorvane-iphone";

// The Ed25519 seed of this run's pairing key: drawn once per run, kept only in memory.
QByteArray pairKeySeed();

// Adds the line to <home>/.ssh/authorized_keys unless it is there already: the folder is made
// 0700 when missing, the file written atomically and set to 0600. A file that is not UTF-8 text
// is left alone. Throws InstallError.
void authorizeKey(const QString &home, const QString &line);

// The first host name ending in ".local" that the local resolver knows, else the host name.
QString localHostName();

// The whole key step: authorizes the pairing key in the home folder and builds the payload with
// the phone-link secret (created when missing). Throws InstallError, or KeychainError when the
// secret cannot be kept.
MacPairingPayload installKey(const QString &home);

} // namespace PhonePairing
