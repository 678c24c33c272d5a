/*
 * Obtains one monitor as a PipeWire stream from the desktop portal, along with keyboard and
 * pointer control where a RemoteDesktop portal exists. start() reads what is offered and fixes
 * that choice in m_remoteDesktop; then session, devices (RemoteDesktop only), sources, start and
 * PipeWire descriptor follow, each step begun by the successful answer to the one before. The
 * chain ends in ready() or refused(), and m_answered lets only the first outcome through. The
 * session handle is shared by all steps and must be set before the selections.
 */
#include "Platform/ScreenCastPortal.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>
#include <QPointer>
#include <QSettings>

#include <optional>

#include <unistd.h>

namespace {

constexpr uint sourceMonitor = 1;
constexpr uint cursorEmbedded = 2;
// Keyboard 1 and pointer 2 combined, so 3 is sent as the `types` of SelectDevices.
constexpr uint devicesKeyboardPointer = 1 | 2;

QString what()
{
    return QStringLiteral("die Bildschirmfreigabe");
}

// A pair of integers `(ii)` of a stream's properties.
std::optional<std::pair<int, int>> pair(const QVariant &value)
{
    if (!value.canConvert<QDBusArgument>())
        return std::nullopt;
    const QDBusArgument argument = value.value<QDBusArgument>();
    // The shape is checked before reading, since a QDBusArgument can only be taken apart in the
    // order and with the types it really holds.
    if (argument.currentType() != QDBusArgument::StructureType)
        return std::nullopt;
    int first = 0, second = 0;
    argument.beginStructure();
    argument >> first >> second;
    argument.endStructure();
    return std::pair{first, second};
}

// `streams` of Start's results: a(ua{sv}).
QList<ScreenCastPortal::Stream> parseStreams(const QVariant &value)
{
    // Any value that is not a D-Bus array gives an empty list, which startSession() treats as a
    // failure.
    QList<ScreenCastPortal::Stream> streams;
    if (!value.canConvert<QDBusArgument>())
        return streams;
    const QDBusArgument argument = value.value<QDBusArgument>();
    if (argument.currentType() != QDBusArgument::ArrayType)
        return streams;
    argument.beginArray();
    while (!argument.atEnd()) {
        ScreenCastPortal::Stream stream;
        QVariantMap properties;
        argument.beginStructure();
        // Extraction moves the argument forward, so the node id must be read before the property
        // map, between the matching begin and end calls.
        argument >> stream.nodeId >> properties;
        argument.endStructure();
        if (const auto position = pair(properties.value(QStringLiteral("position"))))
            stream.position = {position->first, position->second};
        // A stream without a usable size is still kept and only its size stays at the default:
        // (1920, 0) is ignored, (1920, 1080) is taken.
        if (const auto size = pair(properties.value(QStringLiteral("size"))); size && size->first > 0 && size->second > 0)
            stream.size = {size->first, size->second};
        streams.append(stream);
    }
    argument.endArray();
    return streams;
}

} // namespace

ScreenCastPortal::ScreenCastPortal(const QDBusConnection &bus, QObject *parent)
    : QObject(parent)
    , m_bus(bus)
{
    // Registered so that the stream list carried by ready() can also pass through queued
    // connections.
    qRegisterMetaType<QList<ScreenCastPortal::Stream>>();
}

ScreenCastPortal::~ScreenCastPortal()
{
    XdgPortal::closeSession(m_bus, m_session);
}

// The interface that owns the session and gets CreateSession and Start. SelectSources and
// OpenPipeWireRemote go to ScreenCast either way, with the same session handle.
QString ScreenCastPortal::mainInterface() const
{
    return QLatin1String(m_remoteDesktop ? remoteDesktopInterface : screenCastInterface);
}

