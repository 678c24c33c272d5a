#include "Terminal/TranscriptArchiveIndex.h"

#include "SSH/SSHTaskQueue.h"
#include "Services/AppSupportPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QUtf8StringView>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A log opened for reading: regular files only, so that a pipe or device that found its way into
// the archive can never block the worker or the viewer.
class LogFile {
public:
    explicit LogFile(const QString &path)
        : m_fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC))
    {
        struct stat info {};
        if (m_fd >= 0 && (::fstat(m_fd, &info) != 0 || !S_ISREG(info.st_mode))) {
            ::close(m_fd);
            m_fd = -1;
        }
        m_size = m_fd >= 0 ? qint64(info.st_size) : 0;
    }
    ~LogFile()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    LogFile(const LogFile &) = delete;
    LogFile &operator=(const LogFile &) = delete;

    bool isOpen() const { return m_fd >= 0; }
    qint64 size() const { return m_size; }

    // Up to `count` bytes from `offset`, fewer at the end of the file; -1 on a read error.
    qint64 read(char *into, qint64 count, qint64 offset) const
    {
        qint64 got = 0;
        while (got < count) {
            const ssize_t n = ::pread(m_fd, into + got, size_t(count - got), off_t(offset + got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return -1;
            if (n == 0)
                break;
            got += n;
        }
        return got;
    }

private:
    int m_fd = -1;
    qint64 m_size = 0;
};

// The length of the bytes that hold whole UTF-8 sequences only: an incomplete sequence at the end
// is left for the next block. Anything malformed counts as complete, for the decoder to reject.
qsizetype completeUtf8Prefix(QByteArrayView bytes)
{
    const qsizetype size = bytes.size();
    for (qsizetype back = 1; back <= 4 && back <= size; ++back) {
        const uchar byte = uchar(bytes[size - back]);
        if ((byte & 0xC0) == 0x80)
            continue;
        const qsizetype length = byte < 0x80 ? 1 : (byte & 0xE0) == 0xC0 ? 2 : (byte & 0xF0) == 0xE0 ? 3
                                                  : (byte & 0xF8) == 0xF0 ? 4
                                                                          : 1;
        return length > back ? size - back : size;
    }
    return size;
}

enum class Found { no, yes, stale };

// Whether the log holds the needle, letter case ignored, read block by block; `stale` is asked
// before each block and ends the reading.
template <typename Stale> Found fileContains(const QString &path, const QString &needle, Stale stale)
{
    const LogFile file(path);
    if (!file.isOpen())
        return Found::no;
    QByteArray block(TranscriptArchiveIndex::searchBlockSize, Qt::Uninitialized);
    QByteArray pending; // the start of a character cut by the end of the last block
    QString overlap;    // the end of the text so far that a match may continue from
    bool found = false;
    for (qint64 offset = 0;;) {
        if (stale())
            return Found::stale;
        const qint64 got = file.read(block.data(), block.size(), offset);
        if (got < 0)
            return Found::no;
        if (got == 0)
            break;
        offset += got;
        QByteArray bytes = pending;
        bytes.append(block.constData(), got);
        const qsizetype complete = completeUtf8Prefix(bytes);
        pending = bytes.mid(complete);
        bytes.truncate(complete);
        // A file that is no UTF-8 text never matches, so the rest is still checked after a match.
        if (found) {
            if (!QUtf8StringView(bytes).isValidUtf8())
                return Found::no;
            continue;
        }
        QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
        const QString text = decoder.decode(bytes);
        if (decoder.hasError())
            return Found::no;
        // A match that starts in the last block and ends in this one, then one inside this one.
        overlap += QStringView(text).left(needle.size() - 1);
        if (overlap.contains(needle, Qt::CaseInsensitive) || text.contains(needle, Qt::CaseInsensitive))
            found = true;
        else if (text.size() >= needle.size() - 1)
            overlap = text.right(needle.size() - 1);
        else
            overlap = overlap.right(needle.size() - 1);
    }
    return found && pending.isEmpty() ? Found::yes : Found::no;
}

} // namespace

size_t qHash(const TranscriptArchiveIndex::Entry &entry, size_t seed)
{
    return qHashMulti(seed, entry.url, entry.host, entry.name, entry.size, entry.date);
}

// What the main thread and the worker share. The newest request waits here until the worker takes
// it; `newest` tells a search under way that it has been replaced.
struct TranscriptArchiveIndex::Worker {
    std::mutex lock;
    std::condition_variable wake;
    bool pending = false;
    quint64 generation = 0;
    std::vector<QString> paths;
    QString needle;
    std::atomic<quint64> newest{0};
    std::atomic<bool> stop{false};

