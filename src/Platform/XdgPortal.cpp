/*
 * Makes calls to the desktop portal over D-Bus without blocking and hands each outcome to a
 * callback. A portal request is answered in two steps: the method call returns an object path, and
 * the result itself comes later as a Response signal on that path. A self-deleting object
 * therefore lives from the call to the first of signal, error reply or timeout. Callbacks are tied
 * to a context object and are dropped once it is gone. Property reads, session closing, restore
 * tokens and the German refusal texts build on the same service or on its results.
 */
#include "Platform/XdgPortal.h"

#include <QDBusError>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QPointer>
#include <QRandomGenerator>
#include <QSettings>
#include <QTimer>

#include <atomic>

namespace XdgPortal {

namespace {

constexpr const char *requestInterface = "org.freedesktop.portal.Request";

// One request in flight: listens for its Response signal and answers once.
class PendingRequest : public QObject {
    Q_OBJECT
public:
    // The context is not made the parent: if it dies, the request still runs to its end and
    // deletes itself, without calling back.
    PendingRequest(QDBusConnection bus, QObject *context, std::function<void(const Response &)> done)
        : m_bus(std::move(bus))
        , m_context(context)
        , m_done(std::move(done))
    {}

    // Moves the subscription to another path, so at most one path is listened to at a time. In
    // `request` it runs twice, first with the predicted path and then with the one in the reply;
    // when both agree, the second call changes nothing.
    bool listen(const QString &path)
    {
        if (path == m_path)
            return true;
        if (!m_path.isEmpty())
            m_bus.disconnect(QLatin1String(service), m_path, QLatin1String(requestInterface),
                             QStringLiteral("Response"), this, SLOT(onResponse(uint, QVariantMap)));
        m_path = path;
        return m_bus.connect(QLatin1String(service), m_path, QLatin1String(requestInterface),
                             QStringLiteral("Response"), this, SLOT(onResponse(uint, QVariantMap)));
    }

    // Signal, error reply and timeout can each end the request, and the flag lets the first one
    // win. Deletion is deferred because this runs inside a slot or lambda that belongs to this
    // very object or its children.
    void finish(const Response &response)
    {
        if (m_finished)
            return;
        m_finished = true;
        if (!m_path.isEmpty())
            m_bus.disconnect(QLatin1String(service), m_path, QLatin1String(requestInterface),
                             QStringLiteral("Response"), this, SLOT(onResponse(uint, QVariantMap)));
        if (m_context && m_done)
            m_done(response);
        deleteLater();
    }

    // A request given up on is closed, so that the desktop takes its dialog away.
    void abandon(const QString &why)
    {
        if (m_finished)
            return;
        if (!m_path.isEmpty())
            m_bus.asyncCall(QDBusMessage::createMethodCall(QLatin1String(service), m_path,
                                                           QLatin1String(requestInterface), QStringLiteral("Close")));
        finish({Response::Status::failed, {}, why});
    }

public slots:
    // Connected by its signature as a string, so the parameter types must stay in step with the
    // SLOT texts above. The results are passed on whatever the code is.
    void onResponse(uint code, const QVariantMap &results)
    {
        // 0: granted, 1: the user cancelled, 2: ended another way.
        const auto status = code == 0   ? Response::Status::success
                            : code == 1 ? Response::Status::cancelled
                                        : Response::Status::failed;
        finish({status, results, code == 2 ? QStringLiteral("the portal ended the request") : QString()});
    }

private:
    QDBusConnection m_bus;
    // Turns null when the context is destroyed, which is how `finish` knows not to call back.
    QPointer<QObject> m_context;
    std::function<void(const Response &)> m_done;
    QString m_path;
    bool m_finished = false;
};

// Separates "nobody offers this" from "it was tried and failed"; `refusal` words the two
// differently. A call that merely timed out counts as failed.
bool meansMissing(const QDBusError &error)
{
    switch (error.type()) {
    case QDBusError::ServiceUnknown:
    case QDBusError::UnknownMethod:
    case QDBusError::UnknownInterface:
    case QDBusError::UnknownObject:
    case QDBusError::UnknownProperty:
        return true;
    default:
        // Older buses name an interface nobody serves this way.
        return error.name() == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner");
    }
}

} // namespace

QString newToken()
{
    // Atomic, so calls from several threads get different numbers. With a random value of 42, the
    // first token ends in 0000002a_1.
    static std::atomic<quint32> counter{0};
    return QStringLiteral("quorvane_%1_%2")
        .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'))
        .arg(++counter);
}

// Predicts the path the portal will use, so that the signal can be subscribed to before the call
// goes out. The sender name loses its colon, and its dots become underscores, as object paths
// allow neither: ":1.42" becomes "1_42".
QString requestPath(const QDBusConnection &bus, const QString &token)
{
    QString sender = bus.baseService();
    if (sender.startsWith(u':'))
        sender.remove(0, 1);
    sender.replace(u'.', u'_');
    return QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
}

void request(const QDBusConnection &bus, const QString &interface, const QString &method,
             const QVariantList &arguments, QVariantMap options, QObject *context,
             std::function<void(const Response &)> done, int timeoutMs)
{
    auto *pending = new PendingRequest(bus, context, std::move(done));
    // Here `done` runs before `request` returns, so a caller must be ready for its callback at
    // once.
    if (!bus.isConnected()) {
        pending->finish({Response::Status::missing, {}, QStringLiteral("no session bus")});
        return;
    }
    const QString token = newToken();
    options.insert(QStringLiteral("handle_token"), token);
    // Must come before the call: the Response could otherwise be sent before anyone listens.
    pending->listen(requestPath(bus, token));

    QDBusMessage call = QDBusMessage::createMethodCall(QLatin1String(service), QLatin1String(objectPath), interface, method);
    QVariantList all = arguments;
    // The options go last, after the method's own arguments, as portal methods expect them.
    all << options;
    call.setArguments(all);
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, timeoutMs), pending);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, pending, [pending](auto *w) {
        w->deleteLater();
        const QDBusPendingReply<QDBusObjectPath> reply = *w;
        if (reply.isError()) {
            const QDBusError error = reply.error();
            pending->finish({meansMissing(error) ? Response::Status::missing : Response::Status::failed, {},
                             error.name() + QStringLiteral(": ") + error.message()});
            return;
        }
        // Portals older than handle tokens choose the path themselves.
        pending->listen(reply.value().path());
    });
    // Limits the whole wait, including the time the user spends in the dialog. With `pending` as
    // its context, the timer does nothing once the request is deleted.
    QTimer::singleShot(timeoutMs, pending, [pending] { pending->abandon(QStringLiteral("no answer in time")); });
}

