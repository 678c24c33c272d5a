/*
 * Stands between the accessibility bus and Qt's bridge: a call whose arguments do not match the
 * declared signature gets an error reply, GetAll is answered here, and the rest goes on to the
 * bridge. install() waits until accessibility is active, takeOverBridge() swaps the registered
 * object, and from then on messages for the subtree arrive in handleMessage(). The expected
 * signatures come from the bridge's own introspection XML, which interfacesAt() parses and m_known
 * keeps by interface name.
 */
#include "Platform/AccessibilityBusGuard.h"

#include "Logging/Logging.h"

#include <QAccessible>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QTimer>
#include <QXmlStreamReader>

#include <functional>
#include <optional>

namespace {

// Qt's own names: the connection its bridge opens to the accessibility bus, and the subtree its
// adaptor serves there (every accessible object is a path below it).
constexpr auto bridgeConnection = "a11y";
constexpr auto bridgePath = "/org/a11y/atspi/accessible";
constexpr auto propertiesInterface = "org.freedesktop.DBus.Properties";

class BridgeObserver : public QAccessible::ActivationObserver {
public:
    explicit BridgeObserver(std::function<void()> onActive)
        : m_onActive(std::move(onActive))
    {}

    void accessibilityActiveChanged(bool active) override
    {
        // Qt reports the bridge active just before it registers the adaptor: take over on the next turn.
        if (active)
            QTimer::singleShot(0, QCoreApplication::instance(), m_onActive);
    }

private:
    std::function<void()> m_onActive;
};

} // namespace

AccessibilityBusGuard::AccessibilityBusGuard(QDBusVirtualObject *bridge, QObject *parent)
    : QDBusVirtualObject(parent)
    , m_bridge(bridge)
{}

void AccessibilityBusGuard::install()
{
    // Qt keeps a plain pointer to its observers and may call them until the application ends: the
    // observer stays for the whole run.
    static BridgeObserver *observer = nullptr;
    if (observer)
        return;
    observer = new BridgeObserver(&AccessibilityBusGuard::takeOverBridge);
    QAccessible::installActivationObserver(observer);
    // If accessibility became active before the observer was installed, that change will not be
    // reported to it, so the takeover is started from here.
    if (QAccessible::isActive())
        QTimer::singleShot(0, QCoreApplication::instance(), &AccessibilityBusGuard::takeOverBridge);
}

// Can run more than once: it ends early when the connection is down, when no virtual object is
// registered at the path, or when a guard already stands there.
void AccessibilityBusGuard::takeOverBridge()
{
    // Looks up an existing connection by name; it does not open one.
    QDBusConnection bus{QLatin1String(bridgeConnection)};
    if (!bus.isConnected())
        return;
    const QString path = QLatin1String(bridgePath);
    QObject *registered = bus.objectRegisteredAt(path);
    auto *bridge = qobject_cast<QDBusVirtualObject *>(registered);
    if (!bridge || qobject_cast<AccessibilityBusGuard *>(registered))
        return;
    // A path holds one object at a time, so the bridge has to leave before the guard can register.
    bus.unregisterObject(path);
    // A child of the bridge: it goes when Qt takes its bridge down.
    auto *guard = new AccessibilityBusGuard(bridge, bridge);
    // SubPath sends calls for all paths below this one to the guard as well. If registering fails,
    // the bridge goes back to its place and accessibility works without the guard.
    if (!bus.registerVirtualObject(path, guard, QDBusConnection::SubPath)) {
        qCWarning(lcAccessibilityBus) << "could not stand in front of the accessibility bridge";
        delete guard;
        bus.registerVirtualObject(path, bridge, QDBusConnection::SubPath);
    }
}

QString AccessibilityBusGuard::introspect(const QString &path) const
{
    return m_bridge ? m_bridge->introspect(path) : QString();
}

QHash<QString, AccessibilityBusGuard::Interface> AccessibilityBusGuard::interfacesAt(const QString &path) const
{
    QHash<QString, Interface> interfaces;
    if (!m_bridge)
        return interfaces;
    // The bridge describes the interfaces one after the other, without an enclosing node.
    QXmlStreamReader xml(QLatin1String("<node>") + m_bridge->introspect(path) + QLatin1String("</node>"));
    Interface *interface = nullptr;
    QString method;
    while (!xml.atEnd()) {
        xml.readNext();
        // Forgetting the method here keeps the arguments of a following signal, which also appear
        // as arg elements, from being added to it.
        if (xml.isEndElement() && xml.name() == QLatin1String("method"))
            method.clear();
        if (!xml.isStartElement())
            continue;
        const QXmlStreamAttributes attributes = xml.attributes();
        if (xml.name() == QLatin1String("interface")) {
            // Inserting may move the entries of the hash, but the pointer is set anew at each
            // insertion and so stays valid until the next interface.
            interface = &interfaces[attributes.value(QLatin1String("name")).toString()];
        } else if (interface && xml.name() == QLatin1String("method")) {
            method = attributes.value(QLatin1String("name")).toString();
            // Starts with the empty signature, which is what a method without input arguments
            // keeps. Two input arguments of type "i" make it "ii".
            interface->methodSignatures.insert(method, QString());
        } else if (interface && !method.isEmpty() && xml.name() == QLatin1String("arg")) {
            // Method arguments are input unless they say otherwise.
            if (attributes.value(QLatin1String("direction")) != QLatin1String("out"))
                interface->methodSignatures[method] += attributes.value(QLatin1String("type"));
        } else if (interface && xml.name() == QLatin1String("property")) {
            // Matches "read" and "readwrite" but not "write", since GetAll has no value to give
            // for a property that can only be written.
            if (attributes.value(QLatin1String("access")).startsWith(QLatin1String("read")))
                interface->readableProperties.append(attributes.value(QLatin1String("name")).toString());
        }
    }
    return interfaces;
}

