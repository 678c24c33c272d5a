#pragma once

#include "Services/QuorvaneError.h"

#include <QString>

// moc parses headers as C++17 and cannot read the coroutine headers.
#ifndef Q_MOC_RUN
#include <QCoro/QCoroTask>
#endif

#include <optional>

// The application's own secrets (not SSH credentials), kept in the user's keyring under the
// service "app.quorvane.preview.credentials".
enum class KeychainKey { openAIAPIKey, accountToken, accountEncKey, pushRelaySecret };

// A keyring that did not keep or give a secret. The description says in German what happened and
// what the user can do; the keyring's own code is for the log only.
class KeychainError : public QuorvaneError {
public:
    enum class Kind { saveFailed, readFailed };
    enum class Reason {
        refused,     // the keyring answered with an error (locked, unlock dismissed, …)
        unreachable, // no Secret Service on the session bus
        timedOut,    // it did not answer in time (often: it waits for its password)
    };

    KeychainError(Kind kind, Reason reason, int status = 0)
        : m_kind(kind)
        , m_status(status)
        , m_reason(reason)
    {
    }

    Kind kind() const { return m_kind; }
    Reason reason() const { return m_reason; }
    int status() const { return m_status; }
    QString description() const override;
    // What happened and what the user can do, without saying what was being stored or read.
    QString advice() const;

private:
    Kind m_kind = Kind::saveFailed;
    int m_status;
    Reason m_reason;
};

namespace KeychainService {

inline constexpr auto service = "app.quorvane.preview.credentials";

QString account(KeychainKey key);

#ifndef Q_MOC_RUN
// The keyring is asked off the main thread and within its time limit (KeyringAccess).

// The stored text; none when absent, empty or not UTF-8, and when no keyring runs at all. Fails with
// KeychainError (readFailed) when the keyring refuses or does not answer in time, so that the caller
// can say so rather than report a missing secret.
QCoro::Task<std::optional<QString>> load(KeychainKey key);
// Creates or replaces the item. Fails with KeychainError (saveFailed).
QCoro::Task<> save(KeychainKey key, QString text);
// Removes the item; never reports (a keyring that does not answer is logged).
QCoro::Task<> remove(KeychainKey key);
#endif

} // namespace KeychainService
