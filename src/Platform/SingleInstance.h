#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

class QEventLoop;

// One running Quorvane per desktop session: the first instance owns a name on the D-Bus session
// bus; a later one hands its arguments (a "quorvane:" link) to it and ends. While the name is
// owned a second instance never runs, also when the owner is too busy to answer: the call stays
// queued for it, and the later launch ends with a message.
//
// One running Quorvane per data folder, too: whatever bus it has (a second graphical login, a
// shell with another bus, or none), an instance also holds a lock on a file in the data folder, and
// one that finds it taken ends with a message instead of writing the same stores. The kernel drops
// the lock with the process, so a crash leaves nothing stale behind.
class SingleInstance : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "app.quorvane.Quorvane")

public:
    static constexpr auto serviceName = "app.quorvane.Quorvane";
    static constexpr auto objectPath = "/app/quorvane/Quorvane";

    enum class Role {
        primary,   // this instance owns the name and receives later launches' arguments
        secondary, // another instance owns it and took our arguments: end now
        busy,      // another instance owns it but did not answer in time: end, saying so
        alone,     // no bus: run without hand-over
        elsewhere, // an instance on another bus (or none) holds the data folder: end, saying so
        noLock,    // the data folder's lock cannot be taken at all: end, saying why
    };

    // How long a later launch waits for a busy owner (a loaded desktop, a long operation).
    static constexpr int defaultHandOverTimeoutMs = 30000;
    // A running owner answers within milliseconds; after this long without an answer the wait is
    // one the user notices.
    static constexpr int slowAnswerMs = 1000;

    explicit SingleInstance(QDBusConnection bus = QDBusConnection::sessionBus(), QObject *parent = nullptr,
                            int handOverTimeoutMs = defaultHandOverTimeoutMs);
    ~SingleInstance() override;

    // The lock file in the data folder that `start` takes (none: no lock). Its folder is created.
    void setLockFile(const QString &path) { m_lockPath = path; }

    // Claims the name, or hands `arguments` to the instance that holds it. An owner that ends
    // while we wait leaves the name to this instance. Then takes the lock file; a lock held by
    // another process gives up the name again, and so does one that cannot be taken at all (a
    // folder that cannot be read, a read-only one without the file): a run without the lock could
    // be the second one on the same files.
    Role start(const QStringList &arguments);
    // Ends a wait of `start` at once: it returns busy, and the request stays queued with the owner.
    void stopWaiting();

    // Called once when the owner has not answered after slowAnswerMs, while `start` still waits:
    // the caller shows that it waits. Set by the instance's creator.
    std::function<void()> onSlowAnswer;

    // Why a `busy`, `elsewhere` or `noLock` start ended, in German.
    QString refusal() const;
    // What a `busy` start says, also while it still waits.
    static QString busyRefusal();
    // Only hands `arguments` to the instance that holds the name, claiming nothing: secondary when
    // it took them, busy when it did not answer, alone when none runs (or there is no bus).
    Role handOver(const QStringList &arguments);

public slots:
    // Called over the bus by a later launch.
    Q_SCRIPTABLE void Open(const QStringList &arguments);

signals:
    void argumentsReceived(const QStringList &arguments);

private:
    // Claims the name, or hands the arguments to its owner (see `start`).
    Role claimOrHandOver(const QStringList &arguments);
    // Takes the lock: primary or alone as given, elsewhere when another process holds it, noLock
    // when it cannot be taken.
    Role lockDataFolder(Role role);
    void releaseName();
    // Asks the owner to take the arguments: secondary, busy, or alone where it has ended meanwhile.
    Role ask(const QStringList &arguments);

    QDBusConnection m_bus;
    int m_handOverTimeoutMs;
    bool m_owner = false;
    bool m_stopped = false;
    bool m_toldSlow = false;
    QEventLoop *m_wait = nullptr;
    Role m_role = Role::alone;
    QString m_lockPath;
    int m_lockFd = -1;
    // The process that holds the lock, as its file says; 0 when unknown.
    qint64 m_lockHolder = 0;
    // Why the lock could not be taken (an errno); 0 when it was, or another process holds it.
    int m_lockError = 0;
};
