#include "Services/StoreFile.h"

#include "Services/SaveFailures.h"
#include "Services/WriteAll.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

#include <cerrno>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Guards every StoreFile's writable flag and waiting bytes, and the set of those that wait.
std::recursive_mutex g_lock;
QSet<StoreFile *> g_waiting;

} // namespace

StoreFile::StoreFile(QString path)
    : m_path(std::move(path))
{
}

StoreFile::~StoreFile()
{
    const std::lock_guard lock(g_lock);
    if (g_waiting.remove(this))
        SaveFailures::cleared(this);
}

StoreFile &StoreFile::operator=(StoreFile &&other) noexcept
{
    if (this == &other)
        return *this;
    const std::lock_guard lock(g_lock);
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
    const std::lock_guard lock(g_lock);
    if (m_writable)
        return std::nullopt;
    return renameAsideLocked(QStringLiteral("defekt"));
}

std::optional<QString> StoreFile::keepAside(const QString &word)
{
    const std::lock_guard lock(g_lock);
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
    const std::lock_guard lock(g_lock);
    return writeLocked(bytes);
}

bool StoreFile::writeLocked(const QByteArray &bytes)
{
    if (!m_writable)
        return false;
    const int error = writeWhole(m_path, bytes);
    if (error == 0) {
        m_pending.reset();
        m_pendingError = 0;
        if (g_waiting.remove(this))
            SaveFailures::cleared(this);
        return true;
    }
    m_pending = bytes;
    m_pendingError = error;
    g_waiting.insert(this);
    SaveFailures::failed(this, m_path, error);
    return false;
}

bool StoreFile::hasPendingWrite() const
{
    const std::lock_guard lock(g_lock);
    return m_pending.has_value();
}

void StoreFile::retryPendingWrites()
{
    const std::lock_guard lock(g_lock);
    // A write takes its file out of the set or leaves it in: iterate over a copy.
    const QSet<StoreFile *> waiting = g_waiting;
    for (StoreFile *file : waiting) {
        if (file->m_pending)
            file->writeLocked(QByteArray(*file->m_pending));
    }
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
