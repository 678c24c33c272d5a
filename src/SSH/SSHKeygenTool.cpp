#include "SSH/SSHKeygenTool.h"

#include "SSH/SSHKeyManager.h"
#include "Services/PtySpawn.h"
#include "Services/WriteAll.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Key derivation with OpenSSH's default 16 bcrypt rounds takes well under a second per passphrase;
// this bound only keeps a stuck tool from blocking the caller for ever.
constexpr int toolTimeoutMs = 120000;

void writeCopy(const QString &path, const QByteArray &text)
{
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        throw KeyFileError(QStringLiteral("Die temporäre Schlüsselkopie %1 konnte nicht angelegt werden: %2")
                               .arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    const int error = writeAll(fd, text.constData(), std::size_t(text.size()));
    ::close(fd);
    if (error != 0)
        throw KeyFileError(QStringLiteral("Die temporäre Schlüsselkopie %1 konnte nicht geschrieben werden: %2")
                               .arg(path, QString::fromLocal8Bit(std::strerror(error))));
}

struct ToolOutcome {
    int exitStatus = -1; // -1: killed or stopped by a signal
    int answered = 0;    // how many passphrase prompts were answered
    bool askedOld = false;
};

// Runs the tool on a pseudo-terminal and answers its passphrase prompts in order. The terminal is
// raw, so that no byte of a passphrase is taken as an erase, kill or interrupt character.
ToolOutcome runOnPty(const QByteArray &keyPath, const QByteArray &oldPassphrase, const QByteArray &newPassphrase)
{
    const char *const argv[] = {SSHKeygenTool::path, "-p", "-Z", "aes256-ctr", "-f", keyPath.constData(), nullptr};
    // A bare environment: no SSH_ASKPASS, DISPLAY or agent that could take the prompt elsewhere.
    const char *const envp[] = {"PATH=/usr/bin:/bin", "LC_ALL=C", "SSH_ASKPASS_REQUIRE=never", nullptr};

    termios mode{};
    cfmakeraw(&mode);
    mode.c_cc[VMIN] = 1;
    mode.c_cc[VTIME] = 0;
    winsize size{};
    size.ws_row = 24;
    size.ws_col = 80;

    const PtyChild child =
        spawnOnPty(argv[0], const_cast<char *const *>(argv), const_cast<char *const *>(envp), size, &mode);
    if (child.error != 0)
        throw KeyFileError(QStringLiteral("ssh-keygen konnte nicht gestartet werden: %1")
                               .arg(QString::fromLocal8Bit(std::strerror(child.error))));
    const int master = child.master;
    const pid_t pid = child.pid;

    ToolOutcome outcome;
    QByteArray sincePrompt;
    QDeadlineTimer deadline(toolTimeoutMs);
    bool stuck = false;
    for (;;) {
        if (deadline.hasExpired()) {
            stuck = true;
            break;
        }
        pollfd p{master, POLLIN, 0};
        const int ready = ::poll(&p, 1, int(qMin<qint64>(deadline.remainingTime(), 1000)));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            continue;
        char buffer[512];
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break; // EIO: the tool has closed its end of the terminal
        sincePrompt.append(buffer, n);
        // The tool prints its prompt only after it has switched the terminal to no-echo and flushed
        // pending input, so the answer goes out once the prompt is complete.
        if (sincePrompt.contains("passphrase") && sincePrompt.endsWith(": ")) {
            // "Enter old passphrase: ", then "Enter new passphrase …: " and "Enter same passphrase again: ";
            // the first is skipped when the file opens with an empty passphrase.
            const bool asksOld = sincePrompt.contains("old passphrase");
            if (outcome.answered == 3 || (asksOld && outcome.askedOld)) {
                stuck = true; // asked again: it will not accept what we have
                break;
            }
            outcome.askedOld = outcome.askedOld || asksOld;
            ++outcome.answered;
            QByteArray line = (asksOld ? oldPassphrase : newPassphrase) + '\n';
            const bool written = ::write(master, line.constData(), size_t(line.size())) == line.size();
            line.fill('\0');
            sincePrompt.clear();
            if (!written) {
                stuck = true;
                break;
            }
        } else if (sincePrompt.size() > 4096) {
            sincePrompt = sincePrompt.right(256);
        }
    }
    if (stuck)
        ::kill(pid, SIGKILL);
    ::close(master);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!stuck && WIFEXITED(status))
        outcome.exitStatus = WEXITSTATUS(status);
    return outcome;
}

} // namespace

namespace SSHKeygenTool {

QByteArray changePassphrase(const QByteArray &keyText, const QByteArray &oldPassphrase, const QByteArray &newPassphrase)
{
    // A terminal line ends at either byte; such a passphrase cannot be typed, so it cannot be right.
    if (oldPassphrase.contains('\n') || oldPassphrase.contains('\r'))
        throw ImportError(ImportError::Kind::wrongPassphrase);
    if (::access(path, X_OK) != 0)
        throw KeyFileError(QStringLiteral("ssh-keygen wurde nicht gefunden (%1).").arg(QString::fromLatin1(path)));

    // QTemporaryDir creates the folder 0700 and removes it with its contents on every path out.
    QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/quorvane-key-XXXXXX"));
    if (!folder.isValid())
        throw KeyFileError(QStringLiteral("Temporärer Ordner für den Schlüssel konnte nicht angelegt werden: %1")
                               .arg(folder.errorString()));
    const QString keyPath = folder.filePath(QStringLiteral("key"));
    writeCopy(keyPath, keyText);

    const ToolOutcome outcome = runOnPty(QFile::encodeName(keyPath), oldPassphrase, newPassphrase);
    if (outcome.exitStatus != 0) {
        // Refused before asking for the old passphrase: it could not read the file at all.
        if (!outcome.askedOld)
            throw ImportError(ImportError::Kind::malformed);
        throw ImportError(ImportError::Kind::wrongPassphrase);
    }

    QFile result(keyPath);
    if (!result.open(QIODevice::ReadOnly))
        throw KeyFileError(
            QStringLiteral("Die von ssh-keygen geschriebene Schlüsselkopie konnte nicht gelesen werden: %1")
                .arg(result.errorString()));
    return result.readAll();
}

} // namespace SSHKeygenTool
