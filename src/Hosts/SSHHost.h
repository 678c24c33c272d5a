#pragma once

#include <QList>
#include <QMetaType>
#include <QString>
#include <QUuid>

#include <nlohmann/json.hpp>

#include <optional>

// How a profile logs in. Stored as its raw text.
enum class AuthKind {
    managedKey, // the application's own Ed25519 key
    password,
    importedKey, // a private-key file chosen by the user
    pairedKey,   // a raw Ed25519 key stored for the profile when a phone was paired
};

namespace AuthKinds {
const QList<AuthKind> &allCases();
QString rawValue(AuthKind kind);
// The name the user knows the way of logging in by ("Passwort").
QString label(AuthKind kind);
std::optional<AuthKind> fromRawValue(const QString &raw);
} // namespace AuthKinds

// One saved connection profile. Its password, key passphrase and environment lines are never part
// of it: they live only in the keyring, under accounts built from `id`.
struct SSHHost {
    QUuid id = QUuid::createUuid();
    QString name;
    QString host;
    qint64 port = 22;
    QString username;
    AuthKind authKind = AuthKind::managedKey;
    std::optional<QString> importedKeyPath;
    std::optional<QString> shortcut;
    std::optional<QUuid> proxyJumpHostID;
    std::optional<bool> useTmux;
    std::optional<QString> startupCommand;
    std::optional<QString> terminalType;
    std::optional<bool> backspaceCtrlH;

    bool operator==(const SSHHost &) const = default;

    // The trimmed name, else "user@host" with placeholders for empty parts.
    QString displayName() const;
    // The startup command without surrounding white space; none when nothing is left.
    std::optional<QString> customStartupCommand() const;
    // TERM for the session: the trimmed terminal type, else "xterm-256color".
    QString effectiveTerminalType() const;

    // Keyring accounts of this profile (service "app.quorvane.ssh").
    QString passwordAccount() const;
    QString keyPassphraseAccount() const;
    QString environmentAccount() const;
    QString pairedKeyAccount() const;

    // The object written to hosts.json and carried by the sync payloads: the six required keys
    // always, optional keys only when set, in field order.
    nlohmann::ordered_json toJson() const;
    // Throws StoreCoding::DecodeError (or a JSON error) when a required key is missing, a value
    // has the wrong type, `id` is not a UUID or `authKind` is unknown. Unknown keys are ignored.
    static SSHHost fromJson(const nlohmann::ordered_json &object);
};

Q_DECLARE_METATYPE(SSHHost)
