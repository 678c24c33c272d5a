/*
 * Opens a RemoteDesktop portal session by a chain of asynchronous requests and sends key and
 * pointer events into it. start() checks the interface version and creates the session,
 * selectDevices() and startSession() follow from each other's successful answers, and a failed
 * step ends in refuse(). Both outcomes emit settled(), which waitUntilSettled() turns into a
 * blocking wait. RemoteDesktopInput works with a copy of the session handle: its events go out
 * without waiting, and flush() later collects their answers.
 */
#include "Platform/RemoteDesktopPortal.h"

#include "Logging/Logging.h"
#include "Platform/TextKeysyms.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QLoggingCategory>
#include <QEventLoop>
#include <QPointer>
#include <QSettings>
#include <QTimer>

#include <xkbcommon/xkbcommon-keysyms.h>

namespace {

constexpr const char *sessionInterface = "org.freedesktop.portal.Session";

// Results name the session as a string; some portals send an object path.
QString pathOf(const QVariant &value)
{
    if (value.userType() == qMetaTypeId<QDBusObjectPath>())
        return value.value<QDBusObjectPath>().path();
    return value.toString();
}

} // namespace

// Holds only a copy of the handle: destroying this object does not end the session, and a session
// that ends elsewhere does not clear the handle here.
RemoteDesktopInput::RemoteDesktopInput(const QDBusConnection &bus, const QString &sessionHandle)
    : m_bus(bus)
    , m_session(sessionHandle)
{
}

void RemoteDesktopInput::notify(const QString &method, const QVariantList &arguments)
{
    QDBusMessage call = QDBusMessage::createMethodCall(QLatin1String(XdgPortal::service),
                                                       QLatin1String(XdgPortal::objectPath),
                                                       QLatin1String(RemoteDesktopPortal::interface), method);
    // Each Notify method takes the session's object path and an options map before its own
    // arguments, so both are put in front here.
    QVariantList all{QVariant::fromValue(QDBusObjectPath(m_session)), QVariantMap()};
    all << arguments;
    call.setArguments(all);
    // The pending call is kept because its error is looked at only in flush(); the list grows
    // until then.
    m_sent.append(m_bus.asyncCall(call));
}

void RemoteDesktopInput::keysym(quint32 keysym, bool pressed)
{
    // D-Bus matches argument types exactly: the symbol goes out as a signed int, the state as an
    // unsigned one, 1 for pressed and 0 for released.
    notify(QStringLiteral("NotifyKeyboardKeysym"), {int(keysym), uint(pressed ? 1 : 0)});
}

void RemoteDesktopInput::keycode(int code, bool pressed)
{
    notify(QStringLiteral("NotifyKeyboardKeycode"), {code, uint(pressed ? 1 : 0)});
}

void RemoteDesktopInput::pointerMotionAbsolute(quint32 stream, double x, double y)
{
    notify(QStringLiteral("NotifyPointerMotionAbsolute"), {uint(stream), x, y});
}

void RemoteDesktopInput::pointerButton(int button, bool pressed)
{
    notify(QStringLiteral("NotifyPointerButton"), {button, uint(pressed ? 1 : 0)});
}

void RemoteDesktopInput::pointerAxisDiscrete(quint32 axis, int steps)
{
    notify(QStringLiteral("NotifyPointerAxisDiscrete"), {uint(axis), steps});
}

bool RemoteDesktopInput::typeText(const QString &text, int timeoutMs)
{
    if (m_session.isEmpty())
        return false;
    // The whole text is sent before any answer is awaited: two key symbols make four calls, then
    // one wait in flush(). A refused event therefore does not stop the ones after it.
    for (const std::uint32_t keysym : TextKeysyms::of(text, TextKeysyms::LineBreaks::space))
        typeKeysym(keysym);
    return flush(timeoutMs);
}

void RemoteDesktopInput::typeKeysym(quint32 keysym)
{
    // Shift goes down first and comes up last, so that both Return events fall while it is held.
    // Another order would give a plain Return or leave Shift pressed.
    if (keysym == TextKeysyms::shiftReturn) {
        this->keysym(XKB_KEY_Shift_L, true);
        this->keysym(XKB_KEY_Return, true);
        this->keysym(XKB_KEY_Return, false);
        this->keysym(XKB_KEY_Shift_L, false);
        return;
    }
    this->keysym(keysym, true);
    this->keysym(keysym, false);
}

