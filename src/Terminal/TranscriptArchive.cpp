#include "Terminal/TranscriptArchive.h"

#include "Logging/Logging.h"
#include "Services/AppSupportPaths.h"
#include "Services/FileSizeText.h"
#include "Services/SaveFailures.h"
#include "Services/WriteAll.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSaveFile>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <system_error>
#include <thread>

#include <pthread.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

const auto privateFolder = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
const auto privateFile = QFile::ReadOwner | QFile::WriteOwner;

// File systems take names of at most 255 bytes; a longer one could not be created at all. Well
// below that, so that a suffix added by hand or by a tool still fits.
constexpr qsizetype kMaxFolderNameBytes = 200;

// The longest start of the name, cut between two user-perceived characters, that fits the limit
// in UTF-8.
QString cutToFolderLimit(const QString &name)
{
    if (name.toUtf8().size() <= kMaxFolderNameBytes)
        return name;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, name);
    qsizetype end = 0;
    qsizetype bytes = 0;
    for (qsizetype next = finder.toNextBoundary(); next > 0; next = finder.toNextBoundary()) {
        // Qt 6.4's finder breaks inside a surrogate pair in text that holds an Indic script.
        if (next < name.size() && name[next - 1].isHighSurrogate() && name[next].isLowSurrogate())
            continue;
        bytes += QStringView(name).sliced(end, next - end).toUtf8().size();
        if (bytes > kMaxFolderNameBytes)
            break;
        end = next;
    }
    return name.left(end);
}

QString transcriptsDirectory() { return AppSupportPaths::file(QStringLiteral("Transcripts")); }

// Output can hold whatever the user printed, tokens included: folders 0700, files 0600. 0, else
// the errno of the mkdir that failed, which is why no log can be written in it.
int makePrivateFolder(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    if (::mkdir(name.constData(), 0700) == 0 || errno == EEXIST)
        return 0;
    return errno;
}

// The logs that archives of this run hold open: how many share each, and how often it was
// rewritten. Archives live on the main thread, the lock only keeps that from mattering.
struct OpenLog {
    int users = 0;
    quint64 rewrites = 0;
};
std::mutex openLogsLock;
QHash<QString, OpenLog> openLogs;

// Where the newest `keep` bytes of a file of `size` bytes start for a reader: at the next line when
// one starts within the first 4 KiB, else at the next character (UTF-8 continuation bytes skipped).
qint64 keptStart(QFile &file, qint64 size, qint64 keep)
{
    const qint64 from = std::max<qint64>(0, size - keep);
    if (from == 0 || !file.seek(from))
        return from;
    const QByteArray head = file.read(4096);
    if (const qsizetype newline = head.indexOf('\n'); newline >= 0)
        return from + newline + 1;
    qsizetype skip = 0;
    while (skip < head.size() && (uchar(head[skip]) & 0xC0) == 0x80)
        ++skip;
    return from + skip;
}

// Copies bytes [start, end) of `from` to `to`: inside the kernel where it can (the kept part never
// passes through this process), else in blocks.
bool copyTail(int from, qint64 start, qint64 end, int to)
{
    off_t at = off_t(start);
    while (at < end) {
        const ssize_t copied = ::copy_file_range(from, &at, to, nullptr, std::size_t(end - at), 0);
        if (copied < 0 && errno == EINTR)
            continue;
        if (copied <= 0)
            break; // not between these files (or the log got shorter): the rest in blocks
    }
    QByteArray block(1024 * 1024, Qt::Uninitialized);
    while (at < end) {
        const ssize_t got = ::pread(from, block.data(), std::size_t(std::min<qint64>(block.size(), end - at)), at);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0 || writeAll(to, block.constData(), std::size_t(got)) != 0)
            return false;
        at += got;
    }
    return true;
}

