#pragma once

#include "SSH/SSHHostKeyVerifier.h"
#include "Services/StoreFile.h"

#include <QHash>
#include <QString>

#include <mutex>
#include <optional>

// Trust on first use: the first host key seen for a host and port is pinned in known_hosts.json;
// later connections must present exactly that key. Connections call `verify` on their own I/O
// threads and the profiles window reads and resets pins on the main thread, so every look-up,
// change and file write is serialised by one lock.
class KnownHostsStore final : public SSHHostKeyVerifier {
public:
    // Loads AppSupportPaths::file("known_hosts.json"); a path may be given for tests.
    KnownHostsStore();
    explicit KnownHostsStore(const QString &filePath);

    std::optional<SSHError> verify(const QString &host, int port, const QString &presentedKey) override;

    // "SHA256:…" of the key pinned for host and port; none when nothing is pinned.
    std::optional<QString> pinnedFingerprint(const QString &host, int port);
    // Drops the pin, so that the next connection pins the key it is shown.
    void forget(const QString &host, int port);

    // "SHA256:" + unpadded Base64 of the SHA-256 of the key blob in an OpenSSH public-key text, as
    // `ssh-keygen -l` prints it; "—" when the text holds no readable key.
    static QString fingerprint(const QString &openSSHKey);
    // "host:port", exactly as given (no case folding, no brackets around IPv6 addresses).
    static QString entryKey(const QString &host, int port);

private:
    void load();
    void save();

    std::mutex m_lock;
    StoreFile m_file;
    QHash<QString, QString> m_pinned;
};
