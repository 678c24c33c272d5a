#pragma once

#include "SSH/SSHCredentials.h"

#include <QByteArray>
#include <QString>

#include <optional>

// Offers the one credential of a connection, once, and only by a method the server lists. Every
// later request gets no offer: a refused login then shows only through the channel-open time-out.
class UserAuthDelegate {
public:
    // The methods a server lists as able to continue (libssh's SSH_AUTH_METHOD_* values). Only
    // password and public key are ever offered.
    enum Method : unsigned {
        password = 0x0002,
        publicKey = 0x0004,
        hostBased = 0x0008,
        keyboardInteractive = 0x0010,
        gssapi = 0x0020,
    };

    struct Offer {
        enum class Kind { password, privateKey };
        Kind kind = Kind::password;
        QString password;
        // Unencrypted OpenSSH private-key text, held in memory only, for libssh's key import.
        QByteArray privateKeyText;
    };

    UserAuthDelegate(QString username, SSHAuthMethod method);

    const QString &username() const { return m_username; }
    // The method the credential is offered by (password or publicKey).
    Method method() const;
    bool offered() const { return m_offered; }

    // `serverMethods` is a combination of Method values.
    std::optional<Offer> nextOffer(unsigned serverMethods);

private:
    QString m_username;
    SSHAuthMethod m_method;
    bool m_offered = false;
};
