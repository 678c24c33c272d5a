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
    const QDateTime now = QDateTime::currentDateTimeUtc();
    if (payload->updatedAt > now.addSecs(maxClockAheadSeconds))
        return;
    // A time from the far future recorded before such files were refused holds nothing back for
    // longer than clocks may drift apart.
    QDateTime lastApplied = QSettings().value(QString::fromLatin1(lastAppliedKey)).toDateTime();
    if (lastApplied.isValid() && lastApplied > now.addSecs(maxClockAheadSeconds))
        lastApplied = now.addSecs(maxClockAheadSeconds);
    if (lastApplied.isValid() && payload->updatedAt <= lastApplied.addSecs(1))
        return;
    if (payload->device == m_deviceName)
        return;
    if (m_pendingReview && m_pendingReview->updatedAt >= payload->updatedAt)
        return; // already waiting for the user
    if (!riskyChanges(m_shell->buildPayload(), *payload).isEmpty()) {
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
    const QStringList changes = riskyChanges(m_shell->buildPayload(), shown);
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

namespace {

// A command as the question shows it: on one line, and not longer than the dialog can take.
QString shownCommand(const QString &command)
{
    constexpr qsizetype longest = 120;
    QString line = command.simplified();
    if (line.size() > longest)
        line = line.left(longest - 1) + QChar(0x2026);
    return line;
}

template <typename T> const T *withId(const QList<T> &list, const QUuid &id)
{
    const auto it = std::find_if(list.cbegin(), list.cend(), [&](const T &element) { return element.id == id; });
    return it == list.cend() ? nullptr : &*it;
}

QString target(const SSHHost &host)
{
    return host.username + QLatin1Char('@') + host.host + QLatin1Char(':') + QString::number(host.port);
}

} // namespace

QStringList CloudSyncService::riskyChanges(const AccountSyncPayload &local, const AccountSyncPayload &incoming)
{
    const QList<SSHHost> mineHosts = local.hosts.value_or(QList<SSHHost>{});
    const QList<SSHHost> theirHosts = incoming.hosts.value_or(mineHosts);
    const QList<Snippet> mineSnippets = local.snippets.value_or(QList<Snippet>{});
    const QList<Snippet> theirSnippets = incoming.snippets.value_or(mineSnippets);
    const QString profile = QStringLiteral("Profil ");
    const QString snippet = QStringLiteral("Snippet ");
    QStringList lines;
    for (const SSHHost &mine : mineHosts) {
        const SSHHost *theirs = withId(theirHosts, mine.id);
        if (!theirs) {
            lines.append(profile + mine.displayName() + QStringLiteral(": entfernt"));
            continue;
        }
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
        if (theirs->useTmux.value_or(false) != mine.useTmux.value_or(false))
            fields.append(QStringLiteral("tmux"));
        if (theirs->authKind != mine.authKind)
            fields.append(QStringLiteral("Anmeldung"));
        if (theirs->importedKeyPath != mine.importedKeyPath)
            fields.append(QStringLiteral("Schlüsseldatei"));
        if (theirs->effectiveTerminalType() != mine.effectiveTerminalType())
            fields.append(QStringLiteral("Terminaltyp"));
        if (!fields.isEmpty())
            lines.append(profile + mine.displayName() + QStringLiteral(": ") + fields.join(QStringLiteral(", ")));
    }
    for (const SSHHost &theirs : theirHosts) {
        if (withId(mineHosts, theirs.id))
            continue;
        QString line = profile + theirs.displayName() + QStringLiteral(": neu, ") + target(theirs);
        if (const std::optional<QString> command = theirs.customStartupCommand())
            line += QStringLiteral(", Startbefehl: ") + shownCommand(*command);
        lines.append(line);
    }
    for (const Snippet &mine : mineSnippets) {
        const Snippet *theirs = withId(theirSnippets, mine.id);
        if (!theirs)
            lines.append(snippet + mine.title + QStringLiteral(": entfernt"));
        else if (theirs->command != mine.command)
            lines.append(snippet + mine.title + QStringLiteral(": Befehl: ") + shownCommand(theirs->command));
        else if (theirs->trigger.value_or(SnippetTrigger::manual) != mine.trigger.value_or(SnippetTrigger::manual))
            lines.append(snippet + mine.title + QStringLiteral(": Auslöser"));
    }
    for (const Snippet &theirs : theirSnippets)
        if (!withId(mineSnippets, theirs.id))
            lines.append(snippet + theirs.title + QStringLiteral(": neu: ") + shownCommand(theirs.command));
    return lines;
}
