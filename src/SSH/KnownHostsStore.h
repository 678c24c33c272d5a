#pragma once

#include "SSH/SSHHostKeyVerifier.h"
#include "Services/StoreFile.h"

#include <QHash>
#include <QSet>
#include <QString>

#include <mutex>
#include <optional>

// Trust on first use: the first host key seen for a host and port is pinned in known_hosts.json;
// later connections must present exactly that key. Connections call `verify` on their own I/O
// threads and the profiles window reads and resets pins on the main thread, so every look-up,
// change and file write is serialised by one lock.
//
// Checking is never silently off. While the file exists but cannot be read or is no JSON list of
// pins at all, no key is accepted (the refusal says why and how to reset), and the file is read
// again on the next check. A file with some damaged entries keeps its good ones: the damaged file
// is set aside under a dated name, the entries are written afresh, and a damaged entry stays a pin
// that vouches for no key until the user resets it.
class KnownHostsStore final : public SSHHostKeyVerifier {
public:
    // Loads AppSupportPaths::file("known_hosts.json"); a path may be given for tests.
    KnownHostsStore();
    explicit KnownHostsStore(const QString &filePath);

    std::optional<SSHError> verify(const QString &host, int port, const QString &presentedKey) override;
    // False for a key pinned in this run while known_hosts.json could not be written; true again
    // once a later write (or the retry of the failed one) stored it.
    bool isPinSaved(const QString &host, int port) override;

    // "SHA256:…" of the key pinned for host and port ("—" for a damaged pin); none when nothing is
    // pinned.
    std::optional<QString> pinnedFingerprint(const QString &host, int port);
    // Drops the pin, so that the next connection pins the key it is shown.
    void forget(const QString &host, int port);

    // What the user must be told once about the file (unreadable, or damaged and set aside), in
    // German; none when all is well or it was taken already.
    std::optional<QString> takeNotice();

    // "SHA256:" + unpadded Base64 of the SHA-256 of the key blob in an OpenSSH public-key text, as
    // `ssh-keygen -l` prints it; "—" when the text holds no readable key.
    static QString fingerprint(const QString &openSSHKey);
    // "host:port", exactly as given (no case folding, no brackets around IPv6 addresses).
    static QString entryKey(const QString &host, int port);

private:
    void load();
    // Writes every pin; false when the file was not written (see StoreFile::write).
    bool save();
    QString unreadableText() const;

    std::mutex m_lock;
    QString m_path;
    StoreFile m_file;
    QHash<QString, QString> m_pinned;
    // Pins made since the file was last written.
    QSet<QString> m_unsavedPins;
    // Why the file cannot be read; empty while it can (or does not exist).
    QString m_unreadable;
    std::optional<QString> m_notice;
};
