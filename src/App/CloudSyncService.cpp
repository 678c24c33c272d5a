#include "App/CloudSyncService.h"

#include "App/QuorvaneShell.h"
#include "Hosts/HostStore.h"
#include "Hosts/SnippetStore.h"
#include "Services/AccountSync/AccountSyncPayload.h"
#include "Services/DeviceName.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QSaveFile>
#include <QSettings>

#include <nlohmann/json.hpp>

#include <algorithm>

namespace {

const QString fileBaseName = QStringLiteral("quorvane-sync.json");

// The file has the account payload's members without "schema" and "bookmarks", and with the
// profiles and snippets required.
QByteArray encodeFile(AccountSyncPayload payload)
{
    payload.bookmarks.reset();
    nlohmann::ordered_json root = nlohmann::ordered_json::parse(payload.encode().toStdString());
    root.erase("schema");
    return QByteArray::fromStdString(root.dump());
}

std::optional<AccountSyncPayload> decodeFile(const QByteArray &bytes)
{
    nlohmann::json root = nlohmann::json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
    if (root.is_discarded() || !root.is_object() || !root.contains("hosts") || !root["hosts"].is_array()
        || !root.contains("snippets") || !root["snippets"].is_array())
        return std::nullopt;
    root["schema"] = 1;
    root.erase("bookmarks");
    return AccountSyncPayload::decode(QByteArray::fromStdString(root.dump()));
}

} // namespace

CloudSyncService::CloudSyncService(int debounceMs, QObject *parent)
    : QObject(parent)
    , m_deviceName(DeviceName::current())
{
    m_exportTimer.setSingleShot(true);
    m_exportTimer.setInterval(debounceMs);
    QObject::connect(&m_exportTimer, &QTimer::timeout, this, [this] { exportNow(); });
}

CloudSyncService::~CloudSyncService() = default;

QString CloudSyncService::fileName() const
{
    return m_available ? m_appFolder + QLatin1Char('/') + fileBaseName : QString();
}

void CloudSyncService::setLastSync(const QDateTime &date)
{
    if (m_lastSync == date)
        return;
    m_lastSync = date;
    emit lastSyncChanged();
}

void CloudSyncService::start(QuorvaneShell *shell)
{
    m_shell = shell;
    const QString folder = QSettings().value(QString::fromLatin1(folderKey)).toString();
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        return;
    m_appFolder = QDir(folder).filePath(QStringLiteral("Quorvane"));
    QDir().mkpath(m_appFolder);
    m_available = true;
    emit availableChanged();
    importIfNewer();
    // Every replacement of the file (the cloud client's or our own atomic write) renames an entry
    // in the folder, which the folder's watch reports.
    m_watcher = new QFileSystemWatcher(this);
    m_watcher->addPath(m_appFolder);
    QObject::connect(m_watcher, &QFileSystemWatcher::directoryChanged, this, [this] { importIfNewer(); });
}

void CloudSyncService::scheduleExport()
{
    if (!m_available || m_applyingRemote)
        return;
    m_exportTimer.start();
}

void CloudSyncService::exportNow()
{
    if (!m_shell || !m_available || m_applyingRemote)
        return;
    AccountSyncPayload payload = m_shell->buildPayload();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    payload.updatedAt = now;
    payload.device = m_deviceName;
    QSaveFile file(fileName());
    // The owner's alone: the profiles say where the user connects and as whom.
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(QFile::ReadOwner | QFile::WriteOwner)
        || file.write(encodeFile(payload)) < 0 || !file.commit())
        return; // the time is recorded only for a file that is really there
    QSettings().setValue(QString::fromLatin1(lastAppliedKey), now);
    setLastSync(now);
}

void CloudSyncService::importIfNewer()
{
    if (!m_shell || !m_available)
        return;
    QFile file(fileName());
    if (!file.open(QIODevice::ReadOnly) || file.size() > maxFileBytes)
        return;
    const std::optional<AccountSyncPayload> payload = decodeFile(file.read(maxFileBytes));
    if (!payload)
        return;
    const QDateTime lastApplied = QSettings().value(QString::fromLatin1(lastAppliedKey)).toDateTime();
    if (lastApplied.isValid() && payload->updatedAt <= lastApplied.addSecs(1))
        return;
    if (payload->device == m_deviceName)
        return;
    if (m_pendingReview && m_pendingReview->updatedAt >= payload->updatedAt)
        return; // already waiting for the user
    if (!riskyChanges(m_shell->hostStore()->hosts(), payload->hosts.value_or(QList<SSHHost>{})).isEmpty()) {
        m_pendingReview = payload;
        askReview();
        return;
    }
    m_pendingReview.reset();
    apply(*payload);
}

void CloudSyncService::apply(const AccountSyncPayload &payload)
{
    QPointer self(this);
    m_applyingRemote = true;
    m_shell->applyPayload(payload);
    if (!self)
        return;
    QSettings().setValue(QString::fromLatin1(lastAppliedKey), payload.updatedAt);
    setLastSync(payload.updatedAt);
    m_applyingRemote = false;
}

void CloudSyncService::setReviewer(Reviewer reviewer)
{
    m_reviewer = std::move(reviewer);
    askReview();
}

void CloudSyncService::askReview()
{
    if (!m_reviewer || m_asking || !m_pendingReview || !m_shell)
        return;
    const AccountSyncPayload shown = *m_pendingReview;
    const QStringList changes = riskyChanges(m_shell->hostStore()->hosts(), shown.hosts.value_or(QList<SSHHost>{}));
    m_asking = true;
    QPointer self(this);
    m_reviewer(changes, [self, shown](bool accepted) {
        if (!self || !self->m_asking)
            return;
        self->m_asking = false;
        const bool newerArrived = self->m_pendingReview && !(*self->m_pendingReview == shown);
        if (!newerArrived)
            self->m_pendingReview.reset();
        if (accepted && self->m_shell) {
            self->apply(shown);
        } else if (!accepted) {
            // Not asked again for this file; the next local change writes over it.
            QSettings().setValue(QString::fromLatin1(lastAppliedKey), shown.updatedAt);
        }
        if (self && newerArrived)
            self->askReview();
    });
}

QStringList CloudSyncService::riskyChanges(const QList<SSHHost> &local, const QList<SSHHost> &incoming)
{
    QStringList lines;
    for (const SSHHost &mine : local) {
        const auto theirs = std::find_if(incoming.cbegin(), incoming.cend(),
                                         [&](const SSHHost &host) { return host.id == mine.id; });
        if (theirs == incoming.cend())
            continue;
        QStringList fields;
        if (theirs->host != mine.host)
            fields.append(QStringLiteral("Host"));
        if (theirs->username != mine.username)
            fields.append(QStringLiteral("Benutzer"));
        if (theirs->port != mine.port)
            fields.append(QStringLiteral("Port"));
        if (theirs->proxyJumpHostID != mine.proxyJumpHostID)
            fields.append(QStringLiteral("Jump-Host"));
        if (theirs->customStartupCommand() != mine.customStartupCommand())
            fields.append(QStringLiteral("Startbefehl"));
        if (!fields.isEmpty())
            lines.append(mine.displayName() + QStringLiteral(": ") + fields.join(QStringLiteral(", ")));
    }
    return lines;
}
