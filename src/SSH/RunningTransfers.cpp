/*
 * Keeps one process-wide list of running transfers and one of their temporary files, and mirrors
 * the second to a journal on disk. A Scope adds and removes its transfer; createTemporary lists a
 * file, and release or cancelAll takes it off again. Each change to the files rewrites the whole
 * journal, which useJournal reads once before it takes the path over. Nothing here locks, so the
 * calls must stay on one thread.
 */
#include "SSH/RunningTransfers.h"

#include "Logging/Logging.h"
#include "SSH/SSHError.h"
#include "Services/StoreFile.h"

#include <QFile>
#include <QFileInfo>
#include <QList>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace RunningTransfers {

namespace {

struct State {
    // Ids start at 1 and are not reused; they identify a transfer because std::function objects
    // cannot be compared with each other.
    quint64 lastId = 0;
    QList<std::pair<quint64, std::function<void()>>> transfers;
    QList<QByteArray> temporaries;
    QString journal;
};

State &state()
{
    static State running;
    return running;
}

constexpr char prefix[] = ".quorvane-";
constexpr qsizetype randomLength = 6; // mkostemp's XXXXXX

bool hasTemporaryName(const QByteArray &path)
{
    const QByteArray name = path.mid(path.lastIndexOf('/') + 1);
    // sizeof counts the closing NUL, hence the - 1: ten bytes of prefix and six random ones make a
    // name of 16.
    if (name.size() != qsizetype(sizeof prefix - 1) + randomLength || !name.startsWith(prefix))
        return false;
    return std::all_of(name.cbegin() + sizeof prefix - 1, name.cend(),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)); });
}

// One path a line, percent-encoded: a folder's name may hold a line feed.
void writeJournal()
{
    const State &running = state();
    // Until useJournal has set a path, the list lives in memory only.
    if (running.journal.isEmpty())
        return;
    QByteArray lines;
    // The slashes stay readable, while a line feed becomes %0A and cannot split an entry in two.
    for (const QByteArray &path : running.temporaries)
        lines += path.toPercentEncoding("/") + '\n';
    // Whole and private, as every file of the program's folder.
    if (const int error = StoreFile::writeWhole(running.journal, lines))
        qCWarning(lcSsh) << "the journal of unfinished downloads cannot be written:" << qt_error_string(error);
}

} // namespace

Scope::Scope(std::function<void()> cancel)
    : m_id(++state().lastId)
{
    state().transfers.append({m_id, std::move(cancel)});
}

Scope::~Scope()
{
    state().transfers.removeIf([this](const auto &transfer) { return transfer.first == m_id; });
}

int count()
{
    return int(state().transfers.size());
}

Temporary createTemporary(const QString &targetPath)
{
    const QFileInfo target(targetPath);
    Temporary temporary;
    // An absolute path is needed because useJournal skips any entry that does not start with "/".
    temporary.path = QFile::encodeName(target.absolutePath()) + '/' + prefix + QByteArray(randomLength, 'X');
    // mkostemp writes the chosen characters over the X's in this buffer, so the path is final only
    // after the call. O_CLOEXEC keeps the descriptor out of programs started later.
    temporary.fd = ::mkostemp(temporary.path.data(), O_CLOEXEC);
    if (temporary.fd < 0)
        throw SSHError::localFileFailed(QStringLiteral("Die lokale Datei „%1“ kann nicht angelegt werden: %2")
                                            .arg(targetPath, QString::fromLocal8Bit(::strerror(errno))));
    // The descriptor belongs to the caller: release and cancelAll work by path and do not close
    // it.
    state().temporaries.append(temporary.path);
    writeJournal();
    return temporary;
}

namespace {
// The process's umask without setting it (umask(2) would change it for every thread meanwhile):
// Linux reports it in /proc/self/status.
mode_t currentUmask()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : status.read(1 << 16).split('\n')) {
            if (line.startsWith("Umask:")) {
                bool ok = false;
                // The value is octal text: "0022" is read as 022, which leaves a new file 0666 &
                // ~022 = 0644.
                const uint value = line.mid(6).trimmed().toUInt(&ok, 8);
                if (ok)
                    return mode_t(value & 0777);
            }
        }
    }
    return 022;
}
} // namespace

void takeTargetMode(const QByteArray &path, const QString &targetPath)
{
    struct stat target {};
    // stat follows a symbolic link, so a link to a regular file yields the mode of the file it
    // leads to.
    const bool replaces = ::stat(QFile::encodeName(targetPath).constData(), &target) == 0 && S_ISREG(target.st_mode);
    // Permission bits only: a set-user-ID bit does not pass to bytes from elsewhere.
    const mode_t mode = replaces ? mode_t(target.st_mode & 0777) : mode_t(0666 & ~currentUmask());
    // A failure is only logged, and the file then keeps the owner-only mode that mkostemp gave it.
    if (::chmod(path.constData(), mode) != 0)
        qCWarning(lcSsh) << "a download's mode cannot be set:" << ::strerror(errno);
}

bool isListed(const QByteArray &path)
{
    return state().temporaries.contains(path);
}

void release(const QByteArray &path, bool remove)
{
    // The file goes before its journal entry: a run killed between the two leaves an entry for a
    // missing file, which the next start skips.
    if (remove)
        ::unlink(path.constData());
    if (state().temporaries.removeAll(path) > 0)
        writeJournal();
}

void cancelAll()
{
    State &running = state();
    // A copy: a cancel may end its transfer's scope.
    const auto transfers = running.transfers;
    for (const auto &[id, cancel] : transfers) {
        if (cancel)
            cancel();
    }
    // This walk starts after the last cancel, since a cancel that releases its own file would
    // change the list.
    for (const QByteArray &path : std::as_const(running.temporaries))
        ::unlink(path.constData());
    // With the list empty, isListed answers false for every path, and a later release finds
    // nothing to take off the journal.
    running.temporaries.clear();
    writeJournal();
}

void useJournal(const QString &path)
{
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) {
        const uid_t self = ::geteuid();
        // A run of a few downloads lists a few lines; anything far longer is no journal of ours.
        for (const QByteArray &line : file.read(1 << 20).split('\n')) {
            // The empty piece after the last line feed fails the test for a leading "/" below.
            const QByteArray stale = QByteArray::fromPercentEncoding(line);
            struct stat info {};
            // lstat looks at the entry itself, so a symbolic link under such a name is not a
            // regular file and stays.
            if (!stale.startsWith('/') || !hasTemporaryName(stale) || ::lstat(stale.constData(), &info) != 0 ||
                !S_ISREG(info.st_mode) || info.st_uid != self)
                continue;
            if (::unlink(stale.constData()) != 0)
                qCWarning(lcSsh) << "an unfinished download cannot be removed:" << ::strerror(errno);
        }
        file.close();
    }
    // The path is set after the old entries were read, because writeJournal replaces them with the
    // current list.
    state().journal = path;
    writeJournal();
}

} // namespace RunningTransfers