// On an error `done` gets an invalid QVariant. The watcher has no parent and deletes itself after
// the reply; `done` must be callable, as it is not checked.
void property(const QDBusConnection &bus, const QString &interface, const QString &name, QObject *context,
              std::function<void(const QVariant &)> done)
{
    QDBusMessage call = QDBusMessage::createMethodCall(QLatin1String(service), QLatin1String(objectPath),
                                                       QStringLiteral("org.freedesktop.DBus.Properties"),
                                                       QStringLiteral("Get"));
    call.setArguments({interface, name});
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 5000));
    QPointer<QObject> guard(context);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [guard, done = std::move(done)](auto *w) {
        w->deleteLater();
        const QDBusPendingReply<QDBusVariant> reply = *w;
        if (guard)
            done(reply.isError() ? QVariant() : reply.value().variant());
    });
}

// An invalid value converts to 0, so 0 stands for a version that could not be read.
void interfaceVersion(const QDBusConnection &bus, const QString &interface, QObject *context,
                      std::function<void(uint)> done)
{
    property(bus, interface, QStringLiteral("version"), context,
             [done = std::move(done)](const QVariant &value) { done(value.toUInt()); });
}

void askToPersist(QVariantMap &options, const QString &setting)
{
    // Kept as uint so that it travels as D-Bus type "u"; a plain int would go out as "i".
    constexpr uint persistUntilRevoked = 2;
    options.insert(QStringLiteral("persist_mode"), persistUntilRevoked);
    // Without a stored token the option is left out altogether instead of being sent empty.
    const QString token = QSettings().value(setting).toString();
    if (!token.isEmpty())
        options.insert(QStringLiteral("restore_token"), token);
}

// Does not wait for the reply; an empty handle means that there is no session to close.
void closeSession(const QDBusConnection &bus, const QString &sessionHandle)
{
    if (sessionHandle.isEmpty())
        return;
    bus.asyncCall(QDBusMessage::createMethodCall(QLatin1String(service), sessionHandle,
                                                 QStringLiteral("org.freedesktop.portal.Session"),
                                                 QStringLiteral("Close")));
}

// Empty on success, so the result can serve as an error text directly. `what` is put into the
// middle of a sentence, except after a cancellation, where it opens the sentence and gets a
// capital: "der Zugriff" becomes "Der Zugriff".
QString refusal(const Response &response, const QString &what)
{
    switch (response.status) {
    case Response::Status::success:
        return {};
    case Response::Status::missing:
        return QStringLiteral("Der Desktop bietet für %1 kein Portal an. Installiere das Portal deines Desktops "
                              "(zum Beispiel xdg-desktop-portal-gnome, -kde oder -wlr) und melde dich neu an.")
            .arg(what);
    case Response::Status::cancelled:
        return QStringLiteral("%1 wurde im Dialog des Desktops abgelehnt. Versuche es erneut und erlaube den Zugriff.")
            .arg(what.left(1).toUpper() + what.mid(1));
    case Response::Status::failed:
        break;
    }
    // The portal failed on its own: nobody declined anything.
    return QStringLiteral("Das Portal des Desktops konnte %1 nicht einrichten. Versuche es erneut.").arg(what);
}

} // namespace XdgPortal

#include "XdgPortal.moc"
