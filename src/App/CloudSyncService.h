#pragma once

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <optional>

class QFileSystemWatcher;
class QuorvaneShell;

// The second, account-free sync: the whole set of profiles, snippets and terminal look in one
// plain JSON file, "Quorvane/quorvane-sync.json", inside a folder that a cloud client mirrors
// between the user's computers. The folder is a setting ("cloudsync.folder"), empty by default;
// an empty or missing folder leaves the sync off for the run. Last writer wins: a newer file from
// another device replaces the local lists whole. Nothing of it is shown as an error or logged.
// Main thread only.
class CloudSyncService : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool available READ available NOTIFY availableChanged)
    Q_PROPERTY(std::optional<QDateTime> lastSync READ lastSync NOTIFY lastSyncChanged)

public:
    static constexpr auto folderKey = "cloudsync.folder";
    static constexpr auto lastAppliedKey = "cloudsync.lastApplied";

    explicit CloudSyncService(int debounceMs = 2'000, QObject *parent = nullptr);
    ~CloudSyncService() override;

    bool available() const { return m_available; }
    const std::optional<QDateTime> &lastSync() const { return m_lastSync; }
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

signals:
    void availableChanged();
    void lastSyncChanged();

private:
    void setLastSync(const QDateTime &date);

    QPointer<QuorvaneShell> m_shell;
    bool m_available = false;
    std::optional<QDateTime> m_lastSync;
    bool m_applyingRemote = false;
    QString m_appFolder;
    QTimer m_exportTimer;
    QFileSystemWatcher *m_watcher = nullptr;
    QString m_deviceName;
};
