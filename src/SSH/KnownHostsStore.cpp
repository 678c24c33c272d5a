/*
 * Remembers each server's key text in a JSON file under "host:port", accepts an unknown server's
 * key on first contact and afterwards demands the identical text. The constructor loads the file
 * into m_pinned; verify decides from that map and writes the whole map back when it adds a pin.
 * While the file is unreadable, m_unreadable holds the reason, the map stays empty and verify
 * reloads before it refuses. Messages for the user wait in m_notice until takeNotice fetches them.
 * The methods called from outside take m_lock, while load and save rely on their caller for it.
 */
#include "SSH/KnownHostsStore.h"

#include "Logging/Logging.h"
#include "Services/AppSupportPaths.h"
#include "Services/JsonCoding.h"

#include <QCryptographicHash>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <algorithm>

KnownHostsStore::KnownHostsStore()
    : KnownHostsStore(AppSupportPaths::file(QStringLiteral("known_hosts.json")))
{
}

KnownHostsStore::KnownHostsStore(const QString &filePath)
    : m_path(filePath)
    , m_file(filePath)
{
    // No lock is needed here, as no other thread can know the object yet.
    load();
}

// The port is part of the key, so "example.org" with 22 and with 2222 gives two independent pins.
QString KnownHostsStore::entryKey(const QString &host, int port) { return host + QLatin1Char(':') + QString::number(port); }

namespace {

const QString &noFingerprint()
{
    // Doubles as a marker: verify compares against it to recognise a stored text that holds no
    // usable key.
    static const QString none = QStringLiteral("\u2014");
    return none;
}

// Written in place of an entry whose value was no key text at all: a pin that vouches for no key.
const QString &damagedPin()
{
    // Has no space, so fingerprint() finds a single piece and returns the dash, which leads verify
    // to its "damaged" rejection.
    static const QString text = QStringLiteral("beschädigt");
    return text;
}

} // namespace

void KnownHostsStore::load()
{
    // load() can run again from verify, so the file object starts anew and carries no state over
    // from the earlier attempt.
    m_file = StoreFile(m_path);
    m_pinned.clear();
    // Must be read before the next line clears the reason; it tells a repeated failure from a new
    // one.
    const bool wasUnreadable = !m_unreadable.isEmpty();
    m_unreadable.clear();
    const std::optional<QByteArray> bytes = m_file.read();
    int damagedPins = 0;
    int damagedNames = 0;
    if (!bytes) {
        // No bytes from a file that is still writable means an empty list, so servers are pinned
        // on first contact. Only a file that is not writable either blocks them.
        if (!m_file.isWritable())
            m_unreadable = m_file.readError();
    } else {
        const nlohmann::json doc = JsonCoding::parse(*bytes);
        if (doc.is_object()) {
            for (auto it = doc.begin(); it != doc.end(); ++it) {
                if (it.value().is_string()) {
                    m_pinned.insert(QString::fromStdString(it.key()), QString::fromStdString(it.value().get<std::string>()));
                } else {
                    // The host had a pin: it must not be pinned afresh behind the user's back.
                    m_pinned.insert(QString::fromStdString(it.key()), damagedPin());
                    ++damagedPins;
                }
            }
        } else if (doc.is_array()) {
            // The older form listed the known hosts without their keys: each is pinned afresh.
            for (const auto &v : doc) {
                // The empty value makes verify treat the host as not yet pinned, so the next key
                // it presents is stored.
                if (v.is_string())
                    m_pinned.insert(QString::fromStdString(v.get<std::string>()), QString());
                else
                    ++damagedNames;
            }
        } else {
            m_file.markUndecodable();
            m_unreadable = doc.is_discarded() ? QStringLiteral("kein gültiges JSON") : QStringLiteral("unerwarteter Inhalt");
        }
    }

    if (!m_unreadable.isEmpty()) {
        m_pinned.clear();
        // verify retries the load on each call while the file is unreadable; without this check
        // each retry would log and raise the same notice again.
        if (!wasUnreadable) {
            m_notice = unreadableText();
            qCWarning(lcSsh).noquote() << QStringLiteral("known_hosts: ") + *m_notice;
        }
        return;
    }
    if (damagedPins + damagedNames == 0)
        return;

    // One of the two counts is zero here, since an object raises only damagedPins and an array
    // only damagedNames.
    const int damaged = damagedPins + damagedNames;
    QString notice = damaged == 1
                         ? QStringLiteral("Die Liste der bekannten Host-Keys enthielt einen beschädigten Eintrag.")
                         : QStringLiteral("Die Liste der bekannten Host-Keys enthielt %1 beschädigte Einträge.").arg(damaged);
    m_file.markUndecodable();
    if (const std::optional<QString> aside = m_file.setAside()) {
        // Runs only once the old file is set aside. Damaged pins are written as the placeholder
        // string, so the next load counts no damage, yet verify still rejects those servers.
        save();
        notice += QStringLiteral(" Die übrigen Host-Keys gelten weiter; die alte Datei liegt jetzt als „%1“ daneben.")
                      .arg(*aside);
    } else {
        notice += QStringLiteral(" Die übrigen Host-Keys gelten weiter, aber die Datei „%1“ konnte nicht beiseitegelegt "
                                 "werden: neue Host-Keys gelten nur bis zum Beenden.")
                      .arg(m_path);
    }
    // A damaged name in the array form cannot be tied to a server, so only damaged pins lead to a
    // rejection.
    if (damagedPins > 0)
        notice += QStringLiteral(" Ein Server mit beschädigtem Eintrag wird abgelehnt, bis sein Host-Key im Profil "
                                 "zurückgesetzt wird.");
    m_notice = notice;
    qCWarning(lcSsh).noquote() << QStringLiteral("known_hosts: ") + notice;
}

