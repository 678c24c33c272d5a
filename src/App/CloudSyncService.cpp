/*
 * Keeps the stores in step with one JSON file in a cloud folder. Local changes go through
 * scheduleExport() and a debounce timer to exportNow(); changes of the folder go to
 * importIfNewer(), which applies a newer file from another device at once or, if riskyChanges()
 * lists anything, parks it in m_pendingReview for the reviewer. The time stored under
 * lastAppliedKey decides what counts as newer and is written after an export, an import and a
 * refusal. m_applyingRemote keeps an import from causing an export, and m_asking allows one open
 * question at a time. start() must run first, since it sets the shell and the folder.
 */
#include "App/CloudSyncService.h"

#include "App/CloudSyncFile.h"
#include "App/QuorvaneShell.h"
#include "Hosts/HostStore.h"
#include "Hosts/SnippetStore.h"
#include "Services/DeviceName.h"
#include "Services/VisibleText.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QHash>
#include <QSaveFile>
#include <QSettings>

namespace {

const QString fileBaseName = QStringLiteral("quorvane-sync.json");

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
    // Empty until start() has found a usable folder.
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
    // Set before anything else, because importIfNewer() returns at once without a shell.
    m_shell = shell;
    const QString folder = QSettings().value(QString::fromLatin1(folderKey)).toString();
    // The setting is read only here. With no folder, or one that does not exist, the service stays
    // unavailable and exports and imports return early.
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
    // Store changes made by apply() are the file's own content; exporting them would send the same
    // data back under a new date.
    if (!m_available || m_applyingRemote)
        return;
    // Starting a running timer begins its interval anew, so a burst of edits ends in one export
    // after the last of them.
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
    // QSaveFile writes to a temporary file and puts it in place on commit(). Until then, and after
    // any failure, the old sync file stays as it was.
    QSaveFile file(fileName());
    // The owner's alone: the profiles say where the user connects and as whom.
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(QFile::ReadOwner | QFile::WriteOwner) ||
        file.write(CloudSyncFile::encode(payload)) < 0 || !file.commit())
        return; // the time is recorded only for a file that is really there
    // Our own write also triggers the folder watch; with this time recorded, importIfNewer() sees
    // that file as already known.
    QSettings().setValue(QString::fromLatin1(lastAppliedKey), now);
    setLastSync(now);
    // The file waiting for the user's answer is replaced: it is no longer applied.
    m_pendingReview.reset();
}

// Passes the file through its checks in order: size, format, date, already applied, own device,
// already waiting, and finally whether the user must be asked. Problems with the content set a
// notice, while an old or own file is skipped silently.
void CloudSyncService::importIfNewer()
{
    if (!m_shell || !m_available)
        return;
    QFile file(fileName());
    if (!file.open(QIODevice::ReadOnly))
        return;
    // Checked before reading, so an oversized file is never loaded; the read below keeps the same
    // limit in case the file grows in between.
    if (file.size() > maxFileBytes) {
        setNotice(skippedText(QStringLiteral("größer als %1 MB").arg(maxFileBytes / (1024 * 1024))));
        return;
    }
    QString problem;
    const std::optional<AccountSyncPayload> payload = CloudSyncFile::decode(file.read(maxFileBytes), &problem);
    if (!payload) {
        setNotice(skippedText(problem));
        return;
    }
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Once applied, a date far ahead would become the recorded time and make later files from
    // correctly set clocks look old.
    if (payload->updatedAt > now.addSecs(maxClockAheadSeconds)) {
        setNotice(
            QStringLiteral("Die Sync-Datei von „%1“ ist auf %2 datiert, mehr als %3 Minuten nach der Uhr "
                           "dieses Rechners, und wurde nicht übernommen; die nächste Änderung hier "
                           "überschreibt sie. Geht die Uhr eines der Rechner falsch?")
                .arg(payload->device, payload->updatedAt.toLocalTime().toString(QStringLiteral("dd.MM.yyyy HH:mm")))
                .arg(maxClockAheadSeconds / 60));
        return;
    }
    // The file is readable and plausibly dated, so a notice about an earlier one no longer holds.
    setNotice({});
    // A time from the far future recorded before such files were refused holds nothing back for
    // longer than clocks may drift apart.
    QDateTime lastApplied = QSettings().value(QString::fromLatin1(lastAppliedKey)).toDateTime();
    // A record dated a year ahead, for example, counts as now plus the allowed drift.
    if (lastApplied.isValid() && lastApplied > now.addSecs(maxClockAheadSeconds))
        lastApplied = now.addSecs(maxClockAheadSeconds);
    // The file must be more than one second newer. With 12:00:00 recorded, a file dated 12:00:01
    // is skipped and one dated 12:00:02 goes on.
    if (lastApplied.isValid() && payload->updatedAt <= lastApplied.addSecs(1))
        return;
    // Files carrying this computer's device name are not applied, whatever their date.
    if (payload->device == m_deviceName)
        return;
    if (m_pendingReview && m_pendingReview->updatedAt >= payload->updatedAt)
        return; // already waiting for the user
    // The applied time is not recorded while the file waits, so after a restart the same file is
    // found and checked again. Without a reviewer it simply stays parked.
    if (!riskyChanges(m_shell->buildPayload(), *payload).isEmpty()) {
        m_pendingReview = payload;
        askReview();
        return;
    }
    // This newer file needs no answer and replaces an older one that was still waiting.
    m_pendingReview.reset();
    apply(*payload);
}

