#pragma once

#include <QByteArray>
#include <QString>

#include <utility>

// A path on a server as the bytes that name it. A path typed by the user, or taken from text, is
// its UTF-8; a path built from a listing keeps the server's own bytes, which need not be UTF-8, so
// that a name that does not decode can still be renamed, fetched and removed. Text is made from the
// bytes only to be shown.
class RemotePath {
public:
    RemotePath() = default;
    // Implicit: every text path of the program is a remote path in UTF-8.
    RemotePath(const QString &text) // NOLINT(google-explicit-constructor)
        : m_bytes(text.toUtf8())
    {
    }
    explicit RemotePath(QByteArray bytes)
        : m_bytes(std::move(bytes))
    {
    }

    const QByteArray &bytes() const { return m_bytes; }
    bool isEmpty() const { return m_bytes.isEmpty(); }
    // For display: the bytes as UTF-8, each invalid sequence shown as U+FFFD.
    QString text() const { return QString::fromUtf8(m_bytes); }

    // The entry `name` inside this folder: exactly one "/" between them, whether or not the folder
    // ends in one; an empty folder gives the bare name.
    RemotePath child(const QByteArray &name) const;

    bool operator==(const RemotePath &) const = default;

private:
    QByteArray m_bytes;
};
