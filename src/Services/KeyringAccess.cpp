#include "Services/KeyringAccess.h"

#include "Logging/Logging.h"
#include "Platform/SecretStore.h"
#include "Services/KeychainService.h"

#include <QFutureWatcher>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroSignal>

#include <atomic>
#include <chrono>
#include <variant>

namespace KeyringAccess {

namespace {

std::atomic<int> g_limitMs{10000};

// One thread, so the keyring sees the calls in the order they were made: a write that is still
// waiting for the keyring's password when its caller gave up lands before a later read or write
// of the same item (a new managed key is then read back, never replaced unseen). Never destroyed:
// a call the keyring does not answer must not hold up the program's exit.
QThreadPool *keyringThread()
{
    static QThreadPool *const pool = [] {
        auto *created = new QThreadPool;
        created->setMaxThreadCount(1);
        return created;
    }();
    return pool;
}

struct Failure {
    bool unreachable = false;
    bool timedOut = false;
    QString message;
};

using Secrets = QHash<QString, std::optional<QByteArray>>;
using Outcome = std::variant<Secrets, Failure>;

// Reads on their way, by the items they read, and how many writes and removals had been asked for
// when each was: a read of the same items with none asked for since shares that call, rather than
// queueing another behind a keyring that does not answer (the push relay asks every 3 s while a
// prompt waits, and each call can block the thread for most of a minute). Main thread only.
struct PendingRead {
    quint64 changesBefore = 0;
    QFuture<Outcome> future;
};
QHash<QString, PendingRead> &pendingReads()
{
    static QHash<QString, PendingRead> reads;
    return reads;
}
quint64 &changesAsked()
{
    static quint64 count = 0;
    return count;
}

QFuture<Outcome> startRead(const QString &service, const QStringList &accounts)
{
    QHash<QString, PendingRead> &pending = pendingReads();
    pending.removeIf([](const auto &entry) { return entry.value().future.isFinished(); });
    const QString items = service + QLatin1Char('\n') + accounts.join(QLatin1Char('\n'));
    if (const auto shared = pending.constFind(items);
        shared != pending.cend() && shared->changesBefore == changesAsked())
        return shared->future;
    QFuture<Outcome> future = QtConcurrent::run(keyringThread(), [service, accounts]() -> Outcome {
        Secrets secrets;
        for (const QString &account : accounts) {
            SecretStore::ReadResult result = SecretStore::shared().readChecked(service, account);
            if (!result.ok)
                return Failure{result.unreachable, result.timedOut, result.message};
            secrets.insert(account, std::move(result.data));
        }
        return secrets;
    });
    pending.insert(items, {changesAsked(), future});
    return future;
}

// A keyring that answered with an error, and one whose own D-Bus call gave up waiting.
KeychainError::Reason reasonOf(bool unreachable, bool timedOut)
{
    if (timedOut)
        return KeychainError::Reason::timedOut;
    return unreachable ? KeychainError::Reason::unreachable : KeychainError::Reason::refused;
}

// The work's result on Qt's thread pool, or none when it has not finished within the limit.
template <typename T> QCoro::Task<std::optional<T>> within(QFuture<T> future, int limitMs)
{
    QFutureWatcher<T> watcher;
    watcher.setFuture(future);
    if (!future.isFinished()) {
        const std::chrono::milliseconds limit(limitMs);
        const auto finished = co_await qCoro(&watcher, &QFutureWatcher<T>::finished, limit);
        if (!finished.has_value() && !future.isFinished())
            co_return std::nullopt;
    }
    co_return future.result();
}

} // namespace

int timeLimitMs()
{
    return g_limitMs.load();
}
void setTimeLimitMs(int milliseconds)
{
    g_limitMs.store(milliseconds);
}

QCoro::Task<QHash<QString, std::optional<QByteArray>>> read(QString service, QStringList accounts)
{
    const int limitMs = timeLimitMs();
    QFuture<Outcome> future = startRead(service, accounts);
    const std::optional<Outcome> outcome = co_await within(future, limitMs);
    if (!outcome) {
        qCWarning(lcServices) << "the keyring did not answer a read in" << limitMs << "ms";
        throw KeychainError(KeychainError::Kind::readFailed, KeychainError::Reason::timedOut);
    }
    if (const Failure *failure = std::get_if<Failure>(&*outcome)) {
        // Without any keyring there is nothing stored. Not logged: the start reads the keyring on
        // every desktop, also on those that run none, and a save says it when it matters.
        if (failure->unreachable && !failure->timedOut)
            co_return Secrets();
        qCWarning(lcServices) << "the keyring failed a read:" << failure->message;
        throw KeychainError(KeychainError::Kind::readFailed, reasonOf(failure->unreachable, failure->timedOut));
    }
    co_return std::get<Secrets>(*outcome);
}

QCoro::Task<std::optional<QByteArray>> readOne(QString service, QString account)
{
    // Named: g++ 12 cannot keep a braced list's array in a coroutine's frame.
    const QStringList accounts{account};
    const QHash<QString, std::optional<QByteArray>> stored = co_await read(std::move(service), accounts);
    co_return stored.value(account);
}

QCoro::Task<> write(QString service, QString account, QByteArray data)
{
    const int limitMs = timeLimitMs();
    ++changesAsked();
    QFuture<SecretStore::WriteResult> future = QtConcurrent::run(
        keyringThread(), [service, account, data] { return SecretStore::shared().write(service, account, data); });
    const std::optional<SecretStore::WriteResult> result = co_await within(future, limitMs);
    if (!result) {
        qCWarning(lcServices) << "the keyring did not answer a write in" << limitMs << "ms";
        throw KeychainError(KeychainError::Kind::saveFailed, KeychainError::Reason::timedOut);
    }
    if (!result->ok) {
        qCWarning(lcServices) << "the keyring failed a write:" << result->status << result->message;
        throw KeychainError(KeychainError::Kind::saveFailed, reasonOf(result->unreachable, result->timedOut),
                            result->status);
    }
}

QCoro::Task<> remove(QString service, QString account)
{
    const int limitMs = timeLimitMs();
    ++changesAsked();
    QFuture<bool> future = QtConcurrent::run(keyringThread(), [service, account] {
        SecretStore::shared().remove(service, account);
        return true;
    });
    if (!co_await within(future, limitMs)) {
        qCWarning(lcServices) << "the keyring did not answer a removal in" << limitMs << "ms";
        throw KeychainError(KeychainError::Kind::saveFailed, KeychainError::Reason::timedOut);
    }
}

} // namespace KeyringAccess
