/*
 * Binds global shortcuts through the desktop portal and reports their presses and releases as Qt
 * signals. bind starts a chain of asynchronous steps: version query, session creation, signal
 * subscription, binding. Each step starts from the previous one's answer, and a refusal at any of
 * them ends in fail. m_session holds the portal's session path; it is the key for subscribing, for
 * filtering incoming signals and for closing.
 */
#include "Platform/GlobalShortcutsPortal.h"

#include "Platform/XdgPortal.h"
#include "Services/Logging.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>

// One shortcut on the wire: its id and its properties, a(sa{sv}) as a list.
namespace GlobalShortcutsWire {
struct Entry {
    QString id;
    QVariantMap properties;
};
using Entries = QList<Entry>;
} // namespace GlobalShortcutsWire

// Qt must know both types as metatypes before they can be registered with D-Bus and carried in a
// QVariant.
Q_DECLARE_METATYPE(GlobalShortcutsWire::Entry)
Q_DECLARE_METATYPE(GlobalShortcutsWire::Entries)

namespace GlobalShortcutsWire {

// The order of the fields here and in the reading operator must match the wire signature (sa{sv}).
QDBusArgument &operator<<(QDBusArgument &argument, const Entry &entry)
{
    argument.beginStructure();
    argument << entry.id << entry.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, Entry &entry)
{
    argument.beginStructure();
    argument >> entry.id >> entry.properties;
    argument.endStructure();
    return argument;
}

} // namespace GlobalShortcutsWire

namespace {

using GlobalShortcutsWire::Entries;

const QString sessionInterface = QStringLiteral("org.freedesktop.portal.Session");

void registerTypes()
{
    // The static's initializer runs once per process, however many portal objects are created.
    static const bool registered = [] {
        qDBusRegisterMetaType<GlobalShortcutsWire::Entry>();
        qDBusRegisterMetaType<Entries>();
        return true;
    }();
    Q_UNUSED(registered);
}

// A list of shortcuts from a signal argument or a response's results; empty for anything else.
Entries entriesOf(const QVariant &value)
{
    Entries entries;
    // Qt hands over nested D-Bus types undecoded, as a QDBusArgument. The signature is compared
    // first because streaming out of an argument of another shape would not give valid entries.
    if (value.userType() == qMetaTypeId<QDBusArgument>()) {
        const QDBusArgument argument = value.value<QDBusArgument>();
        if (argument.currentSignature() == QLatin1String("a(sa{sv})"))
            argument >> entries;
    }
    return entries;
}

// Why a request of the portal came to nothing, in German.
QString refusal(const XdgPortal::Response &response)
{
    if (response.status == XdgPortal::Response::Status::cancelled)
        return QStringLiteral("Die Tastenkürzel wurden im Dialog des Desktops abgelehnt.");
    return QStringLiteral("Das Portal des Desktops hat die Tastenkürzel nicht eingerichtet.");
}

// An object path given as `o` or as `s`, as portals differ there.
QString pathOf(const QVariant &value)
{
    if (value.userType() == qMetaTypeId<QDBusObjectPath>())
        return value.value<QDBusObjectPath>().path();
    return value.toString();
}

} // namespace

GlobalShortcutsPortal::GlobalShortcutsPortal(const QDBusConnection &bus, QObject *parent)
    : QObject(parent)
    , m_bus(bus)
{
    registerTypes();
}

// Unsubscribing needs the session path, so it comes before the session is closed.
GlobalShortcutsPortal::~GlobalShortcutsPortal()
{
    subscribe(false);
    XdgPortal::closeSession(m_bus, m_session);
}

void GlobalShortcutsPortal::bind(const QList<Shortcut> &shortcuts)
{
    // Only the first call counts. Later ones are ignored, also after a failure, since m_started is
    // not reset.
    if (m_started)
        return;
    m_started = true;
    m_shortcuts = shortcuts;
    XdgPortal::interfaceVersion(m_bus, QLatin1String(interfaceName), this, [this](uint version) {
        // Version 0 is taken to mean that the desktop has no such portal interface.
        if (version == 0) {
            fail(QStringLiteral("Dein Desktop bietet Programmen keine globalen Tastenkürzel an "
                                "(das Portal „GlobalShortcuts“ fehlt)."));
            return;
        }
        createSession();
    });
}

void GlobalShortcutsPortal::createSession()
{
    XdgPortal::request(m_bus, QLatin1String(interfaceName), QStringLiteral("CreateSession"), {},
                       {{QStringLiteral("session_handle_token"), XdgPortal::newToken()}}, this,
                       [this](const XdgPortal::Response &response) {
                           // Stored before the status is checked, so that fail can close a session
                           // that was named in an unsuccessful response.
                           m_session = pathOf(response.results.value(QStringLiteral("session_handle")));
                           if (!response.ok() || m_session.isEmpty()) {
                               qCWarning(lcPortal) << "no global shortcuts session:" << response.error;
                               fail(refusal(response));
                               return;
                           }
                           // Listened for before the binding, so that no press slips past.
                           subscribe(true);
                           bindShortcuts();
                       });
}