// Replaces the log with its newest `keep` bytes, written whole into a copy that replaces it, so that
// a crash in the middle leaves the log as it was; whether it was replaced. The copy works in blocks:
// the log may be large.
bool keepNewest(const QString &path, qint64 keep)
{
    QFile old(path);
    if (!old.open(QIODevice::ReadOnly))
        return false;
    const qint64 size = old.size();
    const qint64 start = keptStart(old, size, keep);
    QSaveFile copy(path);
    if (!copy.open(QIODevice::WriteOnly))
        return false;
    copy.setPermissions(privateFile);
    if (!copyTail(old.handle(), start, size, copy.handle())) {
        copy.cancelWriting();
        return false;
    }
    return copy.commit();
}

} // namespace

struct TranscriptArchive::Trim {
    std::thread thread;
    std::atomic<bool> done{false};
    bool replaced = false; // set before done
};

TranscriptArchive::TranscriptArchive(QString label)
    : TranscriptArchive(std::move(label), Limits{})
{
}

TranscriptArchive::TranscriptArchive(QString label, Limits limits)
    : m_label(std::move(label))
    , m_limits(limits)
    , m_trimAt(limits.session)
{
}

TranscriptArchive::~TranscriptArchive()
{
    endTrim();
    flush();
    // A log that ends in a gap says so, where the mark still fits.
    if (m_gap && !m_filePath.isEmpty())
        write({});
    closeFile();
    if (m_gap)
        SaveFailures::cleared(this);
}

QString TranscriptArchive::folderName(const QString &label)
{
    QString name = label;
    for (QChar &ch : name) {
        const char16_t c = ch.unicode();
        if (c == u'/' || c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0))
            ch = u'-';
    }
    name = cutToFolderLimit(name);
    if (name.isEmpty())
        return QStringLiteral("-");
    if (name.count(u'.') == name.size())
        name.fill(u'-');
    return name;
}

QString TranscriptArchive::logPath(const QString &label, const QDateTime &firstOutput)
{
    return transcriptsDirectory() + u'/' + folderName(label) + u'/' +
           firstOutput.toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss")) + QStringLiteral(".log");
}

void TranscriptArchive::append(QByteArrayView text)
{
    if (text.isEmpty())
        return;
    if (m_filePath.isEmpty()) {
        AppSupportPaths::ensureAppSupportDirectoryExists();
        m_folderError = makePrivateFolder(transcriptsDirectory());
        const QString first = logPath(m_label, QDateTime::currentDateTime());
        if (m_folderError == 0)
            m_folderError = makePrivateFolder(QFileInfo(first).path());
        m_filePath = unusedLogPath(first);
    }
    // While the oldest part is dropped, text waits, up to a limit past which the write waits instead.
    if (trimming() && m_buffer.size() + text.size() <= m_limits.session / 4) {
        m_buffer.append(text);
        return;
    }
    // A large read with nothing waiting before it goes out as it is, without a copy.
    if (m_buffer.isEmpty() && text.size() > flushThreshold) {
        write(text);
        return;
    }
    m_buffer.append(text);
    if (m_buffer.size() > flushThreshold)
        flush();
}

void TranscriptArchive::flush()
{
    // A gap ends only with text written after its mark: the mark alone fits into the last room of a
    // disk that stays full, and would say that writing resumed when it did not.
    if (m_filePath.isEmpty() || m_buffer.isEmpty())
        return;
    write(m_buffer);
    // Keeps its room for the next batch, unless a trim made it large.
    if (m_buffer.capacity() > 4 * flushThreshold)
        m_buffer = QByteArray();
    else
        m_buffer.resize(0);
}

bool TranscriptArchive::trimming()
{
    if (m_trim && m_trim->done.load(std::memory_order_acquire))
        endTrim();
    return bool(m_trim);
}