void ScreenCastPortal::start()
{
    // What the desktop offers decides the road: versions first, then the cursor modes.
    XdgPortal::interfaceVersion(m_bus, QLatin1String(remoteDesktopInterface), this, [this](uint remoteDesktop) {
        m_remoteDesktopVersion = remoteDesktop;
        XdgPortal::interfaceVersion(m_bus, QLatin1String(screenCastInterface), this, [this](uint screenCast) {
            m_screenCastVersion = screenCast;
            // ScreenCast is indispensable, even where RemoteDesktop is offered; a missing
            // RemoteDesktop only means a session without input.
            if (screenCast == 0) {
                refuse({XdgPortal::Response::Status::missing, {}, QStringLiteral("no ScreenCast portal")});
                return;
            }
            m_remoteDesktop = m_remoteDesktopVersion > 0;
            XdgPortal::property(m_bus, QLatin1String(screenCastInterface), QStringLiteral("AvailableCursorModes"), this,
                     [this](const QVariant &modes) {
                         // A value that is no number becomes 0, and then selectSources() asks for
                         // no cursor mode.
                         m_cursorModes = modes.toUInt();
                         createSession();
                     });
        });
    });
}

void ScreenCastPortal::createSession()
{
    const QVariantMap options{{QStringLiteral("session_handle_token"), XdgPortal::newToken()}};
    XdgPortal::request(m_bus, mainInterface(), QStringLiteral("CreateSession"), {}, options, this,
                       [this](const XdgPortal::Response &response) {
                           if (!response.ok())
                               return refuse(response);
                           // Older portals answer with an object path, newer ones with a string.
                           const QVariant handle = response.results.value(QStringLiteral("session_handle"));
                           // A plain string is read as a string even if it could be converted to a
                           // path; other types that convert are read as an object path.
                           m_session = handle.canConvert<QDBusObjectPath>() && handle.userType() != QMetaType::QString
                                           ? handle.value<QDBusObjectPath>().path()
                                           : handle.toString();
                           if (m_session.isEmpty())
                               return refuse({XdgPortal::Response::Status::failed, {}, QStringLiteral("no session")});
                           if (m_remoteDesktop)
                               selectDevices();
                           else
                               selectSources();
                       });
}

void ScreenCastPortal::selectDevices()
{
    QVariantMap options{{QStringLiteral("types"), devicesKeyboardPointer}};
    // A RemoteDesktop session keeps its consent through SelectDevices, not through the screen cast.
    if (m_remoteDesktopVersion >= 2)
        XdgPortal::askToPersist(options, QLatin1String(restoreTokenSetting));
    XdgPortal::request(m_bus, QLatin1String(remoteDesktopInterface), QStringLiteral("SelectDevices"),
                       {QVariant::fromValue(QDBusObjectPath(m_session))}, options, this,
                       [this](const XdgPortal::Response &response) {
                           if (!response.ok())
                               return refuse(response);
                           selectSources();
                       });
}

void ScreenCastPortal::selectSources()
{
    // Whole monitors only, and one of them at most.
    QVariantMap options{{QStringLiteral("types"), sourceMonitor}, {QStringLiteral("multiple"), false}};
    // The embedded cursor is requested only if its bit is offered: modes 3 give 3 & 2 = 2 and the
    // option is set, mode 1 gives 0 and the choice is left to the portal.
    if (m_screenCastVersion >= 2 && (m_cursorModes & cursorEmbedded))
        options.insert(QStringLiteral("cursor_mode"), cursorEmbedded);
    // The counterpart of the request in selectDevices(): without RemoteDesktop the consent is tied
    // to the sources. The two conditions exclude each other, so the stored token is offered in one
    // place per session.
    if (!m_remoteDesktop && m_screenCastVersion >= 4)
        XdgPortal::askToPersist(options, QLatin1String(restoreTokenSetting));
    XdgPortal::request(m_bus, QLatin1String(screenCastInterface), QStringLiteral("SelectSources"),
                       {QVariant::fromValue(QDBusObjectPath(m_session))}, options, this,
                       [this](const XdgPortal::Response &response) {
                           if (!response.ok())
                               return refuse(response);
                           startSession();
                       });
}

