#include "SSH/KnownHostsStore.h"

#include "Services/AppSupportPaths.h"

#include <QCryptographicHash>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <algorithm>

KnownHostsStore::KnownHostsStore()
    : KnownHostsStore(AppSupportPaths::file(QStringLiteral("known_hosts.json")))
{
}

KnownHostsStore::KnownHostsStore(const QString &filePath)
    : m_file(filePath)
{
    load();
}

QString KnownHostsStore::entryKey(const QString &host, int port) { return host + QLatin1Char(':') + QString::number(port); }

void KnownHostsStore::load()
{
    const std::optional<QByteArray> bytes = m_file.read();
    if (!bytes)
        return;
    const nlohmann::json doc = nlohmann::json::parse(bytes->constData(), bytes->constData() + bytes->size(), nullptr,
                                                     /*allow_exceptions=*/false);
    if (doc.is_object() && std::all_of(doc.begin(), doc.end(), [](const auto &v) { return v.is_string(); })) {
        for (auto it = doc.begin(); it != doc.end(); ++it)
            m_pinned.insert(QString::fromStdString(it.key()), QString::fromStdString(it.value().get<std::string>()));
        return;
    }
    // The older form listed the known hosts without their keys: each is pinned afresh.
    if (doc.is_array() && std::all_of(doc.begin(), doc.end(), [](const auto &v) { return v.is_string(); })) {
        for (const auto &v : doc)
            m_pinned.insert(QString::fromStdString(v.get<std::string>()), QString());
        return;
    }
    m_file.markUndecodable();
}

void KnownHostsStore::save()
{
    nlohmann::json doc = nlohmann::json::object();
    for (auto it = m_pinned.cbegin(); it != m_pinned.cend(); ++it)
        doc[it.key().toStdString()] = it.value().toStdString();
    const std::string text = doc.dump();
    // A failed write keeps the pin in memory only; the next successful write stores it.
    m_file.write(QByteArray::fromStdString(text));
}

std::optional<SSHError> KnownHostsStore::verify(const QString &host, int port, const QString &presentedKey)
{
    const QString key = entryKey(host, port);
    std::lock_guard guard(m_lock);
    const QString stored = m_pinned.value(key);
    if (stored.isEmpty()) {
        m_pinned.insert(key, presentedKey);
        save();
        return std::nullopt;
    }
    if (stored == presentedKey)
        return std::nullopt;
    return SSHError::hostKeyChanged(key, fingerprint(stored), fingerprint(presentedKey));
}

std::optional<QString> KnownHostsStore::pinnedFingerprint(const QString &host, int port)
{
    std::lock_guard guard(m_lock);
    const QString stored = m_pinned.value(entryKey(host, port));
    if (stored.isEmpty())
        return std::nullopt;
    return fingerprint(stored);
}

void KnownHostsStore::forget(const QString &host, int port)
{
    std::lock_guard guard(m_lock);
    m_pinned.remove(entryKey(host, port));
    save();
}

QString KnownHostsStore::fingerprint(const QString &openSSHKey)
{
    static const QString none = QStringLiteral("\u2014");
    const QStringList pieces = openSSHKey.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (pieces.size() < 2)
        return none;
    const auto decoded = QByteArray::fromBase64Encoding(pieces.at(1).toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    // Qt accepts a missing final padding even when aborting on errors; OpenSSH keys always carry it.
    if (!decoded || pieces.at(1).size() % 4 != 0)
        return none;
    QByteArray digest = QCryptographicHash::hash(*decoded, QCryptographicHash::Sha256).toBase64();
    digest.replace('=', QByteArray());
    return QStringLiteral("SHA256:") + QString::fromLatin1(digest);
}