bool RemoteDesktopInput::flush(int timeoutMs)
{
    // Taking the list out first means that each event is judged by one flush only, and that events
    // sent while the loop below runs are left for the next one.
    const QList<QDBusPendingCall> sent = std::exchange(m_sent, {});
    if (sent.isEmpty())
        return true;
    // The answers come in the order of the calls: the last one answered means all are.
    auto *watcher = new QDBusPendingCallWatcher(sent.last());
    QEventLoop loop;
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, &loop, &QEventLoop::quit);
    // With the loop as its context, the timer is dropped when the loop goes out of scope, so a
    // late timeout cannot reach a destroyed object.
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    // The answer may be in already, and then no loop is needed. While waiting, mouse and key
    // events for the program's own windows are held back, but other events are still delivered.
    if (!watcher->isFinished())
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    const bool finished = watcher->isFinished();
    delete watcher;
    if (!finished) {
        qCWarning(lcRemoteDesktop) << "remote desktop input: no answer in time";
        return false;
    }
    // Only the last call was awaited, so an earlier one may still have failed. The first error
    // found decides the result and is the only one logged.
    for (const QDBusPendingCall &call : sent) {
        if (call.isError()) {
            qCWarning(lcRemoteDesktop) << "remote desktop input refused:" << call.error().name() << call.error().message();
            return false;
        }
    }
    return true;
}

RemoteDesktopPortal::RemoteDesktopPortal(const QDBusConnection &bus, uint deviceTypes, QString tokenKey,
                                         QObject *parent)
    : QObject(parent)
    , m_bus(bus)
    , m_types(deviceTypes)
    , m_tokenKey(std::move(tokenKey))
{
}

RemoteDesktopPortal::~RemoteDesktopPortal() { close(); }

void RemoteDesktopPortal::probe(QObject *context, std::function<void(bool)> done)
{
    QPointer self(this);
    QPointer guard(context);
    // Version 0 counts as no portal and gives false without a second question. Otherwise the
    // offered mask must hold every wanted bit: with keyboard and pointer wanted (3), an offer of 7
    // passes and an offer of 1 does not. The result is stored even when the context is gone and
    // `done` is skipped.
    XdgPortal::interfaceVersion(m_bus, QLatin1String(interface), this, [self, guard, done](uint version) {
        self->m_version = version;
        if (version == 0) {
            self->m_offered = false;
            if (guard)
                done(false);
            return;
        }
        XdgPortal::property(self->m_bus, QLatin1String(interface), QStringLiteral("AvailableDeviceTypes"), self,
                            [self, guard, done](const QVariant &value) {
                                self->m_offered = (value.toUInt() & self->m_types) == self->m_types;
                                if (guard)
                                    done(self->m_offered);
                            });
    });
}

// The object of the German refusal sentence, handed to XdgPortal::refusal(). The pointer bit alone
// picks the wording.
QString RemoteDesktopPortal::what() const
{
    return (m_types & pointer) ? QStringLiteral("die Steuerung von Tastatur und Maus")
                               : QStringLiteral("die Tastatureingabe in andere Programme");
}

void RemoteDesktopPortal::start()
{
    // Nothing is emitted on this way out, so a caller that finds the session already started must
    // read state() and not wait for settled().
    if (m_state == State::starting || m_state == State::started)
        return;
    m_state = State::starting;
    m_refusal.clear();
    m_devices = 0;
    QPointer self(this);
    XdgPortal::interfaceVersion(m_bus, QLatin1String(interface), this, [self](uint version) {
        self->m_version = version;
        if (version == 0) {
            self->refuse({XdgPortal::Response::Status::missing, {}, QStringLiteral("no RemoteDesktop portal")});
            return;
        }
        XdgPortal::request(self->m_bus, QLatin1String(interface), QStringLiteral("CreateSession"), {},
                           {{QStringLiteral("session_handle_token"), XdgPortal::newToken()}}, self,
                           [self](const XdgPortal::Response &response) {
                               if (!response.ok())
                                   return self->refuse(response);
                               self->m_session = pathOf(response.results.value(QStringLiteral("session_handle")));
                               if (self->m_session.isEmpty())
                                   return self->refuse({XdgPortal::Response::Status::failed, {},
                                                        QStringLiteral("no session handle")});
                               // The subscription is tied to this session's path, so it can only
                               // be made once the handle is known, and close() needs the same path
                               // to undo it.
                               self->m_bus.connect(QLatin1String(XdgPortal::service), self->m_session,
                                                   QLatin1String(sessionInterface), QStringLiteral("Closed"), self,
                                                   SLOT(onSessionClosed()));
                               self->selectDevices();
                           });
    });
}