void ScreenCastPortal::startSession()
{
    XdgPortal::request(m_bus, mainInterface(), QStringLiteral("Start"),
                       {QVariant::fromValue(QDBusObjectPath(m_session)), QString()}, {}, this,
                       [this](const XdgPortal::Response &response) {
                           if (!response.ok())
                               return refuse(response);
                           m_streams = parseStreams(response.results.value(QStringLiteral("streams")));
                           // A plain ScreenCast session reports no devices, which leaves 0 here.
                           m_devices = response.results.value(QStringLiteral("devices")).toUInt();
                           const QString token = response.results.value(QStringLiteral("restore_token")).toString();
                           // Stored before the streams are checked, so a new token is kept even
                           // when the start then fails for lack of a stream.
                           if (!token.isEmpty())
                               QSettings().setValue(QLatin1String(restoreTokenSetting), token);
                           // A successful answer is not enough: without a stream there would be
                           // nothing to show, so it counts as failed.
                           if (m_streams.isEmpty())
                               return refuse({XdgPortal::Response::Status::failed, {}, QStringLiteral("no stream")});
                           openPipeWire();
                       });
}

// Unlike the steps before, this is an ordinary method call whose reply carries the descriptor
// itself, so it is watched directly and not through XdgPortal::request(). It is given ten seconds.
void ScreenCastPortal::openPipeWire()
{
    QDBusMessage call = QDBusMessage::createMethodCall(QLatin1String(XdgPortal::service),
                                                       QLatin1String(XdgPortal::objectPath),
                                                       QLatin1String(screenCastInterface),
                                                       QStringLiteral("OpenPipeWireRemote"));
    call.setArguments({QVariant::fromValue(QDBusObjectPath(m_session)), QVariantMap()});
    // As a child of this object the watcher goes away with it, so the handler cannot run on a
    // destroyed portal. Inside its own signal it may only be released by deleteLater().
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, 10'000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *w;
        if (reply.isError() || !reply.value().isValid()) {
            return refuse({XdgPortal::Response::Status::failed, {}, reply.error().message()});
        }
        // The descriptor of the reply closes with it; the receiver gets a copy of its own.
        const int fd = ::dup(reply.value().fileDescriptor());
        if (fd < 0)
            return refuse({XdgPortal::Response::Status::failed, {}, QStringLiteral("dup failed")});
        // Marked before the signal, so that a refuse() coming later stays silent and leaves the
        // running session open. From here on the receiver owns the descriptor and has to close it.
        m_answered = true;
        emit ready(m_streams, fd);
    });
}

// The end of each failed step. Only the first outcome counts; later calls return before touching
// session, token or signals.
void ScreenCastPortal::refuse(const XdgPortal::Response &response)
{
    if (m_answered)
        return;
    m_answered = true;
    // A stored consent the desktop no longer knows is of no use for the next try.
    if (response.status == XdgPortal::Response::Status::cancelled)
        QSettings().remove(QLatin1String(restoreTokenSetting));
    XdgPortal::closeSession(m_bus, m_session);
    // Cleared so that the destructor does not hand the same handle to closeSession() a second
    // time.
    m_session.clear();
    // The usual reason a portal fails to share a screen without anyone declining: its desktop hands
    // screens out only as DMA-BUF, which a machine without such graphics does not have. Trying again
    // does not change that, so the message does not ask for it.
    if (response.status == XdgPortal::Response::Status::failed) {
        emit refused(QStringLiteral("Das Portal des Desktops konnte die Bildschirmfreigabe nicht einrichten; "
                                    "abgelehnt hat sie niemand. Manche Desktops geben den Bildschirm nur mit einer "
                                    "Grafik frei, die DMA-BUF unterstützt, und eine solche fehlt hier vielleicht."));
        return;
    }
    // Other outcomes, such as a cancelled request or a missing portal, get the general sentence
    // with what() as its object.
    emit refused(XdgPortal::refusal(response, what()));
}
