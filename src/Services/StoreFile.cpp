#include "Services/StoreFile.h"

#include "Services/SaveFailures.h"
#include "Services/WriteAll.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Guards every StoreFile's writable flag and waiting bytes, the set of those whose write failed and
// the set of those being written or waiting for the writer thread. Nothing waits on `g_written` while
// holding the lock more than once.
std::recursive_mutex g_lock;
using Lock = std::unique_lock<std::recursive_mutex>;
QSet<StoreFile *> g_waiting;
QSet<StoreFile *> g_queued;
// Notified whenever a write ended.
std::condition_variable_any g_written;

bool pathQueued(const QString &path)
{
    return std::any_of(g_queued.cbegin(), g_queued.cend(), [&](const StoreFile *file) { return file->path() == path; });
}

} // namespace

// The one thread that writes what the stores hand over, one file at a time in the order handed over.
// It lives as long as the process; `StoreFile::waitForWrites` is how the end of the run waits for it.
class StoreWriter {
public:
    static StoreWriter &instance()
    {
        static StoreWriter *const writer = new StoreWriter;
        return *writer;
    }

    void enqueueLocked(StoreFile *file)
    {
        if (std::exchange(file->m_queued, true))
            return;
        g_queued.insert(file);
        pushLocked(file);
    }

    // For a file already marked as queued whose newer bytes came while it was being written.
    void pushLocked(StoreFile *file)
    {
        m_queue.push_back(file);
        m_wake.notify_one();
    }

private:
    StoreWriter()
    {
        std::thread([this] { run(); }).detach();
    }

    [[noreturn]] void run()
    {
        Lock lock(g_lock);
        for (;;) {
            m_wake.wait(lock, [this] { return !m_queue.empty(); });
            StoreFile *file = m_queue.front();
            m_queue.pop_front();
            // The file cannot go while it is queued (its destructor waits), and nothing but this
            // thread changes its path or bytes meanwhile.
            const QString path = file->m_path;
            const QByteArray bytes = file->m_pending.value_or(QByteArray());
            const quint64 generation = file->m_generation;
            lock.unlock();
            const int error = StoreFile::writeWhole(path, bytes);
            lock.lock();
            file->finishLocked(error, generation);
        }
    }

    std::deque<StoreFile *> m_queue;
    std::condition_variable_any m_wake;
};

StoreFile::StoreFile(QString path)
    : m_path(std::move(path))
{
}

StoreFile::~StoreFile()
{
    Lock lock(g_lock);
    g_written.wait(lock, [this] { return !m_queued; });
    if (g_waiting.remove(this))
        SaveFailures::cleared(this);
}

StoreFile &StoreFile::operator=(StoreFile &&other) noexcept
{
    if (this == &other)
        return *this;
    Lock lock(g_lock);
    g_written.wait(lock, [&] { return !m_queued && !other.m_queued; });
    m_path = std::move(other.m_path);
    m_readError = std::move(other.m_readError);
    m_writable = other.m_writable;
    m_pending = std::exchange(other.m_pending, std::nullopt);
    m_pendingError = std::exchange(other.m_pendingError, 0);
    if (g_waiting.remove(&other))
        SaveFailures::cleared(&other);
    if (m_pending) {
        g_waiting.insert(this);
        SaveFailures::failed(this, m_path, m_pendingError);
    } else if (g_waiting.remove(this)) {
        SaveFailures::cleared(this);
    }
    return *this;
}

void StoreFile::markUndecodable()
{
    const std::lock_guard lock(g_lock);
    m_writable = false;
}

bool StoreFile::isWritable() const
{
    const std::lock_guard lock(g_lock);
    return m_writable;
}

