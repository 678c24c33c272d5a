#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <functional>

// The desktop portal (xdg-desktop-portal) on the session bus: the way a Wayland desktop lets a
// program reach beyond its own windows (the screen, synthetic input, global shortcuts), each time
// with the user's consent. Most of its methods answer twice: at once with the path of a Request
// object, and later, once the user has decided, through that object's Response signal.
namespace XdgPortal {

inline constexpr const char *service = "org.freedesktop.portal.Desktop";
inline constexpr const char *objectPath = "/org/freedesktop/portal/desktop";

// The answer of a request. `missing`: the desktop offers no such portal (or no portal at all);
// `cancelled`: the user declined in the portal's dialog; `failed`: anything else, `error` says
// what for the log.
struct Response {
    enum class Status { success, cancelled, failed, missing };
    Status status = Status::failed;
    QVariantMap results;
    QString error;

    bool ok() const { return status == Status::success; }
};

// How long a request may wait for its answer: long enough for a user reading the consent dialog,
// bounded so that a desktop that never answers does not leave a page waiting for ever.
inline constexpr int requestTimeoutMs = 180'000;

// A token for `handle_token` and `session_handle_token`: letters, digits and '_' only, unique in
// this run.
QString newToken();
// The object path of the Request the portal makes for that token on that connection.
QString requestPath(const QDBusConnection &bus, const QString &token);

// Calls `method` of the portal interface with `arguments` followed by `options` (its
// `handle_token` is filled in) and calls `done` once with the answer: the Response signal, or the
// call's D-Bus error, or the timeout. The Response signal is subscribed before the call, so an
// answer cannot slip past. `done` is not called once `context` is gone.
void request(const QDBusConnection &bus, const QString &interface, const QString &method,
             const QVariantList &arguments, QVariantMap options, QObject *context,
             std::function<void(const Response &)> done, int timeoutMs = requestTimeoutMs);

// A property of a portal interface; an invalid value when the desktop has none. Calls `done`
// once, unless `context` is gone.
void property(const QDBusConnection &bus, const QString &interface, const QString &name, QObject *context,
              std::function<void(const QVariant &)> done);
// The `version` property of a portal interface; 0 when the desktop does not offer it.
void interfaceVersion(const QDBusConnection &bus, const QString &interface, QObject *context,
                      std::function<void(uint)> done);

// Adds to a request's options that the user's consent is to be kept until revoked, and the token
// kept under `setting` that restores the consent given last, if there is one.
void askToPersist(QVariantMap &options, const QString &setting);

// Ends a portal session (what it granted ends with it). Nothing is awaited.
void closeSession(const QDBusConnection &bus, const QString &sessionHandle);

// The German sentence for a refused request, naming what was asked ("die Bildschirmfreigabe"):
// what the desktop said and what the user can do.
QString refusal(const Response &response, const QString &what);

} // namespace XdgPortal