QString CloudSyncService::skippedText(const QString &problem) const
{
    return QStringLiteral("Die Sync-Datei „%1“ wurde übersprungen: %2.")
        .arg(QDir::toNativeSeparators(fileName()), problem);
}

void CloudSyncService::setNotice(const QString &text)
{
    // Folder events can repeat for the same bad file; an unchanged text sends no further signal.
    if (m_notice == text)
        return;
    m_notice = text;
    emit noticeChanged();
}

void CloudSyncService::apply(const AccountSyncPayload &payload)
{
    // Applying reaches into the stores and their listeners, which may destroy this object, so no
    // member is touched before the check.
    QPointer self(this);
    m_applyingRemote = true;
    m_shell->applyPayload(payload);
    if (!self)
        return;
    // The file's own date is recorded, not the current time, so a file written elsewhere between
    // the two still counts as newer.
    QSettings().setValue(QString::fromLatin1(lastAppliedKey), payload.updatedAt);
    setLastSync(payload.updatedAt);
    // Cleared last, so a listener of lastSyncChanged cannot start an export either.
    m_applyingRemote = false;
}

void CloudSyncService::setReviewer(Reviewer reviewer)
{
    m_reviewer = std::move(reviewer);
    // start() may have parked a file before a reviewer existed; it is asked about now.
    askReview();
}

void CloudSyncService::askReview()
{
    if (!m_reviewer || m_asking || !m_pendingReview || !m_shell)
        return;
    // A copy, because m_pendingReview can be replaced or cleared while the question is open.
    const AccountSyncPayload shown = *m_pendingReview;
    const QStringList changes = riskyChanges(m_shell->buildPayload(), shown);
    if (changes.isEmpty()) {
        // What this computer holds now already has every change that needed an answer.
        m_pendingReview.reset();
        apply(shown);
        return;
    }
    // Set before the call, since the reviewer may answer at once and the callback ignores answers
    // while no question is open.
    m_asking = true;
    QPointer self(this);
    m_reviewer(Review{shown.device, shown.updatedAt, changes}, [self, shown, changes](bool accepted) {
        if (!self || !self->m_asking)
            return;
        self->m_asking = false;
        // A file replaced meanwhile (by another computer's or this one's own export) is not the
        // one the user answered for.
        const bool stillCurrent = self->m_pendingReview && *self->m_pendingReview == shown;
        if (!accepted) {
            // Not asked again for this file; the next local change writes over it.
            if (stillCurrent) {
                // With its date recorded, importIfNewer() treats the refused file as old. The last
                // sync time stays, as nothing was synced.
                self->m_pendingReview.reset();
                QSettings().setValue(QString::fromLatin1(lastAppliedKey), shown.updatedAt);
            }
        } else if (stillCurrent && self->m_shell && riskyChanges(self->m_shell->buildPayload(), shown) == changes) {
            // The file is the one shown and its changes come out exactly as listed, so the consent
            // covers what apply() does now. The pending entry is cleared first, because this
            // object may be gone afterwards.
            self->m_pendingReview.reset();
            self->apply(shown);
            return;
        }
        // The stores changed while the question was open (an edit here, the account sync), so
        // that applying would now change more than was listed; or a newer file came: ask again.
        if (self)
            self->askReview();
    });
}

