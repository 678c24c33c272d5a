#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>

// One JSON file of the application-support folder, as every store keeps it: read once at start,
// rewritten whole and atomically (mode 0600) on every change. A file that exists but cannot be read
// or decoded is left alone, so a fault never wipes the user's data, until the user agrees to set it
// aside (`setAside`).
//
// The stores save with `writeLater`: one writer thread of the process writes the bytes, so a slow or
// hung disk never holds up the window. Only the newest bytes of a file wait; a file whose write
// waits is read (by any StoreFile of that path) and goes away only after that write is done, and
// `waitForWrites` waits for all of them (the end of the run, before the data folder is removed).
//
// A write that fails (a full disk, a read-only folder) leaves the file as it was, keeps the bytes
// and is reported to SaveFailures; those bytes are written again by the next write or by
// `retryPendingWrites`, whichever comes first, and never over newer ones. The known-hosts store
// writes from the SSH I/O threads with `write`, which returns when the bytes are on the disk: what
// the writers share is guarded by one lock.
class StoreFile {
public:
    // `path` is absolute; stores pass AppSupportPaths::file("hosts.json") and the like.
    explicit StoreFile(QString path);
    ~StoreFile();
    StoreFile(const StoreFile &) = delete;
    StoreFile &operator=(const StoreFile &) = delete;
    // Takes over the other's state, waiting bytes included; what this one waited with is dropped.
    StoreFile &operator=(StoreFile &&other) noexcept;

    const QString &path() const { return m_path; }

    // The file's bytes; none when it does not exist. A file that exists but cannot be read
    // returns none too, blocks every later write and leaves the reason in `readError`. Removes the temporary copies that a save cut
    // short (a kill, a crash) left beside the file first: they hold a whole, possibly outdated,
    // content and are never read.
    std::optional<QByteArray> read();
    const QString &readError() const { return m_readError; }

    // The caller could not decode what `read` returned: keep the file as it is.
    void markUndecodable();
    bool isWritable() const;

    // Renames the unreadable file to a name beside it that holds the current date and time
    // ("hosts.defekt-2025-01-31_14-05-09.json"), so that it is kept for the user and the store can
    // write again. Returns the new path; none when the file is readable or could not be renamed
    // (it then stays as it is and unwritten).
    std::optional<QString> setAside();
    // Renames the file, which was read, to a name beside it as `setAside` does, with `word` in
    // place of "defekt" ("hosts.doppelt-2025-01-31_14-05-09.json"): what it held is kept for the
    // user before the store writes a corrected list. None when the file was unreadable or could not
    // be renamed.
    std::optional<QString> keepAside(const QString &word);
    // The name a file of that name is set aside under at that time.
    static QString asideName(const QString &fileName, const QDateTime &when,
                             const QString &word = QStringLiteral("defekt"));

    // Writes the bytes atomically: every byte written and flushed to the disk, then renamed over
    // the file, which is replaced only then. Does nothing when the file was unreadable. Returns
    // success; a failure keeps the bytes for a later write and is reported (see above). Waits for
    // a write of this file that `writeLater` handed over first.
    bool write(const QByteArray &bytes);
    // Hands the bytes to the writer thread, which writes them as `write` does; bytes of this file
    // that still wait for it are replaced. Does nothing when the file was unreadable.
    void writeLater(QByteArray bytes);
    // Whether bytes wait: for the writer thread, or after a failed write.
    bool hasPendingWrite() const;

    // Hands every StoreFile's bytes of a failed write to the writer thread again.
    static void retryPendingWrites();
    // Waits until the writer thread has nothing left to write, or `timeoutMs` (-1: no limit) has
    // passed; whether it is done. Failed writes do not count: they wait for a retry.
    static bool waitForWrites(int timeoutMs = -1);

    // Writes `bytes` to `path` as `write` does, without keeping or reporting anything; 0 on
    // success, else the errno of the call that failed.
    static int writeWhole(const QString &path, const QByteArray &bytes);

    // How the temporary copy of a save of `fileName` begins (".hosts.json.quorvane-"); six letters
    // or digits follow.
    static QString temporaryPrefix(const QString &fileName);

private:
    friend class StoreWriter;

    void removeLeftoverTemporaries() const;
    // Records the outcome of writing the bytes of `generation`; newer bytes since stay as they are.
    void finishLocked(int error, quint64 generation);
    std::optional<QString> renameAsideLocked(const QString &word);

    QString m_path;
    QString m_readError;
    bool m_writable = true;
    // Bytes not yet on the disk: waiting for the writer thread (m_queued) or after a failure.
    std::optional<QByteArray> m_pending;
    int m_pendingError = 0;
    // Counts the bytes handed over, so that a write knows whether newer bytes came meanwhile.
    quint64 m_generation = 0;
    // In the writer thread's queue or being written by it.
    bool m_queued = false;
};