bool AccessibilityBusGuard::handleMessage(const QDBusMessage &message, const QDBusConnection &connection)
{
    // false leaves the reply to Qt, which answers with an error.
    if (!m_bridge)
        return false;
    const QString interface = message.interface();
    const QString member = message.member();
    // Has no value where no signature is known; such a call goes to the bridge as it is. That
    // differs from an empty string, which means that the method takes no arguments.
    std::optional<QString> expected;
    if (interface == QLatin1String(propertiesInterface)) {
        if (member == QLatin1String("GetAll")) {
            if (message.signature() == QLatin1String("s")) {
                answerGetAll(message, connection);
                return true;
            }
            expected = QStringLiteral("s");
        } else if (member == QLatin1String("Get")) {
            expected = QStringLiteral("ss");
        } else if (member == QLatin1String("Set")) {
            expected = QStringLiteral("ssv");
        }
    } else if (!interface.isEmpty()) {
        // Parsing the introspection on every call would be costly, so it is done only for an
        // interface name not yet known. Objects differ in their interfaces, hence the path of this
        // very message is asked, and everything it declares is kept.
        if (!m_known.contains(interface)) {
            const QHash<QString, Interface> declared = interfacesAt(message.path());
            for (auto it = declared.begin(); it != declared.end(); ++it) {
                if (!m_known.contains(it.key()))
                    m_known.insert(it.key(), it.value());
            }
        }
        const auto known = m_known.constFind(interface);
        if (known != m_known.cend()) {
            const auto method = known->methodSignatures.constFind(member);
            if (method != known->methodSignatures.cend())
                expected = *method;
        }
    }
    // A Get that carries "s" instead of "ss" ends here with InvalidArgs, and the bridge does not
    // see it.
    if (expected && message.signature() != *expected) {
        connection.send(message.createErrorReply(QDBusError::InvalidArgs,
                                                 QStringLiteral("%1.%2 takes arguments of signature \"%3\", not \"%4\"")
                                                     .arg(interface, member, *expected, message.signature())));
        // true tells Qt that the message has been dealt with, so it sends no reply of its own.
        return true;
    }
    return m_bridge->handleMessage(message, connection);
}

void AccessibilityBusGuard::answerGetAll(const QDBusMessage &message, const QDBusConnection &connection)
{
    // handleMessage() calls this only for the signature "s", so there is exactly one argument and
    // it is a string.
    const QString interface = message.arguments().constFirst().toString();
    // Read anew instead of from m_known, which gathers interfaces across all paths: what counts
    // here is whether this one object has the interface.
    const QHash<QString, Interface> interfaces = interfacesAt(message.path());
    const auto found = interfaces.constFind(interface);
    if (found == interfaces.cend()) {
        connection.send(message.createErrorReply(
            QDBusError::UnknownInterface,
            QStringLiteral("Interface %1 was not found in object %2").arg(interface, message.path())));
        return;
    }
    QVariantMap values;
    for (const QString &name : found->readableProperties) {
        // The call comes back through handleMessage(), where its two strings match "ss", and is
        // passed on to the bridge.
        QDBusMessage get = QDBusMessage::createMethodCall(connection.baseService(), message.path(),
                                                          QLatin1String(propertiesInterface), QStringLiteral("Get"));
        get << interface << name;
        // A call to our own name is delivered inside the process at once, so every value is exactly
        // what Get answers for it.
        const QDBusMessage reply = connection.call(get);
        // A property whose Get fails is left out, and the others are still returned. Get wraps its
        // value in a D-Bus variant; it is unwrapped here because the map wraps each value again
        // when it is sent.
        if (reply.type() == QDBusMessage::ReplyMessage && reply.arguments().size() == 1)
            values.insert(name, reply.arguments().constFirst().value<QDBusVariant>().variant());
    }
    // An interface without readable properties gets an empty map, not an error.
    connection.send(message.createReply(QVariant::fromValue(values)));
}