std::optional<QByteArray> StoreFile::read()
{
    {
        // What another StoreFile of this path handed over is part of the file already.
        Lock lock(g_lock);
        g_written.wait(lock, [this] { return !pathQueued(m_path); });
    }
    removeLeftoverTemporaries();
    // Only a file that is not there is missing: one behind a folder that cannot be searched (or a
    // path that is no folder) exists as far as anyone knows, and must never be taken for a first
    // start and written over.
    struct stat entry {};
    if (::stat(QFile::encodeName(m_path).constData(), &entry) != 0) {
        if (errno == ENOENT)
            return std::nullopt;
        const int error = errno;
        markUndecodable();
        m_readError = qt_error_string(error);
        return std::nullopt;
    }
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly)) {
        markUndecodable();
        m_readError = file.errorString();
        return std::nullopt;
    }
    // A copy from an older version or another tool may be readable by others; it holds the
    // user's data, so it is narrowed to its owner like every file this store writes.
    const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther |
                                      QFile::WriteOther | QFile::ExeOther;
    if (file.permissions() & others)
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        markUndecodable();
        m_readError = file.errorString();
        return std::nullopt;
    }
    return bytes;
}

void StoreFile::removeLeftoverTemporaries() const
{
    // A save writes into a temporary copy beside the file (temporaryPrefix) and renames it over
    // the file at the end; a save that never got there leaves that copy behind. Only copies of that
    // name, which nobody gives a file by hand, and only the user's own: "hosts.json.backup" and the
    // like are the user's.
    const QFileInfo info(m_path);
    const QString prefix = temporaryPrefix(info.fileName());
    const QRegularExpression temporary(
        QRegularExpression::anchoredPattern(QRegularExpression::escape(prefix) + QStringLiteral("[A-Za-z0-9]{6}")));
    const QDir dir = info.absoluteDir();
    for (const QString &name :
         dir.entryList({prefix + QStringLiteral("??????")}, QDir::Files | QDir::Hidden | QDir::System)) {
        const QByteArray path = QFile::encodeName(dir.filePath(name));
        struct stat entry {};
        if (temporary.match(name).hasMatch() && ::lstat(path.constData(), &entry) == 0 && S_ISREG(entry.st_mode) &&
            entry.st_uid == ::geteuid())
            ::unlink(path.constData());
    }
}

QString StoreFile::temporaryPrefix(const QString &fileName)
{
    return QLatin1Char('.') + fileName + QStringLiteral(".quorvane-");
}

std::optional<QString> StoreFile::setAside()
{
    Lock lock(g_lock);
    g_written.wait(lock, [this] { return !m_queued; });
    if (m_writable)
        return std::nullopt;
    return renameAsideLocked(QStringLiteral("defekt"));
}

std::optional<QString> StoreFile::keepAside(const QString &word)
{
    Lock lock(g_lock);
    g_written.wait(lock, [this] { return !m_queued; });
    if (!m_writable)
        return std::nullopt;
    return renameAsideLocked(word);
}

std::optional<QString> StoreFile::renameAsideLocked(const QString &word)
{
    const QFileInfo info(m_path);
    const QString name = asideName(info.fileName(), QDateTime::currentDateTime(), word);
    const QFileInfo aside(name);
    const QString suffix = aside.suffix().isEmpty() ? QString() : QLatin1Char('.') + aside.suffix();
    const QString stem = info.absolutePath() + QLatin1Char('/') + aside.completeBaseName();
    // A second file set aside within the same second gets a counter rather than replacing the first.
    for (int attempt = 1; attempt < 100; ++attempt) {
        const QString target = stem + (attempt == 1 ? QString() : QStringLiteral("-%1").arg(attempt)) + suffix;
        if (QFileInfo::exists(target) || QFileInfo(target).isSymLink())
            continue;
        if (!QFile::rename(m_path, target))
            return std::nullopt;
        m_writable = true;
        m_readError.clear();
        return target;
    }
    return std::nullopt;
}

QString StoreFile::asideName(const QString &fileName, const QDateTime &when, const QString &word)
{
    const QFileInfo info(fileName);
    const QString suffix = info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix();
    return info.completeBaseName() + QLatin1Char('.') + word + QLatin1Char('-') +
           when.toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss")) + suffix;
}