    void run(TranscriptArchiveIndex *owner)
    {
        for (;;) {
            std::vector<QString> files;
            QString text;
            quint64 request = 0;
            {
                std::unique_lock hold(lock);
                wake.wait(hold, [&] { return stop.load() || pending; });
                if (stop.load())
                    return;
                files = std::move(paths);
                paths.clear();
                text = std::move(needle);
                request = generation;
                pending = false;
            }
            const auto stale = [&] { return stop.load() || newest.load() != request; };
            QSet<QString> matches;
            bool dropped = false;
            for (const QString &path : files) {
                const Found found = stale() ? Found::stale : fileContains(path, text, stale);
                if (found == Found::stale) {
                    dropped = true;
                    break;
                }
                if (found == Found::yes)
                    matches.insert(ownedCopy(path));
            }
            if (dropped)
                continue;
            // The owner joins this thread before it goes, so it is there to post to.
            QMetaObject::invokeMethod(
                owner,
                [owner, request, matches = std::move(matches)]() mutable {
                    owner->finishSearch(request, std::move(matches));
                },
                Qt::QueuedConnection);
        }
    }
};

TranscriptArchiveIndex::TranscriptArchiveIndex(QObject *parent)
    : QObject(parent)
    , m_worker(std::make_shared<Worker>())
{
}

TranscriptArchiveIndex::~TranscriptArchiveIndex()
{
    {
        const std::lock_guard hold(m_worker->lock);
        m_worker->stop = true;
    }
    m_worker->wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

QDateTime TranscriptArchiveIndex::distantPast() { return QDateTime(QDate(1, 1, 1), QTime(0, 0), Qt::UTC); }

void TranscriptArchiveIndex::reload()
{
    const QDir root(AppSupportPaths::file(QStringLiteral("Transcripts")));
    const QDir::Filters all = QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;
    QList<Entry> entries;
    for (const QFileInfo &folder : root.entryInfoList(all, QDir::Name)) {
        if (!folder.isDir())
            continue;
        for (const QFileInfo &file : QDir(folder.filePath()).entryInfoList(all, QDir::Name)) {
            if (file.suffix() != QLatin1String("log"))
                continue;
            Entry entry;
            entry.url = file.absoluteFilePath();
            entry.host = folder.fileName();
            entry.name = file.fileName();
            // The listing's attributes; a file that went away since counts as unknown.
            const bool known = file.exists();
            entry.size = known ? file.size() : 0;
            entry.date = known ? file.lastModified() : distantPast();
            entries.append(entry);
        }
    }
    std::stable_sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) { return a.date > b.date; });
    m_entries = entries;
}

void TranscriptArchiveIndex::search(const QString &text)
{
    const quint64 generation = ++m_generation;
    m_worker->newest = generation;
    if (text.isEmpty()) {
        {
            const std::lock_guard hold(m_worker->lock);
            m_worker->pending = false;
            m_worker->paths.clear();
        }
        m_contentMatches.clear();
        m_searching = false;
        emit searchChanged();
        return;
    }
    // The worker gets texts of its own, not shares of these: the two threads never count
    // references on one buffer.
    std::vector<QString> paths;
    paths.reserve(std::size_t(m_entries.size()));
    for (const Entry &entry : std::as_const(m_entries))
        paths.push_back(ownedCopy(entry.url));
    {
        const std::lock_guard hold(m_worker->lock);
        m_worker->pending = true;
        m_worker->generation = generation;
        m_worker->paths = std::move(paths);
        m_worker->needle = ownedCopy(text);
    }
    m_worker->wake.notify_one();
    if (!m_thread.joinable())
        m_thread = std::thread([worker = m_worker, this] { worker->run(this); });
    m_searching = true;
    emit searchChanged();
}

void TranscriptArchiveIndex::finishSearch(quint64 generation, QSet<QString> matches)
{
    if (generation != m_generation)
        return;
    m_contentMatches = std::move(matches);
    m_searching = false;
    emit searchChanged();
}

std::optional<TranscriptArchiveIndex::Tail> TranscriptArchiveIndex::readTail(const QString &path, qint64 limit)
{
    const LogFile file(path);
    if (!file.isOpen())
        return std::nullopt;
    const qint64 start = std::max<qint64>(0, file.size() - limit);
    QByteArray bytes(file.size() - start, Qt::Uninitialized);
    const qint64 got = file.read(bytes.data(), bytes.size(), start);
    if (got < 0)
        return std::nullopt;
    bytes.truncate(got);
    // A cut start may fall inside a character: its continuation bytes go.
    qsizetype skip = 0;
    while (start > 0 && skip < 3 && skip < bytes.size() && (uchar(bytes[skip]) & 0xC0) == 0x80)
        ++skip;
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    Tail tail;
    tail.text = decoder.decode(QByteArrayView(bytes).sliced(skip));
    if (decoder.hasError())
        return std::nullopt;
    tail.shownBytes = bytes.size() - skip;
    tail.totalBytes = start + bytes.size();
    return tail;
}
