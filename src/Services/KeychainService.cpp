/*
 * Turns the program's secrets into UTF-8 bytes in the user's keyring and back, and words keyring
 * failures in German. A key becomes an account name, and KeyringAccess does the call under its own
 * time limit. A KeychainError from loading or saving passes through to the caller, while one from
 * a removal ends here.
 */
#include "Services/KeychainService.h"

#include "Services/KeyringAccess.h"

#include <QStringDecoder>

QString KeychainError::description() const
{
    return (m_kind == Kind::saveFailed
                ? QStringLiteral("Zugangsdaten konnten nicht im Schlüsselbund gespeichert werden. ")
                : QStringLiteral("Zugangsdaten konnten nicht aus dem Schlüsselbund gelesen werden. ")) +
           advice();
}

QString KeychainError::advice() const
{
    switch (m_reason) {
    case Reason::unreachable:
        return QStringLiteral("Es läuft kein Schlüsselbund-Dienst: Starte den Schlüsselbund deiner Arbeitsumgebung "
                              "(etwa GNOME-Schlüsselbund oder KWallet) und versuche es erneut.");
    case Reason::timedOut:
        return QStringLiteral("Der Schlüsselbund antwortet nicht: Entsperre ihn, falls er nach seinem Passwort "
                              "fragt, und versuche es erneut.");
    case Reason::refused:
        break;
    }
    // A refusal leaves the switch by its break and ends here, so this sentence is also the
    // fallback.
    return QStringLiteral("Der Schlüsselbund hat den Zugriff abgelehnt: Entsperre ihn und versuche es erneut.");
}

namespace KeychainService {

// Stored items are found by these names, so changing one leaves a secret saved earlier out of
// reach.
QString account(KeychainKey key)
{
    switch (key) {
    case KeychainKey::openAIAPIKey:
        return QStringLiteral("openAIAPIKey");
    case KeychainKey::accountToken:
        return QStringLiteral("quorvaneAccountToken");
    case KeychainKey::accountEncKey:
        return QStringLiteral("quorvaneAccountEncKey");
    case KeychainKey::pushRelaySecret:
        return QStringLiteral("pushRelaySecret");
    }
    return {};
}

namespace {

// Missing, empty and undecodable bytes all become none, so callers need one test.
std::optional<QString> nonEmptyText(const std::optional<QByteArray> &data)
{
    if (!data || data->isEmpty())
        return std::nullopt;
    // Stateless makes a sequence cut off at the end an error. The decoding runs on conversion to
    // QString, so hasError() must be asked afterwards.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder(*data);
    if (decoder.hasError() || text.isEmpty())
        return std::nullopt;
    return text;
}

} // namespace

QCoro::Task<std::optional<QString>> load(KeychainKey key)
{
    const std::optional<QByteArray> stored =
        co_await KeyringAccess::readOne(QString::fromLatin1(service), account(key));
    co_return nonEmptyText(stored);
}

QCoro::Task<> save(KeychainKey key, QString text)
{
    co_await KeyringAccess::write(QString::fromLatin1(service), account(key), text.toUtf8());
}

QCoro::Task<> remove(KeychainKey key)
{
    try {
        co_await KeyringAccess::remove(QString::fromLatin1(service), account(key));
    } catch (const KeychainError &) {
        // Logged where it failed; a removal reports nothing.
    }
}

} // namespace KeychainService
