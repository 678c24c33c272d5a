#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <memory>
#include <optional>

// The user's keyring, told apart by service and account. Items hold raw bytes.
// There is deliberately no fallback: when no keyring answers, writes fail and nothing is stored.
class SecretStore {
public:
    struct WriteResult {
        bool ok = true;
        int status = 0;         // 0 on success; an error code of the keyring otherwise
        bool unreachable = false; // no Secret Service answered at all
        QString message;        // the keyring's own text, for logs and details
        bool timedOut = false;  // the Secret Service took the call and never answered it
    };

    struct ReadResult {
        std::optional<QByteArray> data; // none for a missing item, and when the read failed
        bool ok = true;                 // false: the keyring reported an error (data is none)
        bool unreachable = false;       // no Secret Service answered at all
        QString message;                // the keyring's own text, for logs
        bool timedOut = false;          // the Secret Service took the call and never answered it
    };

    // Stops a call that waits too long on the keyring, from another thread. The call learns of it
    // through the scope the thread that makes it runs in (KeyringAccess's worker); a store that
    // cannot be interrupted ignores it.
    class Cancel {
    public:
        Cancel();
        ~Cancel();
        Cancel(const Cancel &) = delete;
        Cancel &operator=(const Cancel &) = delete;

        // Thread-safe.
        void cancel();
        bool cancelled() const { return m_cancelled.load(); }
        // The GCancellable of the calls made under it.
        void *handle() const { return m_handle; }

        // The calls of this thread, while it lives, are stopped by `cancel`.
        class Scope {
        public:
            explicit Scope(std::shared_ptr<Cancel> cancel);
            ~Scope();
            Scope(const Scope &) = delete;
            Scope &operator=(const Scope &) = delete;

        private:
            std::shared_ptr<Cancel> m_cancel;
            Cancel *m_before;
        };
        // The scope's cancel of the calling thread; null outside one.
        static Cancel *current();

    private:
        void *m_handle;
        std::atomic<bool> m_cancelled{false};
    };

    virtual ~SecretStore() = default;

    // The stored bytes (possibly empty); none when there is no item or the keyring cannot be read.
    virtual std::optional<QByteArray> read(const QString &service, const QString &account) = 0;
    // The same, telling a missing item from a keyring that failed.
    virtual ReadResult readChecked(const QString &service, const QString &account)
    {
        ReadResult result;
        result.data = read(service, account);
        return result;
    }
    // Creates the item or replaces its bytes.
    virtual WriteResult write(const QString &service, const QString &account, const QByteArray &data) = 0;
    // Removes the item; a missing item is no error.
    virtual void remove(const QString &service, const QString &account) = 0;

    // The process-wide store: the Secret Service through libsecret unless a test replaced it.
    static SecretStore &shared();
    // Replaces the shared store (tests); pass nullptr to return to the Secret Service.
    static void setShared(SecretStore *store);
};

// The freedesktop Secret Service (gnome-keyring, KWallet) through libsecret's synchronous calls,
// which block for as long as the keyring waits for its password (D-Bus gives up after 25 s, and one
// lookup makes several calls), and for good where a daemon replaced meanwhile never answers. Each
// call can be stopped (Cancel). The connection to the service is dropped after a failure, so that a
// keyring started anew is reached afresh (its predecessor's session means nothing to it). Only
// KeyringAccess calls it, on its own thread.
class LibsecretStore final : public SecretStore {
public:
    std::optional<QByteArray> read(const QString &service, const QString &account) override;
    ReadResult readChecked(const QString &service, const QString &account) override;
    WriteResult write(const QString &service, const QString &account, const QByteArray &data) override;
    void remove(const QString &service, const QString &account) override;
};
