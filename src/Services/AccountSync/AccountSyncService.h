#pragma once

#include "Services/AccountSync/AccountSyncPayload.h"
#include "Services/AppSupportPaths.h"
#include "Services/StoreFile.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

// The account side of the application: signs in to (or registers) the account service, keeps the
// session token and the payload key in the keyring, and keeps the workspace's profiles, snippets,
// bookmarks and terminal look equal on every device of the account through one sealed blob.
// Main thread only; the key derivation runs on a thread of its own.
//
// A sync run reads the blob; when its revision is not the one this device last agreed on, it merges
// the blob with the local state, element by element against that agreed payload (AccountSyncMerge),
// applies the result, and uploads it when it holds more than the blob. Every upload counts one
// generation past the state it was built on; a blob whose generation is not past the agreed one
// is an older state served again and changes nothing here, and an account without a blob after
// an agreed state lost its data: this device's state goes up again, starting over at revision 0,
// and either is said (`lastError`). Runs never overlap: while one is in flight, further
// requests fold into one queued run. An upload answered with 409 reruns the sync (reading the
// newer blob first) at most `maxConflictReruns` times; then the conflict is shown and the changes
// stay pending.
class AccountSyncService : public QObject {
    Q_OBJECT
    Q_PROPERTY(State state READ state NOTIFY stateChanged)
    Q_PROPERTY(std::optional<QDateTime> lastSync READ lastSync NOTIFY lastSyncChanged)
    Q_PROPERTY(std::optional<QString> lastError READ lastError NOTIFY lastErrorChanged)

public:
    struct State {
        enum class Kind { busy, loggedIn, loggedOut };
        Kind kind = Kind::loggedOut;
        QString text; // the progress text while busy, the e-mail while logged in

        static State busy(QString text) { return {Kind::busy, std::move(text)}; }
        static State loggedIn(QString email) { return {Kind::loggedIn, std::move(email)}; }
        static State loggedOut() { return {}; }
        bool operator==(const State &) const = default;
    };

    struct Timing {
        int debounceMs = 2'000;  // a burst of edits becomes one sync this long after the last
        int periodMs = 300'000;  // a sync while signed in, for changes made on other devices
    };

    static constexpr int maxConflictReruns = 3;
    // Shown after a sync that found the account holding an older state than this device last
    // agreed on (and put this device's state back up).
    static constexpr auto olderStateText =
        "Der Server liefert einen älteren Stand als den zuletzt abgeglichenen. Hier wurde nichts "
        "gelöscht oder zurückgesetzt; der Stand dieses Geräts wurde erneut hochgeladen.";
    // Shown after a sync that found the account holding a state with two entries under one id,
    // which no device reads (and put this device's state up over it).
    static constexpr auto repeatedIdsText =
        "Der Server lieferte einen Stand mit zwei Einträgen unter derselben ID, den kein Gerät lesen kann. "
        "Hier wurde nichts gelöscht; der Stand dieses Geräts wurde darüber hochgeladen.";
    // Shown after a sync that found the account empty although this device had agreed on a state
    // with it (and put this device's state back up).
    static constexpr auto lostDataText =
        "Der Server hatte keine Daten dieses Kontos mehr. Hier wurde nichts gelöscht; der Stand dieses "
        "Geräts wurde erneut hochgeladen.";
    static constexpr int minimumPasswordLength = 8;
    static constexpr auto emailKey = "account.email";
    static constexpr auto lastAppliedKey = "account.lastApplied";
    // In the application-support folder: the payload last agreed on, the base of the next merge.
    static constexpr auto baseFileName = "account-sync-base.json";

    explicit AccountSyncService(QObject *parent = nullptr);
    explicit AccountSyncService(Timing timing, QObject *parent = nullptr);
    ~AccountSyncService() override;

    const State &state() const { return m_state; }
    const std::optional<QDateTime> &lastSync() const { return m_lastSync; }
    const std::optional<QString> &lastError() const { return m_lastError; }
    bool isDirty() const { return m_dirty; }
    qint64 revision() const { return m_rev; }
    bool isSyncing() const { return m_syncRunning; }

    // The name written into uploads and compared with received ones (DeviceName::current()).
    const QString &deviceName() const { return m_deviceName; }
    void setDeviceName(const QString &name) { m_deviceName = name; }

    // When signed in: one sync at once and the periodic timer. A session of the last run that the
    // keyring has not confirmed yet starts when it has.
    void start();
    // Logs in (or registers) and on success stores the token and key, then syncs at once, so
    // that the local state is uploaded (after a newer payload of another device was applied).
    QCoro::Task<> authenticate(QString email, QString password, bool registering);
    QCoro::Task<> sync();
    // Marks the local state as changed and syncs, so that it is uploaded in any case.
    QCoro::Task<> syncNow();
    // A local change: marks it and syncs once the edits have paused. Ignored while signed out and
    // while a received payload is being applied (its own changes are not sent back).
    void scheduleExport();
    void logout();

    // Letters as the user sees them (grapheme clusters), as the password rule counts them.
    static qsizetype characterCount(const QString &text);

    // Set once by the workspace. Both must hold the workspace weakly.
    std::function<AccountSyncPayload()> buildPayload;
    std::function<void(const AccountSyncPayload &)> applyPayload;

signals:
    void stateChanged();
    void lastSyncChanged();
    void lastErrorChanged();

private:
    // The last run's session, when the keyring still holds its token; busy until it answers.
    QCoro::Task<> restoreSession(QString email);
    // One read-apply-upload pass; true when the upload met a conflict that may be retried.
    QCoro::Task<bool> syncOnce(bool mayRetryConflict);
    QCoro::Task<> syncLoop();
    void markChanged();
    // The payload and revision this device last agreed on with the account, kept across runs.
    void loadBase();
    void setBase(const AccountSyncPayload &payload, qint64 rev);
    void clearBase();
    void setState(State state);
    void setLastSync(std::optional<QDateTime> date);
    void setLastError(std::optional<QString> text);

    Timing m_timing;
    State m_state;
    std::optional<QDateTime> m_lastSync;
    std::optional<QString> m_lastError;
    bool m_applyingRemote = false;
    bool m_dirty = false;
    // Counts the local changes, so that an upload clears `dirty` only when no change came in
    // while it was in flight.
    quint64 m_changeCount = 0;
    qint64 m_rev = 0;
    std::optional<AccountSyncPayload> m_lastRemote;
    std::optional<AccountSyncPayload> m_base;
    qint64 m_baseRev = 0;
    // Kept, so that a save that failed is retried and named like every store's.
    StoreFile m_baseFile{AppSupportPaths::file(QString::fromLatin1(baseFileName))};
    bool m_started = false;
    bool m_syncRunning = false;
    bool m_syncQueued = false;
    QTimer m_debounce;
    QTimer m_periodic;
    QString m_deviceName;
};

Q_DECLARE_METATYPE(AccountSyncService::State)
