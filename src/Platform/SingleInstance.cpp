#include "Platform/SingleInstance.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QEventLoop>
#include <QTimer>

#include <utility>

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

        QDBusMessage call = QDBusMessage::createMethodCall(QLatin1String(serviceName), QLatin1String(objectPath),
                                                           QLatin1String(serviceName), QStringLiteral("Open"));
        call << arguments;
        // The event loop turns while waiting: the owner may live in this very process (tests), and
        // a notice of the wait takes clicks.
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
        if (!owned.isValid() || owned.value())
            return Role::busy;
    }
    return Role::busy;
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
