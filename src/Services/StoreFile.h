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
// A write that fails (a full disk, a read-only folder) leaves the file as it was, keeps the bytes
// and is reported to SaveFailures; those bytes are written again by the next `write` or by
// `retryPendingWrites`, whichever comes first. The known-hosts store writes from the SSH I/O
// threads: what a write and its retry share is guarded by one lock.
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
    // success; a failure keeps the bytes for a later write and is reported (see above).
    bool write(const QByteArray &bytes);
    // Whether bytes of a failed write still wait.
    bool hasPendingWrite() const;

    // Writes every StoreFile's waiting bytes again.
    static void retryPendingWrites();

    // Writes `bytes` to `path` as `write` does, without keeping or reporting anything; 0 on
    // success, else the errno of the call that failed.
    static int writeWhole(const QString &path, const QByteArray &bytes);

    // How the temporary copy of a save of `fileName` begins (".hosts.json.quorvane-"); six letters
    // or digits follow.
    static QString temporaryPrefix(const QString &fileName);

private:
    void removeLeftoverTemporaries() const;
    bool writeLocked(const QByteArray &bytes);
    std::optional<QString> renameAsideLocked(const QString &word);

    QString m_path;
    QString m_readError;
    bool m_writable = true;
    std::optional<QByteArray> m_pending;
    int m_pendingError = 0;
};
