/*
 * Keeps one entry per failing writer in a list that any thread may change, and passes each change
 * on to the main thread. `failed` and `cleared` edit the list under the lock, then queue `update`
 * on the single instance, which starts or stops the retry timer and emits `changed`. The timer
 * only asks StoreFile to write again; the outcome comes back through `failed` or `cleared`.
 */
#include "Services/SaveFailures.h"

#include "Services/StoreFile.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>

#include <cerrno>
#include <mutex>

namespace {

struct Entry {
    // Serves only as an identity to compare; it is not dereferenced here.
    const void *owner;
    SaveFailures::Failure failure;
};

// Guards `g_entries` and `g_lastId`. It is not recursive, so it must be released before anything
// that may come back to this list.
std::mutex g_lock;
QList<Entry> g_entries;
quint64 g_lastId = 0;
QPointer<SaveFailures> g_instance;

} // namespace

void SaveFailures::notify()
{
    // The change is shown on the main thread, whichever thread wrote.
    if (SaveFailures *list = instance())
        QMetaObject::invokeMethod(
            list, [list] { list->update(); }, Qt::QueuedConnection);
}

QString SaveFailures::Failure::reason() const
{
    switch (error) {
    case ENOSPC:
    case EDQUOT:
        return QStringLiteral("kein Platz");
    case EROFS:
        return QStringLiteral("nur lesbar");
    case EACCES:
    case EPERM:
        return QStringLiteral("keine Schreibrechte");
    default:
        return QStringLiteral("Schreibfehler (%1)").arg(qt_error_string(error));
    }
}

SaveFailures::SaveFailures(QObject *parent)
    : QObject(parent)
{
    m_retry.setInterval(retryIntervalMs);
    connect(&m_retry, &QTimer::timeout, this, &SaveFailures::retryNow);
}

SaveFailures *SaveFailures::instance()
{
    // Keeps two threads that report at the same moment from each making an instance.
    static std::mutex creation;
    const std::lock_guard lock(creation);
    if (!g_instance) {
        QCoreApplication *app = QCoreApplication::instance();
        if (!app)
            return nullptr;
        // Made by whichever thread reports first, but it lives where the application lives, and
        // goes with it. No parent: that would be set from another thread.
        g_instance = new SaveFailures(nullptr);
        // Qt lets only the thread an object lives in push it to another, which here is still the
        // creating one.
        g_instance->moveToThread(app->thread());
        QObject::connect(app, &QObject::destroyed, [] { delete g_instance.data(); });
    }
    return g_instance;
}

void SaveFailures::failed(const void *owner, const QString &path, int error)
{
    {
        const std::lock_guard lock(g_lock);
        auto it = std::find_if(g_entries.begin(), g_entries.end(), [&](const Entry &e) { return e.owner == owner; });
        if (it != g_entries.end()) {
            // A retry that fails the same way changes nothing, so `changed` is not emitted again
            // every ten seconds.
            if (it->failure.path == path && it->failure.error == error)
                return;
            // The id stays: a disk that goes from full to read-only is still the same failure.
            // Only an entry made anew after `cleared` gets the next id.
            it->failure.path = path;
            it->failure.error = error;
        } else {
            g_entries.append({owner, Failure{path, error, ++g_lastId}});
        }
    }
    notify();
}

void SaveFailures::cleared(const void *owner)
{
    {
        const std::lock_guard lock(g_lock);
        // Clearing an owner without an entry is allowed and notifies nobody.
        if (g_entries.removeIf([&](const Entry &e) { return e.owner == owner; }) == 0)
            return;
    }
    notify();
}

QList<SaveFailures::Failure> SaveFailures::current() const
{
    const std::lock_guard lock(g_lock);
    QList<Failure> list;
    list.reserve(g_entries.size());
    for (const Entry &entry : g_entries)
        list.append(entry.failure);
    return list;
}

void SaveFailures::retryNow()
{
    StoreFile::retryPendingWrites();
}

void SaveFailures::update()
{
    bool waiting;
    {
        const std::lock_guard lock(g_lock);
        waiting = !g_entries.isEmpty();
    }
    // Starting a running timer would begin its interval anew, so frequent reports could put the
    // retry off again and again.
    if (waiting && !m_retry.isActive())
        m_retry.start();
    else if (!waiting)
        m_retry.stop();
    // Emitted with the lock released, since a slot that calls `current` would otherwise block on
    // it.
    emit changed();
}
