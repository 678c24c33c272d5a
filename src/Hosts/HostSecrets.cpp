/*
 * Moves a profile's secrets between the keyring and a value that can be edited. Loading chooses
 * the accounts by the kind of login, reads them in one request and decodes them. Saving writes the
 * edited values one after another and collects the names of those that failed; the previously
 * loaded values serve only to judge whether a failure loses anything.
 */
#include "Hosts/HostSecrets.h"

#include "SSH/SSHKeyManager.h"
#include "Services/KeychainService.h"
#include "Services/KeyringAccess.h"

#include <QStringDecoder>

namespace {

QString utf8OrEmpty(const std::optional<QByteArray> &bytes)
{
    if (!bytes)
        return {};
    QStringDecoder decoder(QStringConverter::Utf8);
    const QString text = decoder.decode(*bytes);
    // Invalid bytes would decode to replacement characters, so the whole text is dropped instead
    // of a garbled one being returned.
    return decoder.hasError() ? QString() : text;
}

} // namespace

QString HostSecrets::failureText(const QStringList &failed, const QString &advice)
{
    QString text =
        QStringLiteral("%1 %2 nicht im Schlüsselbund gespeichert werden. Das Profil wurde nicht gespeichert.")
            .arg(failed.join(QStringLiteral(", ")),
                 failed.size() == 1 ? QStringLiteral("konnte") : QStringLiteral("konnten"));
    if (!advice.isEmpty())
        text += u' ' + advice;
    return text;
}

// The profile is taken by value because the coroutine still uses it after the keyring has
// answered, when the caller's object may be gone.
QCoro::Task<HostSecrets> HostSecrets::loadAsync(SSHHost host)
{
    QStringList accounts = {host.environmentAccount()};
    if (host.authKind == AuthKind::password)
        accounts << host.passwordAccount();
    if (host.authKind == AuthKind::importedKey)
        accounts << host.keyPassphraseAccount();
    const QString service = QString::fromLatin1(SSHKeyManager::service);
    const QHash<QString, std::optional<QByteArray>> stored = co_await KeyringAccess::read(service, accounts);
    HostSecrets secrets;
    if (host.authKind == AuthKind::password)
        secrets.password = utf8OrEmpty(stored.value(host.passwordAccount()));
    if (host.authKind == AuthKind::importedKey)
        secrets.passphrase = utf8OrEmpty(stored.value(host.keyPassphraseAccount()));
    secrets.environment = utf8OrEmpty(stored.value(host.environmentAccount()));
    co_return secrets;
}

QCoro::Task<HostSecrets::SaveOutcome> HostSecrets::saveAsync(SSHHost host, HostSecrets stored) const
{
    // A copy: the caller's object may be gone when a write comes back.
    const HostSecrets edited = *this;
    struct Write {
        QString text;
        QString before;
        QString account;
        QString what;
    };
    QList<Write> writes;
    if (host.authKind == AuthKind::password)
        writes.append({edited.password, stored.password, host.passwordAccount(), QStringLiteral("Passwort")});
    if (host.authKind == AuthKind::importedKey)
        writes.append(
            {edited.passphrase, stored.passphrase, host.keyPassphraseAccount(), QStringLiteral("Passphrase")});
    writes.append(
        {edited.environment, stored.environment, host.environmentAccount(), QStringLiteral("Umgebungsvariablen")});
    SaveOutcome outcome;
    bool silent = false; // a keyring that did not answer is not asked again for the next item
    for (const Write &write : writes) {
        if (silent) {
            // A skipped item is judged like a failed one: after a timeout on the password, an
            // environment with text is reported too, while one that was and stays blank is not.
            if (!write.text.isEmpty() || !write.before.isEmpty())
                outcome.failed << write.what;
            continue;
        }
        try {
            const QString service = QString::fromLatin1(SSHKeyManager::service);
            const QByteArray bytes = write.text.toUtf8();
            co_await KeyringAccess::write(service, write.account, bytes);
        } catch (const KeychainError &error) {
            // Set before the blank check, so a timeout on a blank item also ends the asking. After
            // another error the next item is still tried.
            silent = error.reason() == KeychainError::Reason::timedOut;
            if (write.text.isEmpty() && write.before.isEmpty())
                continue;
            outcome.failed << write.what;
            // Keeps the first advice that is not empty; later failures add only their names.
            if (outcome.advice.isEmpty())
                outcome.advice = error.advice();
        }
    }
    co_return outcome;
}
