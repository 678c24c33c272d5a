#pragma once

#include "Hosts/SSHHost.h"
#include "Services/AccountSync/AccountSyncPayload.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <functional>
#include <optional>

class QFileSystemWatcher;
class QuorvaneShell;

// The second, account-free sync: the whole set of profiles, snippets and terminal look in one
// plain JSON file, "Quorvane/quorvane-sync.json", inside a folder that a cloud client mirrors
// between the user's computers. The folder is a setting ("cloudsync.folder"), empty by default;
// an empty or missing folder leaves the sync off for the run. Last writer wins: a newer file from
// another device replaces the local lists whole. Anyone who can write the folder can write the
// file, so a file that adds or removes profiles or snippets, or changes where a saved profile
// connects or what runs (see `riskyChanges`), is applied only once the user agreed to it
// (`setReviewer`); a file dated ahead of this computer's clock is not applied at all. A file that
// cannot be read, or is dated ahead, is skipped and said in `notice`, never fatal. The file is
// written for its owner only. Main thread only.
class CloudSyncService : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool available READ available NOTIFY availableChanged)
    Q_PROPERTY(std::optional<QDateTime> lastSync READ lastSync NOTIFY lastSyncChanged)
    Q_PROPERTY(QString notice READ notice NOTIFY noticeChanged)

public:
    static constexpr auto folderKey = "cloudsync.folder";
    static constexpr auto lastAppliedKey = "cloudsync.lastApplied";
    // The largest sync file read; a bigger one is left alone.
    static constexpr qint64 maxFileBytes = 16 * 1024 * 1024;
    // How far a file's time may lie ahead of this computer's clock (clocks drift apart a little);
    // a file dated later is not applied, so it cannot hold back every file that follows it.
    static constexpr qint64 maxClockAheadSeconds = 300;

    // What a file asks the user about: which computer wrote it and when, and one line per change
    // (`riskyChanges`).
    struct Review {
        QString device;
        QDateTime writtenAt;
        QStringList changes;
    };
    // Shows the review and calls `decide` once with the answer: true to apply the file, false to
    // keep the local profiles. A file is applied on "true" only while it is still the newest and the
    // stores still differ from it by exactly the lines shown; else the question comes again.
    using Reviewer = std::function<void(const Review &review, std::function<void(bool)> decide)>;

    explicit CloudSyncService(int debounceMs = 2'000, QObject *parent = nullptr);
    ~CloudSyncService() override;

    bool available() const { return m_available; }
    const std::optional<QDateTime> &lastSync() const { return m_lastSync; }
    // Why the file last read was not applied, for the account page: a file that is damaged, too
    // large or refused (named, with the reason), or dated ahead of this computer's clock. Empty
    // once a file reads well.
    const QString &notice() const { return m_notice; }
    // The sync file; empty while unavailable.
    QString fileName() const;

    const QString &deviceName() const { return m_deviceName; }
    void setDeviceName(const QString &name) { m_deviceName = name; }

    // Decides availability once, applies a newer file and starts watching the folder. Called by
    // the workspace before it wires its change callbacks.
    void start(QuorvaneShell *shell);
    // A local change: one write of the whole state once the edits have paused.
    void scheduleExport();
    void exportNow();
    void importIfNewer();
    // Until a reviewer is set, a file that needs one waits; setting it asks about such a file.
    void setReviewer(Reviewer reviewer);
    bool reviewPending() const { return m_pendingReview.has_value(); }

    // One line for each profile or snippet that `incoming` adds or removes (matched by id, so a
    // profile replaced under a new id is both; an id a list holds twice is matched occurrence by
    // occurrence, so every entry is compared), for each profile whose host, user, port, jump host,
    // tmux use, login method, key file, terminal type or start-up command changes, and for each
    // snippet whose command or trigger changes, in this form, commands whole and every text of the
    // file shown through VisibleText::of:
    //   "Profil <name>: neu, <user>@<host>:<port>[, Startbefehl: <command>]"
    //   "Profil <name>: entfernt"
    //   "Profil <name>: Host: <here> → <file>, Port: 22 → 2222, …[, Startbefehl: <command>]"
    //   "Snippet <title>: neu: <command>"  "Snippet <title>: entfernt"
    //   "Snippet <title>: Befehl: <command>"   "Snippet <title>: Auslöser: nur von Hand"
    // and a snippet that runs at connect as "Snippet <title>: neu|Befehl|Auslöser, wird bei jeder
    // Verbindung ausgeführt: <command>". Lines of what runs by itself (start-up commands, snippets
    // at connect) come first, then the other commands, then the rest. Names, shortcuts and the
    // look are not listed.
    static QStringList riskyChanges(const AccountSyncPayload &local, const AccountSyncPayload &incoming);

signals:
    void availableChanged();
    void lastSyncChanged();
    void noticeChanged();

private:
    void setLastSync(const QDateTime &date);
    void setNotice(const QString &text);
    QString skippedText(const QString &problem) const;
    void apply(const AccountSyncPayload &payload);
    void askReview();

    QPointer<QuorvaneShell> m_shell;
    bool m_available = false;
    std::optional<QDateTime> m_lastSync;
    QString m_notice;
    bool m_applyingRemote = false;
    QString m_appFolder;
    QTimer m_exportTimer;
    QFileSystemWatcher *m_watcher = nullptr;
    QString m_deviceName;
    Reviewer m_reviewer;
    std::optional<AccountSyncPayload> m_pendingReview; // the newest file waiting for the user's answer
    bool m_asking = false;
};
