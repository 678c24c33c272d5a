#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// One JSON file of the application-support folder, as every store keeps it: read once at start,
// rewritten whole and atomically (mode 0600) on every change. A file that exists but cannot be read
// or decoded is left alone for the rest of the run, so a fault never wipes the user's data.
class StoreFile {
public:
    // `path` is absolute; stores pass AppSupportPaths::file("hosts.json") and the like.
    explicit StoreFile(QString path);

    const QString &path() const { return m_path; }

    // The file's bytes; none when it does not exist. A file that exists but cannot be read
    // returns none too, blocks every later write and leaves the reason in `readError`.
    std::optional<QByteArray> read();
    const QString &readError() const { return m_readError; }

    // The caller could not decode what `read` returned: keep the file as it is.
    void markUndecodable() { m_writable = false; }
    bool isWritable() const { return m_writable; }

    // Writes the bytes atomically; does nothing when the file was unreadable. Returns success.
    bool write(const QByteArray &bytes);

    // Renames a damaged file to "<name>.defekt-<local date and time>.<suffix>" beside it, where the
    // user can still look at it, and lets the next write start the file afresh. Returns the new
    // path, or none when the file could not be renamed (it then stays untouched and unwritten).
    std::optional<QString> setAside();

private:
    QString m_path;
    QString m_readError;
    bool m_writable = true;
};