void RemoteDesktopPortal::selectDevices()
{
    QVariantMap options{{QStringLiteral("types"), m_types}};
    // Persisting the consent came with the second version of the interface.
    if (m_version >= 2)
        XdgPortal::askToPersist(options, m_tokenKey);
    QPointer self(this);
    XdgPortal::request(m_bus, QLatin1String(interface), QStringLiteral("SelectDevices"),
                       {QVariant::fromValue(QDBusObjectPath(m_session))}, options, this,
                       [self](const XdgPortal::Response &response) {
                           if (!response.ok())
                               return self->refuse(response);
                           self->startSession();
                       });
}

void RemoteDesktopPortal::startSession()
{
    QPointer self(this);
    XdgPortal::request(
        m_bus, QLatin1String(interface), QStringLiteral("Start"),
        {QVariant::fromValue(QDBusObjectPath(m_session)), QString()}, {}, this,
        [self](const XdgPortal::Response &response) {
            if (!response.ok())
                return self->refuse(response);
            const uint devices = response.results.value(QStringLiteral("devices")).toUInt();
            // A token is good for one restore: the new one replaces it, and none means none is kept.
            QSettings settings;
            const QString token = response.results.value(QStringLiteral("restore_token")).toString();
            if (token.isEmpty())
                settings.remove(self->m_tokenKey);
            else
                settings.setValue(self->m_tokenKey, token);
            // Written out at once: the old token is used up by this start, and a crash before a
            // delayed write would lose the new one.
            settings.sync();
            // The user may grant less than was asked for. With 3 wanted and 1 granted, 1 differs
            // from 3 and the session is refused; extra granted bits do no harm. Touchscreen is
            // masked out on both sides and so never decides.
            if ((devices & self->m_types & (keyboard | pointer)) != (self->m_types & (keyboard | pointer)))
                return self->refuse({XdgPortal::Response::Status::failed, {},
                                     QStringLiteral("devices granted: %1").arg(devices)});
            // Devices and state are set before the signal, because slots and the loop in
            // waitUntilSettled() read them as soon as it arrives.
            self->m_devices = devices;
            self->m_state = State::started;
            emit self->settled();
        });
}

// The common end of each failed step in the chain. It gives up a session that may already exist
// and sets state and text before settled(), so that listeners find the refusal complete.
void RemoteDesktopPortal::refuse(const XdgPortal::Response &response)
{
    qCInfo(lcRemoteDesktop) << "remote desktop session not started:" << int(response.status) << response.error;
    const QString session = std::exchange(m_session, {});
    XdgPortal::closeSession(m_bus, session);
    m_state = State::refused;
    m_devices = 0;
    m_refusal = XdgPortal::refusal(response, what());
    emit settled();
}

// Starts only from idle: after a refusal it returns false at once, and start() has to be called to
// ask again. A timeout also gives false but leaves the state at starting, so the request goes on
// and a later call can resume the wait.
bool RemoteDesktopPortal::waitUntilSettled(int timeoutMs)
{
    if (m_state == State::idle)
        start();
    if (m_state == State::starting) {
        QEventLoop loop;
        connect(this, &RemoteDesktopPortal::settled, &loop, &QEventLoop::quit);
        QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    return m_state == State::started;
}

void RemoteDesktopPortal::onSessionClosed()
{
    // The desktop ended the session (the user revoked it): the next use asks anew.
    qCInfo(lcRemoteDesktop) << "remote desktop session closed by the desktop";
    // Inputs taken from input() after this get an empty handle, with which typeText() returns
    // false without sending.
    m_session.clear();
    m_devices = 0;
    // Only a started session falls back to idle, and settled() is not emitted for it.
    if (m_state == State::started)
        m_state = State::idle;
}

void RemoteDesktopPortal::close()
{
    if (!m_session.isEmpty()) {
        // Disconnected before the session is closed and while m_session still holds the path, so
        // that an end of our own making is not taken for one by the desktop.
        m_bus.disconnect(QLatin1String(XdgPortal::service), m_session, QLatin1String(sessionInterface),
                         QStringLiteral("Closed"), this, SLOT(onSessionClosed()));
        XdgPortal::closeSession(m_bus, std::exchange(m_session, {}));
    }
    m_devices = 0;
    // A refused state stays as it is, together with its text.
    if (m_state == State::started)
        m_state = State::idle;
}
