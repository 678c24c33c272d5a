#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>

// One running Quorvane per desktop session: the first instance owns a name on the D-Bus session
// bus; a later one hands its arguments (a "quorvane:" link) to it and ends. While the name is
// owned a second instance never runs, also when the owner is too busy to answer: the call stays
// queued for it, and the later launch ends with a message. Without a session bus every instance
// simply runs on its own.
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
    };

    // How long a later launch waits for a busy owner (a loaded desktop, a long operation).
    static constexpr int defaultHandOverTimeoutMs = 30000;

    explicit SingleInstance(QDBusConnection bus = QDBusConnection::sessionBus(), QObject *parent = nullptr,
                            int handOverTimeoutMs = defaultHandOverTimeoutMs);
    ~SingleInstance() override;

    // Claims the name, or hands `arguments` to the instance that holds it. An owner that ends
    // while we wait leaves the name to this instance.
    Role start(const QStringList &arguments);
    // Only hands `arguments` to the instance that holds the name, claiming nothing: secondary when
    // it took them, busy when it did not answer, alone when none runs (or there is no bus).
    Role handOver(const QStringList &arguments);

public slots:
    // Called over the bus by a later launch.
    Q_SCRIPTABLE void Open(const QStringList &arguments);

signals:
    void argumentsReceived(const QStringList &arguments);

private:
    // Asks the owner to take the arguments: secondary, busy, or alone where it has ended meanwhile.
    Role ask(const QStringList &arguments);

    QDBusConnection m_bus;
    int m_handOverTimeoutMs;
    bool m_owner = false;
};
