#pragma once

#include "Services/QuorvaneError.h"
#include "Vesk/MacPairingPayload.h"

#include <QByteArray>
#include <QString>

#include <QCoro/QCoroTask>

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
// The OpenSSH options of the pairing key's line: a login only from this computer and the private
// and link-local networks, with a terminal but without forwarding of ports, agents or X11.
inline constexpr auto keyOptions = "from=\"127.0.0.0/8,::1,10.0.0.0/8,172.16.0.0/12,192.168.0.0/16,169.254.0.0/16,"
                                   "fc00::/7,fe80::/10\",restrict,pty";

// A fresh Ed25519 seed for a pairing key; kept only in memory (in the code the sheet shows).
QByteArray newPairKeySeed();

// The authorized_keys line of the pairing key with this seed: options, key and comment.
QString keyLine(const QByteArray &seed);

// Puts the line into <home>/.ssh/authorized_keys in place of every earlier line of this program
// (those whose comment is keyComment), unless it is there already as the only one: the folder is
// made 0700 when missing, the file written atomically and set to 0600. A file that is not UTF-8
// text is left alone. Throws InstallError.
void authorizeKey(const QString &home, const QString &line);

// The first host name ending in ".local" that the local resolver knows, else the host name.
QString localHostName();

// Takes every line of this program (comment keyComment) out of <home>/.ssh/authorized_keys,
// written atomically; a file without one is left as it is. Throws InstallError.
void removeKeys(const QString &home);

// The whole key step of a pairing: authorizes a new pairing key in the home folder (in place of the
// one before) and builds the payload with a new phone-link secret (in place of the one before), so
// that an earlier pairing's phone keeps neither its login nor the link. Throws InstallError, or
// KeychainError when the secret cannot be kept. The keyring is asked off the main thread.
QCoro::Task<MacPairingPayload> installKey(QString home);

// Whether a phone-link secret is stored, i.e. a phone is paired. Throws KeychainError when the
// keyring refuses or does not answer.
QCoro::Task<bool> paired();

// "Kopplung aufheben": deletes the phone-link secret and the pairing key's line. Throws
// InstallError when the line cannot be taken out (the secret is gone all the same), and
// KeychainError when the keyring does not answer the deletion in time (the line is gone).
QCoro::Task<> unpair(QString home);

} // namespace PhonePairing
