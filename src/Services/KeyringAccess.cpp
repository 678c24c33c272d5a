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

// One thread, so the keyring sees the calls in the order they were made. A call past its time
// limit is stopped (its GCancellable), so that it neither lands later, unseen by its caller, nor
// holds the thread; one that libsecret does not let go of even then leaves its thread behind, and
// later calls get a fresh one. Never destroyed: a call the keyring does not answer must not hold
// up the program's exit. Main thread only.
QThreadPool *&currentKeyringThread()
{
    static QThreadPool *pool = nullptr;
    return pool;
}

QThreadPool *keyringThread()
{
    QThreadPool *&pool = currentKeyringThread();
    if (!pool) {
        pool = new QThreadPool;
        pool->setMaxThreadCount(1);
        pool->setExpiryTimeout(-1);
    }
    return pool;
}

// How long a stopped call may take to give its thread back.
constexpr int cancelGraceMs = 2000;

// A call on the keyring thread, stoppable by its Cancel.
template <typename Work> auto onKeyringThread(std::shared_ptr<SecretStore::Cancel> cancel, Work work)
{
    return QtConcurrent::run(keyringThread(), [cancel, work]() {
        const SecretStore::Cancel::Scope scope(cancel);
        return work();
    });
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
    std::shared_ptr<SecretStore::Cancel> cancel;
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

PendingRead startRead(const QString &service, const QStringList &accounts)
{
    QHash<QString, PendingRead> &pending = pendingReads();
    pending.removeIf(
        [](const auto &entry) { return entry.value().future.isFinished() || entry.value().cancel->cancelled(); });
    const QString items = service + QLatin1Char('\n') + accounts.join(QLatin1Char('\n'));
    if (const auto shared = pending.constFind(items);
        shared != pending.cend() && shared->changesBefore == changesAsked())
        return *shared;
    auto cancel = std::make_shared<SecretStore::Cancel>();
    QFuture<Outcome> future = onKeyringThread(cancel, [service, accounts]() -> Outcome {
        Secrets secrets;
        for (const QString &account : accounts) {
            SecretStore::ReadResult result = SecretStore::shared().readChecked(service, account);
            if (!result.ok)
                return Failure{result.unreachable, result.timedOut, result.message};
            secrets.insert(account, std::move(result.data));
        }
        return secrets;
    });
    const PendingRead read{changesAsked(), future, cancel};
    pending.insert(items, read);
    return read;
}

// A keyring that answered with an error, and one whose own D-Bus call gave up waiting.
KeychainError::Reason reasonOf(bool unreachable, bool timedOut)
{
    if (timedOut)
        return KeychainError::Reason::timedOut;
    return unreachable ? KeychainError::Reason::unreachable : KeychainError::Reason::refused;
}

// The work's result on the keyring thread, or none when it has not finished within the limit. A
// call past its limit is stopped; when it does not give the thread back soon after, later calls
// get a fresh thread.
template <typename T>
QCoro::Task<std::optional<T>> within(QFuture<T> future, std::shared_ptr<SecretStore::Cancel> cancel, int limitMs)
{
    QFutureWatcher<T> watcher;
    watcher.setFuture(future);
    if (!future.isFinished()) {
        const std::chrono::milliseconds limit(limitMs);
        const auto finished = co_await qCoro(&watcher, &QFutureWatcher<T>::finished, limit);
        if (!finished.has_value() && !future.isFinished()) {
            if (!cancel->cancelled()) {
                cancel->cancel();
                // A call that never started is stopped before it starts; one that runs gives its
                // thread back as soon as libsecret sees the cancellation.
                QThreadPool *const pool = currentKeyringThread();
                const auto stopped =
                    co_await qCoro(&watcher, &QFutureWatcher<T>::finished, std::chrono::milliseconds(cancelGraceMs));
                if (!stopped.has_value() && !future.isFinished() && pool == currentKeyringThread() &&
                    pool->activeThreadCount() > 0) {
                    qCWarning(lcServices) << "a keyring call does not let go of its thread: later calls get a new one";
                    currentKeyringThread() = nullptr;
                }
            }
            co_return std::nullopt;
        }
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
    const PendingRead pending = startRead(service, accounts);
    const std::optional<Outcome> outcome = co_await within(pending.future, pending.cancel, limitMs);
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
    auto cancel = std::make_shared<SecretStore::Cancel>();
    QFuture<SecretStore::WriteResult> future = onKeyringThread(
        cancel, [service, account, data] { return SecretStore::shared().write(service, account, data); });
    const std::optional<SecretStore::WriteResult> result = co_await within(future, cancel, limitMs);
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
    auto cancel = std::make_shared<SecretStore::Cancel>();
    QFuture<bool> future = onKeyringThread(cancel, [service, account] {
        SecretStore::shared().remove(service, account);
        return true;
    });
    if (!co_await within(future, cancel, limitMs)) {
        qCWarning(lcServices) << "the keyring did not answer a removal in" << limitMs << "ms";
        throw KeychainError(KeychainError::Kind::saveFailed, KeychainError::Reason::timedOut);
    }
}

} // namespace KeyringAccess
