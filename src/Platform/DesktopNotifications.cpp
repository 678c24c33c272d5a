/*
 * Posts notifications over D-Bus and turns the server's signals back into the caller's request
 * identifiers. m_ids ties the two together: post stores the id the server returned, withdraw and
 * the close signal drop it, and an action signal is looked up in it. Posting blocks the calling
 * thread until the server replies or the timeout passes, while withdrawing does not wait.
 */
#include "Platform/DesktopNotifications.h"

#include <QDBusMessage>
#include <QDBusReply>

namespace {
// A notification server answers at once; a hung one must not stall the event loop for long.
constexpr int callTimeoutMs = 2000;
const QString interfaceName = QLatin1String(DesktopNotifications::serviceName);

QDBusMessage call(const QString &method)
{
    return QDBusMessage::createMethodCall(interfaceName, QLatin1String(DesktopNotifications::objectPath),
                                          interfaceName, method);
}
} // namespace

DesktopNotifications::DesktopNotifications(QDBusConnection bus, QObject *parent)
    : QObject(parent)
    , m_bus(std::move(bus))
{
    // post makes the same test, so an object without a bus stays inert.
    if (!m_bus.isConnected())
        return;
    m_bus.connect(interfaceName, QLatin1String(objectPath), interfaceName, QStringLiteral("ActionInvoked"), this,
                  SLOT(onActionInvoked(uint, QString)));
    m_bus.connect(interfaceName, QLatin1String(objectPath), interfaceName, QStringLiteral("NotificationClosed"), this,
                  SLOT(onClosed(uint, uint)));
}

DesktopNotifications::~DesktopNotifications() = default;

bool DesktopNotifications::serverReadsMarkup()
{
    // Asked on first use and remembered only after a valid reply. A failed query leaves m_markup
    // unset, so the next post asks again.
    if (!m_markup) {
        const QDBusReply<QStringList> caps = m_bus.call(call(QStringLiteral("GetCapabilities")), QDBus::Block,
                                                        callTimeoutMs);
        if (!caps.isValid())
            return true; // unknown server: escaping is harmless where markup is not read
        m_markup = caps.value().contains(QStringLiteral("body-markup"));
    }
    return *m_markup;
}

bool DesktopNotifications::post(const QString &requestID, const QString &title, const QString &body,
                                const QList<Action> &actions, const QVariantMap &hints)
{
    if (!m_bus.isConnected())
        return false;
    // The protocol wants a flat list of alternating keys and labels: two actions become four
    // strings.
    QStringList actionList;
    for (const Action &action : actions)
        actionList << action.key << action.label;
    QDBusMessage message = call(QStringLiteral("Notify"));
    // An id of 0 asks for a new notification, a known id replaces that one, and the final -1
    // leaves the display time to the server.
    message << QStringLiteral("Quorvane") << m_ids.value(requestID, 0u) << QStringLiteral("app.quorvane.Quorvane")
            << title << (serverReadsMarkup() ? body.toHtmlEscaped() : body) << actionList << hints << qint32(-1);
    const QDBusReply<uint> reply = m_bus.call(message, QDBus::Block, callTimeoutMs);
    if (!reply.isValid())
        return false;
    m_ids.insert(requestID, reply.value());
    return true;
}

void DesktopNotifications::withdraw(const QString &requestID)
{
    const auto it = m_ids.constFind(requestID);
    if (it == m_ids.constEnd())
        return;
    QDBusMessage message = call(QStringLiteral("CloseNotification"));
    message << it.value();
    // The id has to be in the message before this, since erasing invalidates the iterator. The
    // close signal that follows then finds no entry.
    m_ids.erase(it);
    m_bus.call(message, QDBus::NoBlock);
}

std::optional<QString> DesktopNotifications::requestFor(uint id) const
{
    // The hash is keyed by request, so the way back from a server id is a linear search.
    for (auto it = m_ids.constBegin(); it != m_ids.constEnd(); ++it) {
        if (it.value() == id)
            return it.key();
    }
    return std::nullopt;
}

void DesktopNotifications::onActionInvoked(uint id, const QString &actionKey)
{
    // The signal is broadcast to every client of the server: only our own notifications count.
    if (const std::optional<QString> request = requestFor(id))
        emit actionInvoked(*request, actionKey);
}

void DesktopNotifications::onClosed(uint id, uint)
{
    if (const std::optional<QString> request = requestFor(id))
        m_ids.remove(*request);
}