bool StoreFile::write(const QByteArray &bytes)
{
    Lock lock(g_lock);
    g_written.wait(lock, [this] { return !m_queued; });
    if (!m_writable)
        return false;
    // Written without the lock, so that a slow disk holds up no other store; the file counts as
    // queued meanwhile, so that its bytes stay as they are and a newer write waits.
    m_queued = true;
    g_queued.insert(this);
    m_pending = bytes;
    const quint64 generation = ++m_generation;
    lock.unlock();
    const int error = writeWhole(m_path, bytes);
    lock.lock();
    finishLocked(error, generation);
    return error == 0;
}

void StoreFile::writeLater(QByteArray bytes)
{
    const std::lock_guard lock(g_lock);
    if (!m_writable)
        return;
    m_pending = std::move(bytes);
    ++m_generation;
    StoreWriter::instance().enqueueLocked(this);
}

void StoreFile::finishLocked(int error, quint64 generation)
{
    g_written.notify_all();
    if (generation != m_generation) {
        // Newer bytes came while these were written: they are written next, and what became of
        // these says nothing about them.
        StoreWriter::instance().pushLocked(this);
        return;
    }
    m_queued = false;
    g_queued.remove(this);
    if (error == 0) {
        m_pending.reset();
        m_pendingError = 0;
        if (g_waiting.remove(this))
            SaveFailures::cleared(this);
        return;
    }
    m_pendingError = error;
    g_waiting.insert(this);
    SaveFailures::failed(this, m_path, error);
}

bool StoreFile::hasPendingWrite() const
{
    const std::lock_guard lock(g_lock);
    return m_pending.has_value();
}

void StoreFile::retryPendingWrites()
{
    const std::lock_guard lock(g_lock);
    for (StoreFile *file : std::as_const(g_waiting)) {
        if (file->m_pending && file->m_writable)
            StoreWriter::instance().enqueueLocked(file);
    }
}

bool StoreFile::waitForWrites(int timeoutMs)
{
    Lock lock(g_lock);
    const auto done = [] { return g_queued.isEmpty(); };
    if (timeoutMs < 0) {
        g_written.wait(lock, done);
        return true;
    }
    return g_written.wait_for(lock, std::chrono::milliseconds(timeoutMs), done);
}

int StoreFile::writeWhole(const QString &path, const QByteArray &bytes)
{
    // A link to the file is kept: its target is what gets replaced.
    const QFileInfo info(path);
    const QString target = info.isSymLink() ? info.symLinkTarget() : info.absoluteFilePath();
    const QString dir = QFileInfo(target).absolutePath();
    if (!QFileInfo(dir).isDir()) {
        errno = 0;
        if (!QDir().mkpath(dir))
            return errno != 0 ? errno : EIO;
        QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    // mkstemp creates the copy for its owner only (0600), so the content is never readable by
    // others. Small writes are not left in a buffer of ours: a full disk fails the write(2) itself,
    // and one that the file system only notices on the way to the disk fails fsync; either leaves
    // the file as it was.
    const QFileInfo targetInfo(target);
    QByteArray temporary =
        QFile::encodeName(targetInfo.absolutePath() + QLatin1Char('/') + temporaryPrefix(targetInfo.fileName())) +
        "XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return errno;
    int error = writeAll(fd, bytes.constData(), std::size_t(bytes.size()));
    // EINVAL: a file system that has nothing to sync.
    if (error == 0 && ::fsync(fd) != 0 && errno != EINVAL)
        error = errno;
    // Linux closes the descriptor also when close is interrupted.
    if (::close(fd) != 0 && errno != EINTR && error == 0)
        error = errno;
    if (error == 0 && ::rename(temporary.constData(), QFile::encodeName(target).constData()) != 0)
        error = errno;
    if (error != 0) {
        ::unlink(temporary.constData());
        return error;
    }
    return 0;
}
