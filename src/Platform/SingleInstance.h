#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>

// One running quorvane per desktop session: the first instance owns a name on the D-Bus session
// bus; a later one hands its arguments (a "quorvane:" link) to it and ends. Without a session bus
// every instance simply runs on its own.
class SingleInstance : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "app.quorvane.Quorvane")

public:
    static constexpr auto serviceName = "app.quorvane.Quorvane";
    static constexpr auto objectPath = "/app/quorvane/Quorvane";

    enum class Role {
        primary,   // this instance owns the name and receives later launches' arguments
        secondary, // another instance owns it and took our arguments: end now
        alone,     // no bus, or the owner did not answer: run without hand-over
    };

    explicit SingleInstance(QDBusConnection bus = QDBusConnection::sessionBus(), QObject *parent = nullptr);
    ~SingleInstance() override;

    // Claims the name, or hands `arguments` to the instance that holds it.
    Role start(const QStringList &arguments);

public slots:
    // Called over the bus by a later launch.
    Q_SCRIPTABLE void Open(const QStringList &arguments);

signals:
    void argumentsReceived(const QStringList &arguments);

private:
    QDBusConnection m_bus;
    bool m_owner = false;
};
