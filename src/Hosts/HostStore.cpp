/*
 * Keeps the profiles and, row for row, their encoded JSON texts, and builds the file by joining
 * those texts. A change updates both lists and reports its rows, then goes through commit, which
 * saves at once or leaves that to the timer before it notifies. An empty text marks a row that
 * still has to be encoded, and the timer works through such rows in steps. Credentials take a
 * separate path: the secrets are awaited from the keyring, then combined with the profile and,
 * where needed, its key file.
 */
#include "Hosts/HostStore.h"

#include "Hosts/SSHConfigImport.h"
#include "Logging/Logging.h"
#include "SSH/SSHKeyManager.h"
#include "Services/AppSupportPaths.h"
#include "Services/KeychainService.h"
#include "Services/KeyringAccess.h"
#include "Services/OffThread.h"
#include "Services/StoreCoding.h"

#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QStringDecoder>

#include <algorithm>
#include <limits>
#include <set>
#include <tuple>

namespace {

const QString kFileName = QStringLiteral("hosts.json");

// OpenSSH key files are a few kilobytes; the cap keeps a path such as /dev/zero from hanging
// the main thread or filling the memory.
constexpr qint64 kMaxKeyFileSize = 1024 * 1024;

std::optional<QString> utf8(const QByteArray &bytes)
{
    // Stateless makes a sequence cut off at the end count as an error; otherwise the decoder would
    // hold it back for a next call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// Writes empty data over the password item. A keyring that fails is logged: the profile is gone
// either way.
QCoro::Task<> blankPassword(QString account)
{
    try {
        co_await KeyringAccess::write(QString::fromLatin1(SSHKeyManager::service), account, QByteArray());
    } catch (const KeychainError &) {
        qCWarning(lcHosts) << "the password of a removed profile was not blanked";
    }
}

QString readKeyFile(const QString &path)
{
    QFile file(path);
    if (!file.exists())
        throw KeyFileError(QStringLiteral("Die Schlüsseldatei „%1“ existiert nicht.").arg(path));
    if (QFileInfo(path).isDir() || !file.open(QIODevice::ReadOnly))
        throw KeyFileError(QStringLiteral("Die Schlüsseldatei „%1“ konnte nicht gelesen werden.").arg(path));
    // Asks for one byte beyond the cap: a file of exactly 1 MiB passes, while a larger or endless
    // one shows itself without being read whole.
    const QByteArray bytes = file.read(kMaxKeyFileSize + 1);
    if (bytes.size() > kMaxKeyFileSize)
        throw KeyFileError(QStringLiteral("Die Schlüsseldatei „%1“ ist zu groß.").arg(path));
    const std::optional<QString> text = utf8(bytes);
    if (!text)
        throw KeyFileError(QStringLiteral("Die Schlüsseldatei „%1“ ist keine UTF-8-Textdatei.").arg(path));
    return *text;
}

} // namespace

HostStore::HostStore(QObject *parent)
    : QObject(parent)
    , m_file(AppSupportPaths::file(kFileName))
{
    AppSupportPaths::ensureAppSupportDirectoryExists();
    if (auto loaded = StoreCoding::loadListById<SSHHost>(m_file, &SSHHost::fromJson,
                                                         [](const SSHHost &host) { return host.toJson(); }))
        m_hosts = std::move(*loaded);
    // The new elements are empty, so each loaded row starts as waiting.
    m_encoded.resize(m_hosts.size());
    // A zero interval fires once per turn of the event loop, so other events are handled between
    // the steps.
    m_encodeTimer.setInterval(0);
    connect(&m_encodeTimer, &QTimer::timeout, this, &HostStore::encodeStep);
    // The texts of the profiles read are made ready in the background, so that the first change
    // writes at once.
    if (m_file.isWritable() && !m_hosts.isEmpty())
        m_encodeTimer.start();
}

HostStore::~HostStore()
{
    // The timer can no longer finish a deferred save, so the remaining rows are encoded here in
    // one go.
    if (m_savePending)
        save();
}

void HostStore::setHosts(const QList<SSHHost> &hosts)
{
    if (hosts == m_hosts) {
        commit(false);
        return;
    }
    // Only the run between what both lists share at their start and at their end changed.
    const int oldSize = int(m_hosts.size());
    const int newSize = int(hosts.size());
    int head = 0;
    while (head < oldSize && head < newSize && m_hosts.at(head) == hosts.at(head))
        ++head;
    // The tail must not reach into the head. From [A, A] to [A] the head is 1 and the tail 0, so
    // just row 1 is removed; counting the shared A twice would make the new run negative.
    int tail = 0;
    while (tail < oldSize - head && tail < newSize - head &&
           m_hosts.at(oldSize - 1 - tail) == hosts.at(newSize - 1 - tail))
        ++tail;
    // From [A, B, C, D] to [A, X, D] head and tail are both 1, the old run is 2 and the new one 1:
    // rows 1 to 2 are removed, then row 1 is inserted.
    const int oldRun = oldSize - head - tail;
    const int newRun = newSize - head - tail;
    // Runs of equal length are reported as rows updated in place. The run holds at least one row
    // here, since equal lists have returned above.
    if (oldRun == newRun) {
        m_hosts = hosts;
        // Clearing the text makes the row wait again; the old text would otherwise be written for
        // the new profile.
        for (int row = head; row < head + newRun; ++row)
            m_encoded[row] = QByteArray();
        emit hostsUpdated(head, head + newRun - 1);
    } else {
        if (oldRun > 0)
            removeRows(head, head + oldRun - 1);
        if (newRun > 0) {
            emit hostsAboutToBeInserted(head, head + newRun - 1);
            // Outside the new run both lists agree by now, so taking the whole new list amounts to
            // inserting just the announced rows.
            m_hosts = hosts;
            m_encoded.insert(head, newRun, QByteArray());
            emit hostsInserted(head, head + newRun - 1);
        }
    }
    // The new list itself, shared rather than pieced together.
    m_hosts = hosts;
    commit(true);
}

void HostStore::add(const SSHHost &host)
{
    append({host});
    commit(true);
}

void HostStore::append(const QList<SSHHost> &hosts)
{
    // Needs at least one profile: for an empty list the last row would come before the first. The
    // import returns early for that reason.
    const int first = int(m_hosts.size());
    const int last = first + int(hosts.size()) - 1;
    emit hostsAboutToBeInserted(first, last);
    m_hosts.append(hosts);
    m_encoded.resize(m_hosts.size());
    emit hostsInserted(first, last);
}

void HostStore::removeRows(int first, int last)
{
    emit hostsAboutToBeRemoved(first, last);
    m_hosts.remove(first, last - first + 1);
    // Both lists must lose the same rows, or later texts would belong to other profiles.
    m_encoded.remove(first, last - first + 1);
    emit hostsRemoved(first, last);
}

void HostStore::update(const SSHHost &host)
{
    const auto it = std::find_if(m_hosts.begin(), m_hosts.end(), [&](const SSHHost &h) { return h.id == host.id; });
    if (it == m_hosts.end())
        return;
    *it = host;
    const int row = int(it - m_hosts.begin());
    // Only this row is encoded again at the next save; the others keep their texts.
    m_encoded[row] = QByteArray();
    emit hostsUpdated(row, row);
    commit(true);
}

void HostStore::remove(const SSHHost &host)
{
    // From the end, each run of neighbours at once, so that the rows still to come keep their place.
    for (int last = int(m_hosts.size()) - 1; last >= 0; --last) {
        if (m_hosts.at(last).id != host.id)
            continue;
        int first = last;
        while (first > 0 && m_hosts.at(first - 1).id == host.id)
            --first;
        // With matches in rows 1, 2 and 4, row 4 goes first, then rows 1 and 2 together.
        removeRows(first, last);
        last = first;
    }
    commit(true);
    // Not awaited: the coroutine has its own copy of the account, catches the keyring's error
    // itself and does not use the store.
    blankPassword(host.passwordAccount());
}

void HostStore::commit(bool changed)
{
    // 500 waiting rows are still encoded at once, 501 go to the timer. A file that must not be
    // written takes the other branch, where save returns without doing anything.
    if (m_file.isWritable() && waitingRows() > encodedPerStep) {
        m_savePending = true;
        m_encodeTimer.start();
    } else {
        save();
    }
    // Signal and hooks run in this turn even when the write is still pending, so they must take
    // the list from the store and not from the file.
    if (changed)
        emit hostsChanged();
    if (onHostsChanged)
        onHostsChanged();
    if (onHostsChangedSync && m_file.isWritable())
        onHostsChangedSync();
}

bool HostStore::encodeRows(qsizetype limit)
{
    for (qsizetype row = 0; row < m_encoded.size() && limit > 0; ++row) {
        // Rows that are ready do not count against the limit. No JSON text is empty, so the empty
        // text is free to mean waiting.
        if (!m_encoded.at(row).isEmpty())
            continue;
        std::optional<QByteArray> text = StoreCoding::compactText(m_hosts.at(row).toJson());
        // Rows encoded before the failing one keep their texts.
        if (!text)
            return false;
        m_encoded[row] = std::move(*text);
        --limit;
    }
    return true;
}

qsizetype HostStore::waitingRows() const
{
    return std::count_if(m_encoded.cbegin(), m_encoded.cend(), [](const QByteArray &text) { return text.isEmpty(); });
}

void HostStore::encodeStep()
{
    // 1200 waiting rows take steps of 500, 500 and 200, and the third one stops the timer. A row
    // that cannot be encoded stops it as well, since the timer would otherwise meet the same row
    // in each turn.
    if (encodeRows(encodedPerStep) && waitingRows() > 0)
        return;
    m_encodeTimer.stop();
    // Nothing is pending when the timer merely prepares the profiles read at start, so the file is
    // then left alone.
    if (m_savePending)
        save();
}

void HostStore::save()
{
    m_savePending = false;
    // The limit covers all rows, so none is left waiting on success. If one profile cannot be
    // encoded, the file keeps its content instead of getting a list with a gap.
    if (!m_file.isWritable() || !encodeRows(m_encoded.size()))
        return;
    // Room for the brackets and one comma per row, one more than needed: three rows take two
    // commas.
    qsizetype size = 2 + m_encoded.size();
    for (const QByteArray &text : std::as_const(m_encoded))
        size += text.size();
    QByteArray bytes;
    bytes.reserve(size);
    bytes += '[';
    for (qsizetype row = 0; row < m_encoded.size(); ++row) {
        if (row > 0)
            bytes += ',';
        bytes += m_encoded.at(row);
    }
    bytes += ']';
    m_file.writeLater(std::move(bytes));
}

std::optional<QString> HostStore::setUnreadableFileAside()
{
    std::optional<QString> movedTo = m_file.setAside();
    if (movedTo)
        save();
    return movedTo;
}

namespace {

using Secrets = QHash<QString, std::optional<QByteArray>>;

// A blanked item (empty data) is how a secret is removed, so it counts as no secret.
std::optional<QString> lookedUpText(const Secrets &secrets, const QString &account)
{
    const std::optional<QByteArray> bytes = secrets.value(account);
    if (!bytes || bytes->isEmpty())
        return std::nullopt;
    // A secret that is not UTF-8 also counts as none: the password then becomes empty and the
    // passphrase absent.
    return utf8(*bytes);
}

// Works from secrets already read and awaits nothing, so its errors surface in the coroutine that
// calls it and reach whoever awaits that.
SSHCredentials credentialsWith(const SSHHost &host, const Secrets &secrets, const QByteArray &managedSeed)
{
    SSHCredentials result;
    result.host = host.host;
    // The profile's port is passed on unchecked; one beyond int saturates instead of wrapping
    // around into some other, valid port.
    result.port = int(std::clamp<qint64>(host.port, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
    result.username = host.username;

    switch (host.authKind) {
    case AuthKind::managedKey:
        result.auth = SSHAuthMethod::ed25519Raw(managedSeed);
        break;
    case AuthKind::password:
        result.auth = SSHAuthMethod::password(lookedUpText(secrets, host.passwordAccount()).value_or(QString()));
        break;
    case AuthKind::importedKey: {
        if (!host.importedKeyPath)
            throw ImportError(ImportError::Kind::malformed);
        const QString keyText = readKeyFile(*host.importedKeyPath);
        result.auth = SSHAuthMethod::privateKey(
            SSHKeyManager::importPrivateKey(keyText, lookedUpText(secrets, host.keyPassphraseAccount())));
        break;
    }
    case AuthKind::pairedKey: {
        const std::optional<QByteArray> seed = secrets.value(host.pairedKeyAccount());
        // A missing password may pass as an empty one, but a missing key has no substitute, so
        // this is an error.
        if (!seed || seed->isEmpty())
            throw ImportError(ImportError::Kind::malformed);
        result.auth = SSHAuthMethod::ed25519Raw(*seed);
        break;
    }
    }
    return result;
}

} // namespace

QStringList HostStore::secretAccounts(const SSHHost &host)
{
    switch (host.authKind) {
    case AuthKind::managedKey:
        return {};
    case AuthKind::password:
        return {host.passwordAccount()};
    case AuthKind::importedKey:
        return {host.keyPassphraseAccount()};
    case AuthKind::pairedKey:
        return {host.pairedKeyAccount()};
    }
    return {};
}

QCoro::Task<SSHCredentials> HostStore::credentialsAsync(SSHHost host)
{
    // Stays empty for the other kinds of login, which do not use it.
    QByteArray seed;
    if (host.authKind == AuthKind::managedKey)
        seed = co_await SSHKeyManager::managedKeySeedAsync();
    const QString service = QString::fromLatin1(SSHKeyManager::service);
    const QStringList accounts = secretAccounts(host);
    const Secrets secrets = co_await KeyringAccess::read(service, accounts);
    co_return credentialsWith(host, secrets, seed);
}

QCoro::Task<std::optional<SSHCredentials>> HostStore::proxyCredentialsAsync(SSHHost host) const
{
    // Looked up before the first wait and kept as a copy, so changes to the list during the
    // keyring request do not matter.
    const std::optional<SSHHost> jump = jumpHost(host);
    if (!jump)
        co_return std::nullopt;
    co_return co_await credentialsAsync(*jump);
}

std::optional<SSHHost> HostStore::jumpHost(const SSHHost &host) const
{
    if (!host.proxyJumpHostID || *host.proxyJumpHostID == host.id)
        return std::nullopt;
    const auto it = std::find_if(m_hosts.cbegin(), m_hosts.cend(),
                                 [&](const SSHHost &h) { return h.id == *host.proxyJumpHostID; });
    if (it == m_hosts.cend())
        return std::nullopt;
    return *it;
}

QList<SSHHost> HostStore::parseSSHConfig() { return SSHConfigImport::parseUserConfig(); }

namespace {

// The profiles of `parsed` whose host, user and port are neither saved nor earlier in `parsed`.
QList<SSHHost> unknownEndpoints(const QList<SSHHost> &saved, const QList<SSHHost> &parsed)
{
    using Endpoint = std::tuple<QString, QString, qint64>;
    // The comparison is exact and case-sensitive: the same host and port with another user is a
    // different endpoint.
    const auto endpoint = [](const SSHHost &h) { return Endpoint{h.host, h.username, h.port}; };
    std::set<Endpoint> known;
    for (const SSHHost &h : saved)
        known.insert(endpoint(h));
    QList<SSHHost> added;
    for (const SSHHost &h : parsed) {
        if (known.insert(endpoint(h)).second)
            added.append(h);
    }
    return added;
}

} // namespace

QCoro::Task<> HostStore::importSSHConfig()
{
    // One merge, one save and one notice for the whole file: saving and telling every view once per
    // host made a config of a few thousand hosts take minutes on the main thread.
    const QList<SSHHost> saved = m_hosts;
    // The worker gets its own copy of the list, cheap because QList shares its data, and so never
    // touches m_hosts from another thread.
    auto work = [saved] { return unknownEndpoints(saved, parseSSHConfig()); };
    QPointer<HostStore> self(this);
    QList<SSHHost> added = co_await runOffThread(work);
    // The store may have been destroyed during the wait, so no member may be used before this
    // check.
    if (!self)
        co_return;
    // Profiles saved meanwhile count as known too.
    if (m_hosts != saved)
        added = unknownEndpoints(m_hosts, added);
    if (added.isEmpty())
        co_return;
    append(added);
    commit(true);
}
