#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>

// One JSON file of the application-support folder, as every store keeps it: read once at start,
// rewritten whole and atomically (mode 0600) on every change. A file that exists but cannot be read
// or decoded is left alone, so a fault never wipes the user's data, until the user agrees to set it
// aside (`setAside`).
class StoreFile {
public:
    // `path` is absolute; stores pass AppSupportPaths::file("hosts.json") and the like.
    explicit StoreFile(QString path);

    const QString &path() const { return m_path; }

    // The file's bytes; none when it does not exist. A file that exists but cannot be read
    // returns none too, blocks every later write and leaves the reason in `readError`. Removes the temporary copies that a save cut
    // short (a kill, a crash) left beside the file first: they hold a whole, possibly outdated,
    // content and are never read.
    std::optional<QByteArray> read();
    const QString &readError() const { return m_readError; }

    // The caller could not decode what `read` returned: keep the file as it is.
    void markUndecodable() { m_writable = false; }
    bool isWritable() const { return m_writable; }

    // Renames the unreadable file to a name beside it that holds the current date and time
    // ("hosts.defekt-2025-01-31_14-05-09.json"), so that it is kept for the user and the store can
    // write again. Returns the new path; none when the file is readable or could not be renamed
    // (it then stays as it is and unwritten).
    std::optional<QString> setAside();
    // The name a file of that name is set aside under at that time.
    static QString asideName(const QString &fileName, const QDateTime &when);

    // Writes the bytes atomically; does nothing when the file was unreadable. Returns success.
    bool write(const QByteArray &bytes);

private:
    void removeLeftoverTemporaries() const;

    QString m_path;
    QString m_readError;
    bool m_writable = true;
};
