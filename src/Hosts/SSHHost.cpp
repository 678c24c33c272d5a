/*
 * Turns a connection profile into JSON and back, and derives display, terminal and keyring account
 * texts from its fields. toJson and fromJson must agree key by key: a key that only one of them
 * knows is lost on the next load and save. The login kind travels as text through AuthKinds, where
 * rawValue fixes the spelling and fromRawValue searches for it. The derived texts are computed
 * from the current fields on each call.
 */
#include "Hosts/SSHHost.h"

#include "Services/JsonCoding.h"
#include "Services/StoreCoding.h"
#include "Services/TextBlanks.h"

namespace AuthKinds {

const QList<AuthKind> &allCases()
{
    // A kind left out of this list could still be written by rawValue but not read back, because
    // fromRawValue searches only here.
    static const QList<AuthKind> cases{AuthKind::managedKey, AuthKind::password, AuthKind::importedKey,
                                       AuthKind::pairedKey};
    return cases;
}

QString rawValue(AuthKind kind)
{
    switch (kind) {
    case AuthKind::managedKey:
        return QStringLiteral("managedKey");
    case AuthKind::password:
        return QStringLiteral("password");
    case AuthKind::importedKey:
        return QStringLiteral("importedKey");
    case AuthKind::pairedKey:
        return QStringLiteral("pairedKey");
    }
    // Reached only by a value outside the enum; without a default case, the compiler can warn
    // about a kind that is not handled.
    return {};
}

QString label(AuthKind kind)
{
    switch (kind) {
    case AuthKind::managedKey:
        return QStringLiteral("quorvane-Schlüssel");
    case AuthKind::password:
        return QStringLiteral("Passwort");
    case AuthKind::importedKey:
        return QStringLiteral("Eigener SSH-Key");
    case AuthKind::pairedKey:
        return QStringLiteral("Gekoppelter Schlüssel (QR)");
    }
    return {};
}

std::optional<AuthKind> fromRawValue(const QString &raw)
{
    for (const AuthKind kind : allCases()) {
        if (rawValue(kind) == raw)
            return kind;
    }
    return std::nullopt;
}

} // namespace AuthKinds

QString SSHHost::displayName() const
{
    const QString trimmed = TextBlanks::trim(name).toString();
    if (!trimmed.isEmpty())
        return trimmed;
    // Each empty part gets its own placeholder: no username and the host "example" give
    // "user@example".
    return (username.isEmpty() ? QStringLiteral("user") : username) + QLatin1Char('@') +
           (host.isEmpty() ? QStringLiteral("host") : host);
}

std::optional<QString> SSHHost::customStartupCommand() const
{
    if (!startupCommand)
        return std::nullopt;
    // Unset and blank commands both end as none, so callers need a single test; "  htop " becomes
    // "htop".
    const QString trimmed = startupCommand->trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    return trimmed;
}

QString SSHHost::effectiveTerminalType() const
{
    const QString trimmed = terminalType ? TextBlanks::trim(*terminalType).toString() : QString();
    return trimmed.isEmpty() ? QStringLiteral("xterm-256color") : trimmed;
}

// The accounts depend on the id alone, so renaming a profile or changing its host keeps its
// secrets reachable. Changing a prefix would orphan entries already stored under it.
QString SSHHost::passwordAccount() const { return QStringLiteral("pw-") + JsonCoding::uuidText(id); }
QString SSHHost::keyPassphraseAccount() const { return QStringLiteral("pw-keypass-") + JsonCoding::uuidText(id); }
QString SSHHost::environmentAccount() const { return QStringLiteral("env-") + JsonCoding::uuidText(id); }
QString SSHHost::pairedKeyAccount() const { return QStringLiteral("paired-") + JsonCoding::uuidText(id); }

nlohmann::ordered_json SSHHost::toJson() const
{
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    object["id"] = StoreCoding::uuidText(id);
    object["name"] = name.toStdString();
    object["host"] = host.toStdString();
    object["port"] = port;
    object["username"] = username.toStdString();
    object["authKind"] = AuthKinds::rawValue(authKind).toStdString();
    // An unset optional writes no key at all, whereas one set to false or to an empty string is
    // still written, which keeps "not chosen" apart from "chosen as off".
    if (importedKeyPath)
        object["importedKeyPath"] = importedKeyPath->toStdString();
    if (shortcut)
        object["shortcut"] = shortcut->toStdString();
    if (proxyJumpHostID)
        object["proxyJumpHostID"] = StoreCoding::uuidText(*proxyJumpHostID);
    if (useTmux)
        object["useTmux"] = *useTmux;
    if (startupCommand)
        object["startupCommand"] = startupCommand->toStdString();
    if (terminalType)
        object["terminalType"] = terminalType->toStdString();
    if (backspaceCtrlH)
        object["backspaceCtrlH"] = *backspaceCtrlH;
    return object;
}

SSHHost SSHHost::fromJson(const nlohmann::ordered_json &object)
{
    using namespace StoreCoding;
    SSHHost host;
    host.id = uuid(member(object, "id"));
    host.name = requireString(object, "name");
    host.host = requireString(object, "host");
    host.port = int64(member(object, "port"));
    host.username = requireString(object, "username");
    // An unknown kind is an error instead of falling back to the default, which would silently
    // change how the profile logs in.
    const std::optional<AuthKind> kind = AuthKinds::fromRawValue(requireString(object, "authKind"));
    if (!kind)
        throw DecodeError("unknown authKind");
    host.authKind = *kind;
    host.importedKeyPath = optionalString(object, "importedKeyPath");
    host.shortcut = optionalString(object, "shortcut");
    // A null pointer leaves the field unset, as the default-constructed profile has it.
    if (const Json *value = optionalMember(object, "proxyJumpHostID"))
        host.proxyJumpHostID = uuid(*value);
    if (const Json *value = optionalMember(object, "useTmux"))
        host.useTmux = boolean(*value);
    host.startupCommand = optionalString(object, "startupCommand");
    host.terminalType = optionalString(object, "terminalType");
    if (const Json *value = optionalMember(object, "backspaceCtrlH"))
        host.backspaceCtrlH = boolean(*value);
    return host;
}