void TranscriptArchive::write(QByteArrayView text)
{
    endTrim();
    if (m_file) {
        const std::lock_guard lock(openLogsLock);
        if (openLogs.value(m_filePath).rewrites != m_rewrites)
            m_file.reset(); // another archive sharing the log rewrote it
    }
    if (!m_file)
        openFile();
    int error = 0;
    if (m_gap) {
        // The mark and the text that ends the gap go in together, or both stay out.
        const QByteArray mark = gapMark(m_gap->bytes, m_gap->since, QDateTime::currentDateTime(),
                                        SaveFailures::Failure{m_filePath, m_gap->error}.reason());
        const QByteArray both = (m_atLineStart ? mark.sliced(1) : mark) + text.toByteArray();
        // Only into room the disk has free: the rest of the log's last block takes a few hundred
        // bytes on a disk that stays full, and a gap that ended there would open again with the
        // next batch.
        error = hasRoomFor(both.size()) ? appendToLog(both) : m_gap->error;
    } else if (!text.isEmpty()) {
        error = appendToLog(text);
    }
    if (error == 0 && m_gap) {
        m_gap.reset();
        SaveFailures::cleared(this);
    } else if (error != 0) {
        if (!m_gap) {
            m_gap = Gap{0, QDateTime::currentDateTime(), error};
            SaveFailures::failed(this, m_filePath, error);
            qCWarning(lcTerminal).noquote() << QStringLiteral("Transkript-Archiv angehalten (%1): %2")
                                                   .arg(SaveFailures::Failure{m_filePath, error}.reason(), m_filePath);
        }
        m_gap->bytes += text.size();
    }
    if (m_fileSize > m_trimAt)
        dropOldest();
    // The log's own size counts once it is trimmed (the trim's end makes the check due).
    if (!m_trim && (!m_archiveChecked || m_sinceArchiveCheck > m_limits.session / 2)) {
        m_archiveChecked = true;
        m_sinceArchiveCheck = 0;
        keepArchiveWithin(m_limits.archive);
    }
}

int TranscriptArchive::appendToLog(QByteArrayView bytes)
{
    if (!m_file)
        return m_folderError != 0 ? m_folderError : m_openError != 0 ? m_openError : EIO;
    const int fd = m_file->handle();
    // Where this write starts: another archive sharing the log may have written since.
    const off_t start = ::lseek(fd, 0, SEEK_END);
    const int error = writeAll(fd, bytes.data(), std::size_t(bytes.size()));
    if (error == 0) {
        m_fileSize = qint64(start) + bytes.size();
        m_sinceArchiveCheck += bytes.size();
        if (!bytes.isEmpty())
            m_atLineStart = bytes.back() == '\n';
        return 0;
    }
    // A batch cut short would leave half a character and a line that never ends: it goes whole.
    if (start >= 0 && ::ftruncate(fd, start) == 0)
        m_fileSize = start;
    return error;
}

bool TranscriptArchive::hasRoomFor(qint64 bytes) const
{
    struct statvfs disk {};
    if (::statvfs(QFile::encodeName(QFileInfo(m_filePath).path()).constData(), &disk) != 0)
        return true; // the write itself will tell
    return qint64(disk.f_bavail) * qint64(disk.f_frsize) >= bytes;
}

QByteArray TranscriptArchive::gapMark(qint64 bytes, const QDateTime &since, const QDateTime &until,
                                      const QString &reason)
{
    const QString format =
        since.date() == until.date() ? QStringLiteral("HH:mm:ss") : QStringLiteral("dd.MM.yyyy HH:mm:ss");
    return QStringLiteral("\n[Quorvane: Hier fehlen %1 Ausgabe von %2 bis %3, die nicht ins Archiv geschrieben "
                          "werden konnte (%4).]\n")
        .arg(fileSizeText(bytes), since.toString(format), until.toString(format), reason)
        .toUtf8();
}

QString TranscriptArchive::unusedLogPath(const QString &first)
{
    // Two sessions of the same label whose output starts within one second each get a log of their
    // own: "…_14-05-09.log", "…_14-05-09-2.log". Taken at once, before either file exists.
    const QString stem = first.chopped(4);
    const std::lock_guard lock(openLogsLock);
    QString path = first;
    for (int n = 2; openLogs.contains(path) || QFileInfo::exists(path) || QFileInfo(path).isSymLink(); ++n)
        path = stem + QStringLiteral("-%1.log").arg(n);
    ++openLogs[path].users;
    m_registered = true;
    return path;
}

