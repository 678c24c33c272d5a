#include "Services/KeychainService.h"

#include "Platform/SecretStore.h"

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
    return QStringLiteral("Der Schlüsselbund hat den Zugriff abgelehnt: Entsperre ihn und versuche es erneut.");
}

namespace KeychainService {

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

std::optional<QString> load(KeychainKey key)
{
    const auto data = SecretStore::shared().read(QString::fromLatin1(service), account(key));
    if (!data || data->isEmpty())
        return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder(*data);
    if (decoder.hasError() || text.isEmpty())
        return std::nullopt;
    return text;
}

void save(KeychainKey key, const QString &text)
{
    const auto result = SecretStore::shared().write(QString::fromLatin1(service), account(key), text.toUtf8());
    if (!result.ok)
        throw KeychainError(result.status, result.unreachable);
}

void remove(KeychainKey key) { SecretStore::shared().remove(QString::fromLatin1(service), account(key)); }

} // namespace KeychainService
