#include "Hosts/HostSecrets.h"

#include "SSH/SSHKeyManager.h"

#include <QStringDecoder>

namespace {

QString utf8OrEmpty(const std::optional<QByteArray> &bytes)
{
    if (!bytes)
        return {};
    QStringDecoder decoder(QStringConverter::Utf8);
    const QString text = decoder.decode(*bytes);
    return decoder.hasError() ? QString() : text;
}

} // namespace

HostSecrets HostSecrets::load(const SSHHost &host)
{
    HostSecrets secrets;
    if (host.authKind == AuthKind::password)
        secrets.password = utf8OrEmpty(SSHKeyManager::loadSecret(host.passwordAccount()));
    if (host.authKind == AuthKind::importedKey)
        secrets.passphrase = utf8OrEmpty(SSHKeyManager::loadSecret(host.keyPassphraseAccount()));
    secrets.environment = utf8OrEmpty(SSHKeyManager::loadSecret(host.environmentAccount()));
    return secrets;
}

QStringList HostSecrets::save(const SSHHost &host, const HostSecrets &stored) const
{
    // Any failure that matters keeps the profile unsaved: a silently lost password would surface
    // only as a failed login much later.
    QStringList failed;
    const auto write = [&](const QString &text, const QString &before, const QString &account, const QString &what) {
        if (!SSHKeyManager::saveSecret(text.toUtf8(), account) && (!text.isEmpty() || !before.isEmpty()))
            failed << what;
    };
    if (host.authKind == AuthKind::password)
        write(password, stored.password, host.passwordAccount(), QStringLiteral("Passwort"));
    if (host.authKind == AuthKind::importedKey)
        write(passphrase, stored.passphrase, host.keyPassphraseAccount(), QStringLiteral("Passphrase"));
    write(environment, stored.environment, host.environmentAccount(), QStringLiteral("Umgebungsvariablen"));
    return failed;
}

QString HostSecrets::failureText(const QStringList &failed)
{
    return QStringLiteral("%1 %2 nicht im Schlüsselbund gespeichert werden. Das Profil wurde nicht gespeichert.")
        .arg(failed.join(QStringLiteral(", ")), failed.size() == 1 ? QStringLiteral("konnte") : QStringLiteral("konnten"));
}
