#include "Platform/SingleInstance.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>

SingleInstance::SingleInstance(QDBusConnection bus, QObject *parent, int handOverTimeoutMs)
    : QObject(parent)
    , m_bus(std::move(bus))
    , m_handOverTimeoutMs(handOverTimeoutMs)
{}

SingleInstance::~SingleInstance()
{
    if (!m_owner)
        return;
    m_bus.unregisterObject(QLatin1String(objectPath));
    m_bus.unregisterService(QLatin1String(serviceName));
}

SingleInstance::Role SingleInstance::start(const QStringList &arguments)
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
    // The owner may live in this very process (tests): keep the event loop turning while waiting.
    const QDBusMessage answer = m_bus.call(call, QDBus::BlockWithGui, m_handOverTimeoutMs);
    if (answer.type() == QDBusMessage::ReplyMessage)
        return Role::secondary;
    // No answer from an owner that is still there: it is busy, and the call waits in its queue
    // until it wakes. Running beside it would put two programs on the same files.
    const auto owned = m_bus.interface()->isServiceRegistered(QLatin1String(serviceName));
    return !owned.isValid() || owned.value() ? Role::busy : Role::alone;
}

void SingleInstance::Open(const QStringList &arguments)
{
    emit argumentsReceived(arguments);
}
