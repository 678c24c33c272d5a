#include "Platform/SingleInstance.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

SingleInstance::SingleInstance(QDBusConnection bus, QObject *parent, int handOverTimeoutMs)
    : QObject(parent)
    , m_bus(std::move(bus))
    , m_handOverTimeoutMs(handOverTimeoutMs)
{}

SingleInstance::~SingleInstance()
{
    releaseName();
    // Closing the descriptor drops the lock; the file stays for the next start.
    if (m_lockFd >= 0)
        ::close(m_lockFd);
}

void SingleInstance::releaseName()
{
    if (!m_owner)
        return;
    m_owner = false;
    m_bus.unregisterObject(QLatin1String(objectPath));
    m_bus.unregisterService(QLatin1String(serviceName));
}

SingleInstance::Role SingleInstance::start(const QStringList &arguments)
{
    m_role = claimOrHandOver(arguments);
    if (m_role == Role::primary || m_role == Role::alone) {
        m_role = lockDataFolder(m_role);
        if (m_role != Role::primary && m_role != Role::alone)
            releaseName();
    }
    return m_role;
}

SingleInstance::Role SingleInstance::lockDataFolder(Role role)
{
    if (m_lockPath.isEmpty() || m_lockFd >= 0)
        return role;
    const QString folder = QFileInfo(m_lockPath).absolutePath();
    if (!QFileInfo::exists(folder) && QDir().mkpath(folder))
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QByteArray path = QFile::encodeName(m_lockPath);
    // Close-on-exec: a shell or helper started from here must not keep the lock after we end. A
    // read-only folder still holds a file from an earlier start, and a lock needs no write access.
    int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        m_lockError = errno;
        fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    }
    if (fd < 0)
        return Role::noLock;
    int locked;
    do {
        locked = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        const int error = errno;
        if (error == EWOULDBLOCK) {
            char text[32] = {};
            const ssize_t got = ::pread(fd, text, sizeof text - 1, 0);
            m_lockHolder = got > 0 ? QByteArray(text, got).trimmed().toLongLong() : 0;
            m_lockError = 0;
        } else {
            m_lockError = error;
        }
        ::close(fd);
        return error == EWOULDBLOCK ? Role::elsewhere : Role::noLock;
    }
    m_lockError = 0;
    // Who holds it, for the message of a later start; a read-only file keeps the older number.
    const QByteArray pid = QByteArray::number(qint64(::getpid())) + '\n';
    if (::ftruncate(fd, 0) == 0) {
        [[maybe_unused]] const auto written = ::pwrite(fd, pid.constData(), std::size_t(pid.size()), 0);
    }
    m_lockFd = fd;
    return role;
}

QString SingleInstance::busyRefusal()
{
    return QStringLiteral("Quorvane läuft bereits, reagiert aber gerade nicht. Sobald es wieder reagiert, "
                          "übernimmt es, was du geöffnet hast.");
}

QString SingleInstance::refusal() const
{
    if (m_role == Role::busy)
        return busyRefusal();
    if (m_role == Role::noLock)
        return QStringLiteral("Quorvane kann seinen Datenordner „%1“ nicht für sich sperren (%2). Ohne die Sperre "
                              "könnte ein zweites Quorvane dieselben Profile, den Verlauf und die Host-Keys "
                              "überschreiben, darum startet es nicht. Gib deinem Benutzer Lese- und Schreibrechte "
                              "am Ordner und starte Quorvane erneut.")
            .arg(QDir::toNativeSeparators(QFileInfo(m_lockPath).absolutePath()), qt_error_string(m_lockError));
    if (m_role != Role::elsewhere)
        return {};
    const QString holder = m_lockHolder > 0 ? QStringLiteral(" (Prozess %1)").arg(m_lockHolder) : QString();
    return QStringLiteral("Quorvane läuft bereits%1, in einer anderen Sitzung dieses Benutzers, und verwendet die "
                          "Daten in „%2“. Zwei Quorvane auf denselben Daten würden sich gegenseitig Profile, "
                          "Verlauf und Host-Keys überschreiben: Beende das andere, bevor du Quorvane hier startest.")
        .arg(holder, QDir::toNativeSeparators(QFileInfo(m_lockPath).absolutePath()));
}

SingleInstance::Role SingleInstance::claimOrHandOver(const QStringList &arguments)
{
    if (!m_bus.isConnected() || !m_bus.interface())
        return Role::alone;
    // A few rounds only for an owner that ends while we ask it; a living one answers or is busy.
    for (int round = 0; round < 3; ++round) {
        if (!m_bus.registerObject(QLatin1String(objectPath), this, QDBusConnection::ExportScriptableSlots))
            return Role::alone;
        const auto reply = m_bus.interface()->registerService(QLatin1String(serviceName),
                                                              QDBusConnectionInterface::DontQueueService,
                                                              QDBusConnectionInterface::DontAllowReplacement);
        if (reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered) {
            m_owner = true;
            return Role::primary;
        }
        m_bus.unregisterObject(QLatin1String(objectPath));
        if (const Role role = ask(arguments); role != Role::alone)
            return role;
    }
    return Role::busy;
}

SingleInstance::Role SingleInstance::handOver(const QStringList &arguments)
{
    if (!m_bus.isConnected() || !m_bus.interface())
        return Role::alone;
    const auto owned = m_bus.interface()->isServiceRegistered(QLatin1String(serviceName));
    if (owned.isValid() && !owned.value())
        return Role::alone;
    return ask(arguments);
}

SingleInstance::Role SingleInstance::ask(const QStringList &arguments)
{
    QDBusMessage call = QDBusMessage::createMethodCall(QLatin1String(serviceName), QLatin1String(objectPath),
                                                       QLatin1String(serviceName), QStringLiteral("Open"));
    call << arguments;
    // The event loop turns while waiting: the owner may live in this very process (tests), and a
    // notice of the wait takes clicks.
    QDBusPendingCallWatcher watcher(m_bus.asyncCall(call, m_handOverTimeoutMs));
    QEventLoop wait;
    connect(&watcher, &QDBusPendingCallWatcher::finished, &wait, &QEventLoop::quit);
    QTimer slow;
    slow.setSingleShot(true);
    connect(&slow, &QTimer::timeout, this, [this] {
        if (!std::exchange(m_toldSlow, true) && onSlowAnswer)
            onSlowAnswer();
    });
    slow.start(slowAnswerMs);
    m_wait = &wait;
    if (!watcher.isFinished() && !m_stopped)
        wait.exec();
    m_wait = nullptr;
    if (m_stopped)
        return Role::busy;
    if (watcher.reply().type() == QDBusMessage::ReplyMessage)
        return Role::secondary;
    // No answer from an owner that is still there: it is busy, and the call waits in its queue
    // until it wakes. Running beside it would put two programs on the same files.
    const auto owned = m_bus.interface()->isServiceRegistered(QLatin1String(serviceName));
    return !owned.isValid() || owned.value() ? Role::busy : Role::alone;
}

void SingleInstance::stopWaiting()
{
    m_stopped = true;
    if (m_wait)
        m_wait->quit();
}

void SingleInstance::Open(const QStringList &arguments)
{
    emit argumentsReceived(arguments);
}
