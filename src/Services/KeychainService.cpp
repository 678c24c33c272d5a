#include "Services/KeychainService.h"

#include "Platform/SecretStore.h"

#include <QStringDecoder>

QString KeychainError::description() const
{
    QString text = QStringLiteral("Zugangsdaten konnten nicht im Schlüsselbund gespeichert werden. Status: %1")
                       .arg(m_status);
    if (m_unreachable)
        text += QStringLiteral(" (kein Schlüsselbund-Dienst erreichbar)");
    return text;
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