namespace {

// The entry with the id that comes `occurrence` times before it in the list counts as the
// counterpart of the same occurrence on the other side, so that every entry is compared, also one
// whose id the list holds twice.
template <typename T> const T *counterpart(const QList<T> &list, const QUuid &id, int occurrence)
{
    // The counter drops only at entries with the right id, as && skips it for the others. For
    // occurrence 1 the first match lowers it to 0 and the second match is returned.
    for (const T &element : list)
        if (element.id == id && occurrence-- == 0)
            return &element;
    return nullptr;
}

// Numbers each entry among those with the same id: ids A, B, A give 0, 0, 1. A new hash entry
// starts at 0.
template <typename T> QList<int> occurrences(const QList<T> &list)
{
    QList<int> numbers;
    numbers.reserve(list.size());
    QHash<QUuid, int> seen;
    for (const T &element : list)
        numbers.append(seen[element.id]++);
    return numbers;
}

QString target(const SSHHost &host)
{
    return VisibleText::of(host.username) + QLatin1Char('@') + VisibleText::of(host.host) + QLatin1Char(':') +
           QString::number(host.port);
}

QString name(const SSHHost &host)
{
    return VisibleText::of(host.displayName());
}

QString name(const Snippet &snippet)
{
    return VisibleText::of(snippet.title);
}

// A field that changes, with its value here and in the file.
QString change(const QString &field, const QString &mine, const QString &theirs)
{
    return field + QStringLiteral(": ") + mine + QStringLiteral(" \u2192 ") + theirs;
}

QString optionalText(const std::optional<QString> &text, const QString &none)
{
    return text ? VisibleText::of(*text) : none;
}

QString onOff(bool on)
{
    return on ? QStringLiteral("an") : QStringLiteral("aus");
}

// The jump host by the name its profile has in `list`.
QString jumpHost(const std::optional<QUuid> &id, const QList<SSHHost> &list)
{
    // Each side is looked up in its own list, since the file may rename the jump host's profile or
    // bring a new one. An id without a profile in that list gives "unbekannt".
    if (!id)
        return QStringLiteral("keiner");
    for (const SSHHost &host : list)
        if (host.id == *id)
            return name(host);
    return QStringLiteral("unbekannt");
}

bool onConnect(const Snippet &snippet)
{
    // A snippet without a trigger counts as manual.
    return snippet.trigger.value_or(SnippetTrigger::manual) == SnippetTrigger::onConnect;
}

const QString everyConnection = QStringLiteral("wird bei jeder Verbindung ausgeführt");

} // namespace

