/*
 * Runs a program on a pseudo-terminal and ties the terminal's master side to the Qt event loop.
 * start spawns the child and sets up two notifiers: one delivers output, the other is switched on
 * only while typed bytes wait for room. When reading meets the end, the terminal is closed first
 * and tryReap then polls until the exit status is there, which is when finished is emitted. So
 * m_master and m_pid are cleared at different moments, and start refuses while either is still
 * set.
 */
#include "Terminal/TerminalLocalProcess.h"

#include "Services/PtySpawn.h"

#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QProcessEnvironment>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

#include <vector>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Bytes read per turn of the event loop at most, so that a flood of output cannot starve input
// and painting.
constexpr qsizetype maxReadPerTurn = 256 * 1024;
constexpr int reapIntervalMs = 50;

// Builds the null-terminated pointer array that an exec call expects. The pointers lead into the
// strings' own buffers, so `strings` must outlive the result and stay unchanged while it is used.
std::vector<char *> pointersTo(std::vector<QByteArray> &strings)
{
    std::vector<char *> pointers;
    pointers.reserve(strings.size() + 1);
    for (QByteArray &string : strings)
        pointers.push_back(string.data());
    pointers.push_back(nullptr);
    return pointers;
}

} // namespace

TerminalLocalProcess::TerminalLocalProcess(QObject *parent)
    : QObject(parent)
{
}