void GlobalShortcutsPortal::bindShortcuts()
{
    Entries entries;
    // The id is what later signals carry back. The trigger is only a preference, and the desktop
    // may assign another, which takeTriggers then records.
    for (const Shortcut &shortcut : std::as_const(m_shortcuts))
        entries.append({shortcut.id,
                        {{QStringLiteral("description"), shortcut.description},
                         {QStringLiteral("preferred_trigger"), shortcut.preferredTrigger}}});
    XdgPortal::request(
        m_bus, QLatin1String(interfaceName), QStringLiteral("BindShortcuts"),
        {QVariant::fromValue(QDBusObjectPath(m_session)), QVariant::fromValue(entries), QString()}, {}, this,
        [this](const XdgPortal::Response &response) {
            if (!response.ok()) {
                qCWarning(lcPortal) << "global shortcuts not bound:" << response.error;
                fail(refusal(response));
                return;
            }
            // The trigger descriptions and m_bound are set before the signal, so that its
            // receivers already see the final state.
            takeTriggers(response.results.value(QStringLiteral("shortcuts")));
            m_bound = true;
            emit bound();
        });
}

void GlobalShortcutsPortal::fail(const QString &text, bool closeSession)
{
    m_bound = false;
    // Has to happen while m_session is still set: subscribe returns early on an empty path and
    // would leave the signal connections in place.
    subscribe(false);
    // Clears the member before anything is emitted, so receivers of failed() find no session, and
    // the destructor's subscribe call does nothing.
    const QString session = std::exchange(m_session, QString());
    if (closeSession)
        XdgPortal::closeSession(m_bus, session);
    m_errorText = text;
    emit failed();
}

void GlobalShortcutsPortal::takeTriggers(const QVariant &shortcuts)
{
    // Matches by id. Entries with an unknown id are skipped, and a shortcut the list does not
    // mention keeps its earlier description.
    for (const auto &entry : entriesOf(shortcuts))
        for (Shortcut &shortcut : m_shortcuts)
            if (shortcut.id == entry.id)
                shortcut.triggerDescription = entry.properties.value(QStringLiteral("trigger_description")).toString();
}

void GlobalShortcutsPortal::subscribe(bool on)
{
    if (m_session.isEmpty())
        return;
    const QString service = QLatin1String(XdgPortal::service);
    const QString path = QLatin1String(XdgPortal::objectPath);
    const QString interface = QLatin1String(interfaceName);
    // Connecting and disconnecting share one list, because a D-Bus disconnect must repeat the
    // exact arguments of its connect.
    const auto apply = [&](const QString &objectPath, const QString &iface, const QString &name, const char *slot) {
        if (on)
            m_bus.connect(service, objectPath, iface, name, this, slot);
        else
            m_bus.disconnect(service, objectPath, iface, name, this, slot);
    };
    apply(path, interface, QStringLiteral("Activated"), SLOT(onActivated(QDBusMessage)));
    apply(path, interface, QStringLiteral("Deactivated"), SLOT(onDeactivated(QDBusMessage)));
    apply(path, interface, QStringLiteral("ShortcutsChanged"), SLOT(onShortcutsChanged(QDBusMessage)));
    // Closed is emitted on the session's own object, whereas the three signals above come from the
    // portal's object.
    apply(m_session, sessionInterface, QStringLiteral("Closed"), SLOT(onSessionClosed(QDBusMessage)));
}

bool GlobalShortcutsPortal::isOurSession(const QDBusMessage &message) const
{
    // The portal object's signals name their session in the first argument, so those of other
    // sessions are told apart here.
    return !message.arguments().isEmpty() && pathOf(message.arguments().constFirst()) == m_session;
}

void GlobalShortcutsPortal::onActivated(const QDBusMessage &message)
{
    // The slot receives the raw message, so the argument count is checked by hand before the
    // shortcut id is read from position 1.
    if (isOurSession(message) && message.arguments().size() >= 2)
        emit activated(message.arguments().at(1).toString());
}

void GlobalShortcutsPortal::onDeactivated(const QDBusMessage &message)
{
    if (isOurSession(message) && message.arguments().size() >= 2)
        emit deactivated(message.arguments().at(1).toString());
}

void GlobalShortcutsPortal::onShortcutsChanged(const QDBusMessage &message)
{
    if (!isOurSession(message) || message.arguments().size() < 2)
        return;
    // Descriptions are updated first, so receivers of shortcutsChanged read the new ones.
    takeTriggers(message.arguments().at(1));
    emit shortcutsChanged();
}

// The subscription is tied to the session's path, so the message needs no check. Passing false
// skips closing a session that has already ended.
void GlobalShortcutsPortal::onSessionClosed(const QDBusMessage &)
{
    // The desktop ended the session: what it bound is gone.
    fail(QStringLiteral("Der Desktop hat die Tastenkürzel wieder aufgehoben."), false);
}
