#include "Platform/SingleInstance.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>

namespace {
// Long enough for a busy instance to answer, short enough that a hung one does not keep the
// second launch waiting visibly.
constexpr int handOverTimeoutMs = 5000;
} // namespace

SingleInstance::SingleInstance(QDBusConnection bus, QObject *parent)
    : QObject(parent)
    , m_bus(std::move(bus))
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
    if (!m_bus.registerObject(QLatin1String(objectPath), this, QDBusConnection::ExportScriptableSlots))
        return Role::alone;
    const auto reply =
        m_bus.interface()->registerService(QLatin1String(serviceName), QDBusConnectionInterface::DontQueueService,
                                           QDBusConnectionInterface::DontAllowReplacement);
    if (reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered) {
        m_owner = true;
        return Role::primary;
    }
    m_bus.unregisterObject(QLatin1String(objectPath));

    QDBusMessage call = QDBusMessage::createMethodCall(QLatin1String(serviceName), QLatin1String(objectPath),
                                                       QLatin1String(serviceName), QStringLiteral("Open"));
    call << arguments;
    // The owner may live in this very process (tests): keep the event loop turning while waiting.
    const QDBusMessage answer = m_bus.call(call, QDBus::BlockWithGui, handOverTimeoutMs);
    return answer.type() == QDBusMessage::ReplyMessage ? Role::secondary : Role::alone;
}

void SingleInstance::Open(const QStringList &arguments)
{
    emit argumentsReceived(arguments);
}