TerminalLocalProcess::~TerminalLocalProcess()
{
    // Closing the master already hangs the terminal up. The wait below blocks the calling thread
    // for about 100 ms (20 rounds of 5 ms) before SIGKILL, and finished is not emitted on this
    // path.
    closeTerminal();
    if (m_pid <= 0)
        return;
    const pid_t pid = pid_t(m_pid);
    ::kill(pid, SIGHUP);
    // A shell leaves at once on a hangup; give it a moment before insisting.
    for (int i = 0; i < 20; ++i) {
        // Non-zero means reaped or, with -1, no such child; in both cases the pid must not be
        // signalled again.
        if (::waitpid(pid, nullptr, WNOHANG) != 0)
            return;
        QThread::usleep(5000);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

bool TerminalLocalProcess::start(const QString &program, const QStringList &arguments, const QString &argv0, int rows,
                                 int columns, const QStringList &extraEnvironment, const QString &workingDirectory)
{
    if (m_pid > 0 || m_master >= 0) {
        m_error = QStringLiteral("Im Terminal läuft bereits ein Programm.");
        return false;
    }
    const QString path = program.contains(QLatin1Char('/')) ? program : QStandardPaths::findExecutable(program);
    // Directories usually carry the execute bit too, so they are ruled out separately.
    if (path.isEmpty() || !QFileInfo(path).isExecutable() || QFileInfo(path).isDir()) {
        m_error = QStringLiteral("Programm nicht gefunden: %1").arg(program);
        return false;
    }

    // Everything the program gets is built here; the spawn copies nothing of this process.
    const QByteArray pathBytes = QFile::encodeName(path);
    std::vector<QByteArray> argStrings;
    argStrings.push_back(argv0.isEmpty() ? pathBytes : argv0.toLocal8Bit());
    for (const QString &argument : arguments)
        argStrings.push_back(argument.toLocal8Bit());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Inherited values would describe another terminal, and many programs trust COLUMNS and LINES
    // over the real window size, so they would ignore later resizes.
    for (const char *name : {"COLUMNS", "LINES", "TERMCAP"})
        environment.remove(QString::fromLatin1(name));
    environment.insert(QStringLiteral("TERM"), QStringLiteral("xterm-256color"));
    environment.insert(QStringLiteral("COLORTERM"), QStringLiteral("truecolor"));
    for (const QString &entry : extraEnvironment) {
        const qsizetype equals = entry.indexOf(QLatin1Char('='));
        // Skips entries without "=" (-1) and with an empty name (0). Only the first "=" splits:
        // "A=b=c" sets A to "b=c".
        if (equals > 0)
            environment.insert(entry.left(equals), entry.mid(equals + 1));
    }
    std::vector<QByteArray> envStrings;
    for (const QString &entry : environment.toStringList())
        envStrings.push_back(entry.toLocal8Bit());
    std::vector<char *> argv = pointersTo(argStrings);
    std::vector<char *> envp = pointersTo(envStrings);
    const QByteArray directory = workingDirectory.isEmpty() ? QByteArray() : QFile::encodeName(workingDirectory);

    struct winsize size = {};
    size.ws_row = static_cast<unsigned short>(std::max(rows, 1));
    size.ws_col = static_cast<unsigned short>(std::max(columns, 1));
    const PtyChild child = spawnOnPty(pathBytes.constData(), argv.data(), envp.data(), size, nullptr,
                                      directory.isEmpty() ? nullptr : directory.constData());
    if (child.terminalFailed) {
        m_error = QStringLiteral("Pseudo-Terminal konnte nicht geöffnet werden: %1")
                      .arg(QString::fromLocal8Bit(std::strerror(child.error)));
        return false;
    }
    m_error.clear();
    // m_pid and m_master stay unset here, so isRunning() is false although start returns true. The
    // queued call lets the caller see that result before finished arrives.
    if (child.error != 0) {
        // The program is there but would not run: it ends at once with 127, as a shell reports a
        // command it could not execute.
        QMetaObject::invokeMethod(
            this, [this] { emit finished(127); }, Qt::QueuedConnection);
        return true;
    }

    const int master = child.master;
    m_pid = child.pid;
    m_master = master;
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    m_readNotifier = std::make_unique<QSocketNotifier>(master, QSocketNotifier::Read);
    connect(m_readNotifier.get(), &QSocketNotifier::activated, this, &TerminalLocalProcess::readAvailable);
    m_writeNotifier = std::make_unique<QSocketNotifier>(master, QSocketNotifier::Write);
    // A terminal can nearly always take bytes, so an enabled write notifier would fire on every
    // turn with nothing to send.
    m_writeNotifier->setEnabled(false);
    connect(m_writeNotifier.get(), &QSocketNotifier::activated, this, &TerminalLocalProcess::flushWrites);
    return true;
}

void TerminalLocalProcess::readAvailable()
{
    if (m_master < 0)
        return;
    // A slot connected to dataReceived may delete this object; the guard shows that before a
    // member is touched again.
    QPointer<TerminalLocalProcess> guard(this);
    QByteArray chunk;
    char buffer[64 * 1024];
    bool ended = false;
    // The loop ends on EAGAIN, which comes only because start made the descriptor non-blocking.
    // The limit is tested before each read, so a chunk can exceed it by just under one buffer;
    // what is left makes the notifier fire again.
    while (chunk.size() < maxReadPerTurn) {
        const ssize_t count = ::read(m_master, buffer, sizeof buffer);
        if (count > 0) {
            chunk.append(buffer, count);
            continue;
        }
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        // 0 or EIO: the other side of the terminal is closed, the program has ended.
        ended = true;
        break;
    }
    // Output goes out before the end is handled, so the program's last words arrive ahead of
    // finished.
    if (!chunk.isEmpty()) {
        emit dataReceived(chunk);
        if (!guard)
            return;
    }
    if (ended) {
        closeTerminal();
        tryReap();
    }
}

void TerminalLocalProcess::write(const QByteArray &bytes)
{
    if (m_master < 0 || bytes.isEmpty())
        return;
    // New bytes always join the end of the queue, even when it is not empty, which keeps typed
    // input in order.
    m_pendingWrite.append(bytes);
    flushWrites();
}

void TerminalLocalProcess::flushWrites()
{
    while (m_master >= 0 && !m_pendingWrite.isEmpty()) {
        const ssize_t count = ::write(m_master, m_pendingWrite.constData(), std::size_t(m_pendingWrite.size()));
        if (count > 0) {
            // The terminal may take only part of the queue; the rest stays at its front for the
            // next round.
            m_pendingWrite.remove(0, count);
            continue;
        }
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // The terminal's buffer is full: the notifier calls this method again once there is
            // room, and the queue waits until then.
            m_writeNotifier->setEnabled(true);
            return;
        }
        m_pendingWrite.clear(); // the terminal is gone; the read side reports the end
    }
    if (m_writeNotifier)
        m_writeNotifier->setEnabled(false);
}

void TerminalLocalProcess::resize(int rows, int columns)
{
    if (m_master < 0 || rows < 1 || columns < 1)
        return;
    struct winsize size = {};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(columns);
    ::ioctl(m_master, TIOCSWINSZ, &size);
}

void TerminalLocalProcess::terminate()
{
    // Only sends the signal. m_pid stays set until tryReap has collected the child, so the number
    // cannot have passed to another process.
    if (m_pid > 0)
        ::kill(pid_t(m_pid), SIGHUP);
}

void TerminalLocalProcess::closeTerminal()
{
    // The notifiers go before the descriptor is closed, or they would watch a number the system
    // may already have given to another file.
    m_readNotifier.reset();
    m_writeNotifier.reset();
    m_pendingWrite.clear();
    if (m_master >= 0) {
        ::close(m_master);
        // With -1 in place, write, resize and readAvailable return at once, and closing a second
        // time does nothing.
        m_master = -1;
    }
}

void TerminalLocalProcess::tryReap()
{
    if (m_pid <= 0)
        return;
    int status = 0;
    const pid_t result = ::waitpid(pid_t(m_pid), &status, WNOHANG);
    if (result == 0) {
        // The terminal closed a moment before the process is gone: look again shortly.
        if (!m_reapTimer) {
            m_reapTimer = new QTimer(this);
            m_reapTimer->setInterval(reapIntervalMs);
            connect(m_reapTimer, &QTimer::timeout, this, &TerminalLocalProcess::tryReap);
        }
        m_reapTimer->start();
        return;
    }
    if (m_reapTimer)
        m_reapTimer->stop();
    // Cleared before the signal, so that a slot on finished can call start again; the master was
    // closed before the first call here.
    m_pid = 0;
    // Stays -1 when waitpid itself failed. An exit with 3 gives 3, a death by SIGKILL (9) gives
    // 137.
    int code = -1;
    if (result > 0 && WIFEXITED(status))
        code = WEXITSTATUS(status);
    else if (result > 0 && WIFSIGNALED(status))
        code = 128 + WTERMSIG(status);
    emit finished(code);
}
