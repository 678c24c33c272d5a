#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <QCoro/QCoroTask>

// The client of the push relay, which carries Claude Code alerts to the user's phone and the
// phone's answers to waiting prompts back. No state of its own: the settings ("push.enabled",
// "push.url") and the shared secret (keyring) are read afresh at every call. The phone side is best
// effort: nothing of it is shown, and a failure leaves a line in the log (never the secret).
namespace PushRelayClient {

inline constexpr int timeoutMs = 8'000;
inline constexpr auto enabledKey = "push.enabled";
inline constexpr auto urlKey = "push.url";
// Where older versions kept the secret; moved into the keyring when first read.
inline constexpr auto legacySecretKey = "push.secret";

struct RemoteAction {
    QString sessionID;
    QString action; // "approve", "approve_always" or "deny"; others have no effect
    // The `promptID` of the alert it answers; empty from a phone that does not send it back.
    QString promptID = {};
    bool operator==(const RemoteAction &) const = default;
};

// The service host followed by "/quorvane-push".
QString defaultBaseURL();
// "push.url" with the retired-host repair, else the default.
QString baseURL();
// Moves a secret left under "push.secret" in the settings file into the keyring, unless the keyring
// holds one already, and removes it from the file in any case: the settings file never keeps a
// secret. Without a keyring the secret lasts for this run only. Called at start and by `secret`.
QCoro::Task<> moveLegacySecret();
// The shared secret, empty when none; a keyring that cannot be read gives the one kept for this run.
QCoro::Task<QString> secret();
// Stores the secret as typed (empty included) and drops "push.secret". A secret the keyring does
// not take lasts for this run only.
QCoro::Task<> setSecret(QString secret);

// Starts one alert request (the secret read off the main thread) and returns at once. Nothing is sent while the relay
// is off, without a secret, or to an address that is neither https nor loopback http (the secret travels in the body).
// A non-empty `promptID` names the announced prompt; a phone may return it with its answer.
void notify(const QString &title, const QString &body, const QString &host, const QString &kind,
            const QString &sessionID, const QString &promptID = {});
// The phone's answers; empty under the same guards as notify and for an answer of the wrong shape.
// Throws HttpTransportError when the relay gives no answer (a redirect and an oversized answer too).
QCoro::Task<QList<RemoteAction>> fetchActions();
// The actions of an answer body; empty unless the whole body has the expected shape.
QList<RemoteAction> decodeActions(const QByteArray &body);

} // namespace PushRelayClient
