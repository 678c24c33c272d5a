#pragma once

#include <QByteArray>
#include <QString>

#include <variant>

// An imported private key, already parsed and normalised: the raw Ed25519 seed (32 bytes) or the
// big-endian ECDSA scalar left-padded to the curve size (32, 48 or 66 bytes).
struct SSHPrivateKey {
    enum class Kind { Ed25519, EcdsaP256, EcdsaP384, EcdsaP521 };
    Kind kind = Kind::Ed25519;
    QByteArray secret;

    bool operator==(const SSHPrivateKey &) const = default;
};

// How a connection logs in. Exactly one credential is offered to the server.
struct SSHAuthMethod {
    struct Password {
        QString password;
        bool operator==(const Password &) const = default;
    };
    struct Ed25519Raw {
        QByteArray seed; // 32 bytes
        bool operator==(const Ed25519Raw &) const = default;
    };
    struct PrivateKey {
        SSHPrivateKey key;
        bool operator==(const PrivateKey &) const = default;
    };
    std::variant<Password, Ed25519Raw, PrivateKey> value;

    static SSHAuthMethod password(const QString &password) { return {Password{password}}; }
    static SSHAuthMethod ed25519Raw(const QByteArray &seed) { return {Ed25519Raw{seed}}; }
    static SSHAuthMethod privateKey(const SSHPrivateKey &key) { return {PrivateKey{key}}; }

    bool operator==(const SSHAuthMethod &) const = default;
};

// Where and as whom to log in. A plain value, never written to disk by the SSH layer.
struct SSHCredentials {
    QString host;
    int port = 22;
    QString username;
    SSHAuthMethod auth = SSHAuthMethod::password({});

    bool operator==(const SSHCredentials &) const = default;
};