// Lists, as lines for the user, the differences that need consent; an empty result lets the file
// be applied unasked. Profiles and snippets each take two passes: local entries against their
// counterparts find changes and removals, then incoming entries without a counterpart are new. A
// difference in a field not compared here, such as a snippet's title alone, yields no line.
QStringList CloudSyncService::riskyChanges(const AccountSyncPayload &local, const AccountSyncPayload &incoming)
{
    const QList<SSHHost> mineHosts = local.hosts.value_or(QList<SSHHost>{});
    // A list the payload lacks is taken as unchanged rather than as emptied, so it produces no
    // removals.
    const QList<SSHHost> theirHosts = incoming.hosts.value_or(mineHosts);
    const QList<Snippet> mineSnippets = local.snippets.value_or(QList<Snippet>{});
    const QList<Snippet> theirSnippets = incoming.snippets.value_or(mineSnippets);
    const QString profile = QStringLiteral("Profil ");
    const QString snippet = QStringLiteral("Snippet ");
    // What runs by itself comes first, then what runs when the user picks it, then the rest.
    QStringList runsItself;
    QStringList runsWhenPicked;
    QStringList others;

    const QList<int> mineHostNumbers = occurrences(mineHosts);
    for (qsizetype i = 0; i < mineHosts.size(); ++i) {
        const SSHHost &mine = mineHosts.at(i);
        const SSHHost *theirs = counterpart(theirHosts, mine.id, mineHostNumbers.at(i));
        if (!theirs) {
            others.append(profile + name(mine) + QStringLiteral(": entfernt"));
            continue;
        }
        QStringList fields;
        if (theirs->host != mine.host)
            fields.append(change(QStringLiteral("Host"), VisibleText::of(mine.host), VisibleText::of(theirs->host)));
        if (theirs->username != mine.username)
            fields.append(
                change(QStringLiteral("Benutzer"), VisibleText::of(mine.username), VisibleText::of(theirs->username)));
        if (theirs->port != mine.port)
            fields.append(change(QStringLiteral("Port"), QString::number(mine.port), QString::number(theirs->port)));
        if (theirs->proxyJumpHostID != mine.proxyJumpHostID)
            fields.append(change(QStringLiteral("Jump-Host"), jumpHost(mine.proxyJumpHostID, mineHosts),
                                 jumpHost(theirs->proxyJumpHostID, theirHosts)));
        // An unset value and false mean the same here, so going from one to the other is no
        // change.
        if (theirs->useTmux.value_or(false) != mine.useTmux.value_or(false))
            fields.append(change(QStringLiteral("tmux"), onOff(mine.useTmux.value_or(false)),
                                 onOff(theirs->useTmux.value_or(false))));
        if (theirs->authKind != mine.authKind)
            fields.append(change(QStringLiteral("Anmeldung"), AuthKinds::label(mine.authKind),
                                 AuthKinds::label(theirs->authKind)));
        if (theirs->importedKeyPath != mine.importedKeyPath)
            fields.append(change(QStringLiteral("Schlüsseldatei"),
                                 optionalText(mine.importedKeyPath, QStringLiteral("keine")),
                                 optionalText(theirs->importedKeyPath, QStringLiteral("keine"))));
        if (theirs->effectiveTerminalType() != mine.effectiveTerminalType())
            fields.append(change(QStringLiteral("Terminaltyp"), VisibleText::of(mine.effectiveTerminalType()),
                                 VisibleText::of(theirs->effectiveTerminalType())));
        const std::optional<QString> command = theirs->customStartupCommand();
        // A command that is new or different puts the whole line among those that run by
        // themselves; a removed one leaves it with the others.
        const bool commandChanged = command != mine.customStartupCommand();
        // Last, so that the command it runs can follow it.
        if (commandChanged)
            fields.append(command ? QStringLiteral("Startbefehl: ") + VisibleText::of(*command)
                                  : QStringLiteral("Startbefehl entfernt"));
        if (fields.isEmpty())
            continue;
        // The profile is called by its local name, the one the user knows, even if the file
        // renames it.
        const QString line = profile + name(mine) + QStringLiteral(": ") + fields.join(QStringLiteral(", "));
        (commandChanged && command ? runsItself : others).append(line);
    }
    const QList<int> theirHostNumbers = occurrences(theirHosts);
    for (qsizetype i = 0; i < theirHosts.size(); ++i) {
        const SSHHost &theirs = theirHosts.at(i);
        // Counterparts were compared above. If the file holds an id twice and this computer once,
        // the second entry has no counterpart and is listed as new.
        if (counterpart(mineHosts, theirs.id, theirHostNumbers.at(i)))
            continue;
        QString line = profile + name(theirs) + QStringLiteral(": neu, ") + target(theirs);
        if (const std::optional<QString> command = theirs.customStartupCommand())
            runsItself.append(line + QStringLiteral(", Startbefehl: ") + VisibleText::of(*command));
        else
            others.append(line);
    }

    const QList<int> mineSnippetNumbers = occurrences(mineSnippets);
    for (qsizetype i = 0; i < mineSnippets.size(); ++i) {
        const Snippet &mine = mineSnippets.at(i);
        const Snippet *theirs = counterpart(theirSnippets, mine.id, mineSnippetNumbers.at(i));
        if (!theirs) {
            others.append(snippet + name(mine) + QStringLiteral(": entfernt"));
            continue;
        }
        const bool commandChanged = theirs->command != mine.command;
        // Compared by effect, so a missing trigger against an explicit manual one is no change.
        const bool triggerChanged = onConnect(*theirs) != onConnect(mine);
        if (!commandChanged && !triggerChanged)
            continue;
        const QString what = commandChanged ? QStringLiteral("Befehl") : QStringLiteral("Auslöser");
        // For a snippet that will run on connecting, either change matters, so the full command is
        // shown even when only the trigger differs.
        if (onConnect(*theirs))
            runsItself.append(snippet + name(mine) + QStringLiteral(": ") + what + QStringLiteral(", ") +
                              everyConnection + QStringLiteral(": ") + VisibleText::of(theirs->command));
        else if (commandChanged)
            runsWhenPicked.append(snippet + name(mine) + QStringLiteral(": Befehl: ") +
                                  VisibleText::of(theirs->command));
        else
            others.append(snippet + name(mine) + QStringLiteral(": Auslöser: nur von Hand"));
    }
    const QList<int> theirSnippetNumbers = occurrences(theirSnippets);
    for (qsizetype i = 0; i < theirSnippets.size(); ++i) {
        const Snippet &theirs = theirSnippets.at(i);
        if (counterpart(mineSnippets, theirs.id, theirSnippetNumbers.at(i)))
            continue;
        // A new snippet is listed in any case, with its command; the trigger only decides the
        // group.
        if (onConnect(theirs))
            runsItself.append(snippet + name(theirs) + QStringLiteral(": neu, ") + everyConnection +
                              QStringLiteral(": ") + VisibleText::of(theirs.command));
        else
            runsWhenPicked.append(snippet + name(theirs) + QStringLiteral(": neu: ") + VisibleText::of(theirs.command));
    }
    // The order is fixed for given inputs, which askReview() relies on when it compares a fresh
    // list with the one the user saw.
    return runsItself + runsWhenPicked + others;
}
