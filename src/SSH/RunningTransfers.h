#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

// The uploads and downloads running in this program, and the temporary files that the downloads
// among them write beside their targets. Quitting asks first while any runs (count), then cancels
// them and removes those files (cancelAll): a transfer cut off by the end of the run never gets to
// remove its own, and its connection must not go on writing while the program tears down. The
// paths also go into a journal, so that the next start removes what a run that could not (killed,
// a power cut) left behind (useJournal). Main thread only.
namespace RunningTransfers {

// Counts one transfer for as long as it lives; `cancel` stops it at once (it must not wait for the
// event loop, which has ended then).
class Scope {
public:
    explicit Scope(std::function<void()> cancel = {});
    ~Scope();
    Scope(const Scope &) = delete;
    Scope &operator=(const Scope &) = delete;

private:
    quint64 m_id;
};
int count();

// A new file beside the target that only its owner can read (".quorvane-" and six random
// characters: short, so that it fits beside a name of 255 bytes), listed until `release`. Throws
// SSHError::localFileFailed.
struct Temporary {
    QByteArray path;
    int fd = -1;
};
Temporary createTemporary(const QString &targetPath);
// Whether the file is still its transfer's: false once quitting removed it, and then it must not
// be put in place.
bool isListed(const QByteArray &path);
// Gives a complete temporary the permissions of the file it replaces, or for a new file those the
// umask gives one (a downloaded script keeps its execute bit). Until then only its owner could
// read it.
void takeTargetMode(const QByteArray &path, const QString &targetPath);
// Lists the file no longer, and removes it unless it was put in place.
void release(const QByteArray &path, bool remove);
// Cancels every running transfer and removes every listed file: the run ends.
void cancelAll();

// Keeps the journal in the file at `path` from now on, after removing what an earlier run listed
// there and left: only a regular file of the temporary names' form that belongs to this user.
void useJournal(const QString &path);

} // namespace RunningTransfers