QString KnownHostsStore::unreadableText() const
{
    return QStringLiteral("Die Liste der bekannten Host-Keys „%1“ kann nicht gelesen werden (%2). Solange sie nicht "
                          "lesbar ist, wird kein Host-Key angenommen. Zum Zurücksetzen die Datei lesbar machen oder "
                          "löschen; beim nächsten Verbinden wird der Host-Key des Servers dann neu gespeichert.")
        .arg(m_path, m_unreadable);
}

bool KnownHostsStore::save()
{
    nlohmann::json doc = nlohmann::json::object();
    for (auto it = m_pinned.cbegin(); it != m_pinned.cend(); ++it)
        doc[it.key().toStdString()] = it.value().toStdString();
    const std::string text = doc.dump();
    // A failed write keeps the pin in memory only; the next successful write stores it.
    const bool saved = m_file.write(QByteArray::fromStdString(text));
    // Each write holds the complete map, so one success also stores the pins that earlier writes
    // failed to.
    if (saved)
        m_unsavedPins.clear();
    return saved;
}

std::optional<SSHError> KnownHostsStore::verify(const QString &host, int port, const QString &presentedKey)
{
    const QString key = entryKey(host, port);
    std::lock_guard guard(m_lock);
    if (!m_unreadable.isEmpty()) {
        // The user may have mended or removed the file since.
        load();
        if (!m_unreadable.isEmpty())
            return SSHError::hostKeyRejected(unreadableText());
    }
    const QString stored = m_pinned.value(key);
    if (stored.isEmpty()) {
        // Pinned in memory before the write, so even if saving fails a different key is refused
        // for the rest of this run.
        m_pinned.insert(key, presentedKey);
        if (!save())
            m_unsavedPins.insert(key);
        return std::nullopt;
    }
    // The full text counts, including the key type and anything after the key data, not just the
    // fingerprint.
    if (stored == presentedKey)
        return std::nullopt;
    // The texts differ, but a stored text without a fingerprint points to a damaged entry rather
    // than a changed server key, so the user gets different advice.
    if (fingerprint(stored) == noFingerprint())
        return SSHError::hostKeyRejected(
            QStringLiteral("Der gespeicherte Host-Key für %1 ist beschädigt. Falls der Server unverändert ist: Profil → "
                           "Host-Key zurücksetzen.")
                .arg(key));
    return SSHError::hostKeyChanged(key, fingerprint(stored), fingerprint(presentedKey));
}

bool KnownHostsStore::isPinSaved(const QString &host, int port)
{
    std::lock_guard guard(m_lock);
    // A retry of the failed write wrote every pin of its time, and later pins wrote themselves.
    if (!m_unsavedPins.isEmpty() && m_file.isWritable() && !m_file.hasPendingWrite())
        m_unsavedPins.clear();
    // Also true for a host that was never pinned, because only pins whose write failed are listed.
    return !m_unsavedPins.contains(entryKey(host, port));
}

std::optional<QString> KnownHostsStore::takeNotice()
{
    std::lock_guard guard(m_lock);
    // Empties the notice while handing it out, so each one is delivered once.
    return std::exchange(m_notice, std::nullopt);
}

std::optional<QString> KnownHostsStore::pinnedFingerprint(const QString &host, int port)
{
    std::lock_guard guard(m_lock);
    const QString stored = m_pinned.value(entryKey(host, port));
    // Covers an unknown host and one from the older list without a key; a damaged pin yields the
    // dash instead.
    if (stored.isEmpty())
        return std::nullopt;
    return fingerprint(stored);
}

void KnownHostsStore::forget(const QString &host, int port)
{
    std::lock_guard guard(m_lock);
    // The next verify for this host finds nothing stored and pins whatever key is presented then.
    m_pinned.remove(entryKey(host, port));
    save();
}

QString KnownHostsStore::fingerprint(const QString &openSSHKey)
{
    const QString &none = noFingerprint();
    const QStringList pieces = openSSHKey.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // Expects "type base64 [comment]"; a third piece is ignored.
    if (pieces.size() < 2)
        return none;
    const auto decoded = QByteArray::fromBase64Encoding(pieces.at(1).toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    // Qt accepts a missing final padding even when aborting on errors; OpenSSH keys always carry it.
    if (!decoded || pieces.at(1).size() % 4 != 0)
        return none;
    // The 32 digest bytes encode to 44 characters ending in one '='; without it 43 remain, the
    // form OpenSSH displays.
    QByteArray digest = QCryptographicHash::hash(*decoded, QCryptographicHash::Sha256).toBase64();
    digest.replace('=', QByteArray());
    return QStringLiteral("SHA256:") + QString::fromLatin1(digest);
}