void TranscriptArchive::openFile()
{
    // Kept open for the archive's life: a busy session flushes many times a second. Written
    // without a buffer of ours, so that each flush is in the file at once for the archive browser
    // and a failed write is known at once.
    // A folder that could not be made at first may be there by now (the user made room or mended
    // its rights).
    if (m_folderError != 0) {
        m_folderError = makePrivateFolder(transcriptsDirectory());
        if (m_folderError == 0)
            m_folderError = makePrivateFolder(QFileInfo(m_filePath).path());
        if (m_folderError != 0)
            return;
    }
    auto file = std::make_unique<QFile>(m_filePath);
    errno = 0;
    if (!file->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered, privateFile)) {
        m_openError = errno != 0 ? errno : EIO;
        return;
    }
    m_openError = 0;
    m_fileSize = file->size();
    m_file = std::move(file);
    const std::lock_guard lock(openLogsLock);
    m_rewrites = openLogs.value(m_filePath).rewrites;
}

void TranscriptArchive::closeFile()
{
    m_file.reset();
    if (!m_registered)
        return;
    m_registered = false;
    const std::lock_guard lock(openLogsLock);
    auto it = openLogs.find(m_filePath);
    if (it != openLogs.end() && --it->users <= 0)
        openLogs.erase(it);
}

void TranscriptArchive::dropOldest()
{
    // The log is replaced under the handle: written again through a new one once the trim is over.
    m_file.reset();
    m_trim = std::make_unique<Trim>();
    const auto run = [trim = m_trim.get(), path = m_filePath, keep = m_limits.session / 2] {
        trim->replaced = keepNewest(path, keep);
        trim->done.store(true, std::memory_order_release);
    };
    try {
        m_trim->thread = std::thread([run] {
            pthread_setname_np(pthread_self(), "quorvane-trim");
            run();
        });
    } catch (const std::system_error &) {
        run(); // no thread to be had: here, as it would be without one
    }
}

void TranscriptArchive::endTrim()
{
    if (!m_trim)
        return;
    if (m_trim->thread.joinable())
        m_trim->thread.join();
    const bool replaced = m_trim->replaced;
    m_trim.reset();
    if (replaced) {
        const std::lock_guard lock(openLogsLock);
        ++openLogs[m_filePath].rewrites;
    }
    // Reopened at the next write. When the copy failed the log grows on, and the next attempt
    // waits for another half limit.
    m_trimAt = replaced ? m_limits.session : m_fileSize + m_limits.session / 2;
    m_sinceArchiveCheck = m_limits.session; // a rewrite is a good moment to look at the whole archive
}

void TranscriptArchive::keepArchiveWithin(qint64 limit)
{
    struct Log {
        QString path;
        qint64 size;
        QDateTime written;
    };
    QList<Log> logs;
    qint64 total = 0;
    const QDir root(transcriptsDirectory());
    for (const QFileInfo &folder : root.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden)) {
        if (folder.isSymLink())
            continue;
        for (const QFileInfo &log : QDir(folder.absoluteFilePath())
                                        .entryInfoList({QStringLiteral("*.log")}, QDir::Files | QDir::Hidden)) {
            if (log.isSymLink())
                continue;
            logs.append({log.absoluteFilePath(), log.size(), log.lastModified()});
            total += log.size();
        }
    }
    if (total <= limit)
        return;
    std::sort(logs.begin(), logs.end(), [](const Log &a, const Log &b) { return a.written < b.written; });
    const std::lock_guard lock(openLogsLock);
    for (const Log &log : logs) {
        if (total <= limit)
            break;
        if (openLogs.contains(log.path) || !QFile::remove(log.path))
            continue;
        total -= log.size;
        QDir().rmdir(QFileInfo(log.path).path()); // only when that was its label's last log
    }
}
