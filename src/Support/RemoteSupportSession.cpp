/*
 * Drives a remote-support attempt through token read, ICE fetch, signalling connection and WebRTC
 * peer, and turns each step into a phase and a status line. Each attempt has a number taken from
 * m_attempt; the coroutines compare it after a wait and the callbacks before they change the
 * session, so raising the counter silences whatever is still under way. The signalling client
 * brings the session id and the other side's signals, and the peer sends its own back through that
 * client. Refusals, losses and the user's hangup meet in end(), which takes client and peer down;
 * a missing token stops earlier, in needsLogin.
 */
#include "Support/RemoteSupportSession.h"

#include "Services/HttpClient.h"
#include "Services/JsonCoding.h"
#include "Services/KeychainService.h"
#include "Services/ServiceEndpoints.h"
#include "Support/RemoteVideoTrack.h"
#include "Support/SupporterSignalClient.h"
#include "Support/SupporterWebRTC.h"

#include <QNetworkRequest>

namespace {

const QHash<QString, QString> &reasonTexts()
{
    static const QHash<QString, QString> texts = {
        {QStringLiteral("geraet-offline"), QStringLiteral("Gerät ist offline")},
        {QStringLiteral("geraet-belegt"), QStringLiteral("Gerät ist gerade belegt")},
        {QStringLiteral("code-ungueltig"), QStringLiteral("Code ungültig oder abgelaufen")},
        {QStringLiteral("vom-kunden-abgelehnt"), QStringLiteral("vom Kunden abgelehnt")},
        {QStringLiteral("keine-bestaetigung"), QStringLiteral("keine Bestätigung")},
        {QStringLiteral("kunde-getrennt"), QStringLiteral("Kunde hat getrennt")},
    };
    return texts;
}

} // namespace

RemoteSupportSession::Endpoints RemoteSupportSession::serviceEndpoints()
{
    // Both addresses are copies of one base with only scheme and path replaced, so host and port
    // stay the same for signalling and ICE.
    const QUrl base(ServiceEndpoints::serviceURL());
    QUrl signalling = base;
    signalling.setScheme(QStringLiteral("wss"));
    signalling.setPath(QStringLiteral("/quorvane-support/ws"));
    QUrl ice = base;
    ice.setScheme(QStringLiteral("https"));
    ice.setPath(QStringLiteral("/quorvane-support/ice"));
    return {signalling, ice};
}

QCoro::Task<std::optional<QString>> RemoteSupportSession::keyringToken()
{
    return KeychainService::load(KeychainKey::accountToken);
}

RemoteSupportSession::RemoteSupportSession(QObject *parent)
    : RemoteSupportSession(serviceEndpoints(), &RemoteSupportSession::keyringToken, parent)
{
}

RemoteSupportSession::RemoteSupportSession(Endpoints endpoints, TokenSource tokens, QObject *parent)
    : QObject(parent)
    , m_endpoints(std::move(endpoints))
    , m_tokens(std::move(tokens))
{
}

RemoteSupportSession::~RemoteSupportSession()
{
    // Reports already queued by the client or the peer must find nothing to act on.
    ++m_attempt;
    // Deleted here, while the members still exist: left to QObject's cleanup of children, they
    // would go only after m_attempt and the pointers their callbacks read. Deleting a null pointer
    // does nothing, so this also holds when no attempt ever ran.
    delete m_webrtc;
    delete m_signal;
}

void RemoteSupportSession::setPhase(Phase phase)
{
    if (m_phase == phase)
        return;
    // The member changes before the signal, so a slot that reads phase() sees the new value.
    m_phase = phase;
    emit phaseChanged();
}

void RemoteSupportSession::setStatus(const QString &status)
{
    if (m_status == status)
        return;
    m_status = status;
    emit statusChanged();
}

void RemoteSupportSession::setRemoteVideoTrack(std::shared_ptr<RemoteVideoTrack> track)
{
    // Compares the pointers, not the pictures. The reset in end() therefore signals only when a
    // track was set.
    if (m_remoteVideoTrack == track)
        return;
    m_remoteVideoTrack = std::move(track);
    emit remoteVideoTrackChanged();
}

QString RemoteSupportSession::notSignedInText()
{
    return QStringLiteral("Bitte zuerst im Quorvane-Konto anmelden (Einstellungen → Konto).");
}

void RemoteSupportSession::setSignedIn(std::optional<bool> signedIn)
{
    // An empty optional differs from false, so going from "not known" to "not signed in" is a
    // change and is signalled.
    if (m_signedIn == signedIn)
        return;
    m_signedIn = signedIn;
    emit signedInChanged();
}

void RemoteSupportSession::refreshSignedIn()
{
    // One read at a time: a keyring that does not answer would only collect them.
    if (!m_readingSignedIn)
        readSignedIn();
}

QCoro::Task<> RemoteSupportSession::readSignedIn()
{
    // The object can be destroyed while the keyring is being read; the coroutine then resumes with
    // a dangling `this`, and only this local pointer can tell.
    QPointer self(this);
    m_readingSignedIn = true;
    // Stays empty when the read fails, so a failure also replaces an earlier known answer with
    // "not known".
    std::optional<bool> signedIn;
    try {
        signedIn = (co_await m_tokens()).has_value();
    } catch (const QuorvaneError &) {
        // Not known; the connect button says what the keyring lacks.
    }
    if (!self)
        co_return;
    m_readingSignedIn = false;
    setSignedIn(signedIn);
}

void RemoteSupportSession::start(const QString &deviceId, const QString &code)
{
    // From here on current() is false for every callback and coroutine that holds an earlier
    // number.
    const quint64 attempt = ++m_attempt;
    setPhase(Phase::connecting);
    setStatus(QStringLiteral("Verbinde…"));
    // Runs up to its first real wait and then returns here; the rest continues from the event
    // loop. The inputs are normalized first: "123 456 789" goes on as "123-456-789", a code typed
    // "12 34" as "1234".
    begin(attempt, normalizeDeviceId(deviceId), codeDigits(code));
}

// The strings are taken by value because the coroutine outlives the call in start(); references
// would point to temporaries that are gone after the first wait.
QCoro::Task<> RemoteSupportSession::begin(quint64 attempt, QString deviceId, QString code)
{
    QPointer self(this);
    std::optional<QString> token;
    try {
        token = co_await m_tokens();
    } catch (const QuorvaneError &error) {
        if (self && current(attempt))
            end(error.description());
        co_return;
    }
    if (!self || !current(attempt))
        co_return;
    // The token read for the attempt also brings the signed-in state up to date, without a second
    // keyring read.
    setSignedIn(token.has_value());
    if (!token) {
        // No end() here: this attempt has created neither client nor peer yet, and needsLogin must
        // remain as the phase instead of ended.
        setPhase(Phase::needsLogin);
        setStatus(notSignedInText());
        co_return;
    }
    co_await run(attempt, *token, deviceId, code);
}

QCoro::Task<> RemoteSupportSession::run(quint64 attempt, QString token, QString deviceId, QString code)
{
    QPointer self(this);
    // Fetched before the signalling connection is opened, so the list is at hand when the session
    // starts.
    const nlohmann::json fetched = co_await fetchICE(token);
    if (!self || !current(attempt))
        co_return; // the window closed or the attempt ended while the ICE list was on its way

    auto *client = new SupporterSignalClient(m_endpoints.signalling, token, this);
    m_signal = client;
    QPointer<SupporterSignalClient> guardedClient(client);
    client->onAuthed = [this, self, attempt, guardedClient, deviceId, code] {
        if (self && current(attempt))
            setStatus(QStringLiteral("Anfrage an Gerät…"));
        if (guardedClient)
            guardedClient->requestConnect(deviceId, code);
    };
    client->onAuthError = [this, self, attempt] {
        // end() raises m_attempt, so a closing reported after this no longer overwrites the text.
        if (self && current(attempt))
            end(QStringLiteral("Nicht angemeldet — bitte neu im Konto anmelden."));
    };
    client->onConnectPending = [this, self, attempt] {
        if (!self || !current(attempt))
            return;
        setPhase(Phase::waiting);
        setStatus(QStringLiteral("Warte auf Bestätigung des Kunden…"));
    };
    client->onConnectError = [this, self, attempt](const QString &reason) {
        if (self && current(attempt))
            end(QStringLiteral("Verbindung abgelehnt: ") + reasonText(reason));
    };
    client->onSessionStart = [this, self, attempt, fetched](const QString &sessionId, const nlohmann::json &servers) {
        // The list that comes with the session wins; the one fetched beforehand is used only when
        // that is empty.
        if (self && current(attempt))
            startWebRTC(attempt, sessionId, servers.empty() ? fetched : servers);
    };
    client->onSignal = [this, self, attempt](const nlohmann::json &data) {
        // A signal that arrives before the session start has created the peer is dropped, not
        // queued.
        if (self && current(attempt) && m_webrtc)
            m_webrtc->handleRemoteSignal(data);
    };
    client->onSessionEnd = [this, self, attempt](const QString &reason) {
        if (self && current(attempt))
            end(QStringLiteral("Sitzung beendet: ") + reasonText(reason));
    };
    // Reports only a closing from outside: end() moves the attempt number on before it calls
    // close(), so its own closing fails the current() test.
    client->onClosed = [this, self, attempt] {
        if (self && current(attempt) && m_phase != Phase::ended)
            end(QStringLiteral("Verbindung getrennt"));
    };
    // Comes last, so that no report can arrive before its callback is set.
    client->connect();
}

QCoro::Task<nlohmann::json> RemoteSupportSession::fetchICE(QString token)
{
    // The token goes only over TLS (or to a test server on this computer); otherwise the public
    // STUN entry serves, as it does for any other failure.
    if (!HttpClient::maySendSecrets(m_endpoints.ice))
        co_return fallbackIceServers();
    QNetworkRequest request(m_endpoints.ice);
    request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    HttpClient::Answer answer;
    try {
        answer = co_await HttpClient::send(request, "GET", QByteArray(), 60000, HttpClient::smallAnswerBytes);
    } catch (const HttpTransportError &) {
        co_return fallbackIceServers();
    }
    // Only 200 counts; another success status such as 204 also leads to the STUN entry.
    if (answer.status != 200)
        co_return fallbackIceServers();
    const nlohmann::json body = JsonCoding::parse(answer.body);
    if (!body.is_object())
        co_return fallbackIceServers();
    const auto servers = body.find("iceServers");
    // The array test must precede the walk over the entries. One entry that is not an object
    // rejects the whole list, while an empty array passes, since all_of holds over nothing, and is
    // returned as it is.
    if (servers == body.end() || !servers->is_array()
        || !std::all_of(servers->begin(), servers->end(), [](const nlohmann::json &entry) { return entry.is_object(); }))
        co_return fallbackIceServers();
    co_return *servers;
}

nlohmann::json RemoteSupportSession::fallbackIceServers()
{
    // The braces nest as list, entry and member, giving an array with one object; with one pair
    // fewer the entry would be an array of two strings.
    return nlohmann::json::array({{{"urls", "stun:stun.l.google.com:19302"}}});
}

void RemoteSupportSession::startWebRTC(quint64 attempt, const QString &sessionId, const nlohmann::json &ice)
{
    if (m_webrtc)
        return; // one peer per attempt; a repeated "session-start" changes nothing
    // Set before the peer starts: onLocalSignal drops its payload as long as there is no session
    // id.
    m_sessionId = sessionId;
    setStatus(QStringLiteral("Stelle Bildschirm her…"));
    auto *peer = new SupporterWebRTC(this);
    m_webrtc = peer;
    QPointer self(this);
    peer->onLocalSignal = [this, self, attempt](const nlohmann::json &payload) {
        if (self && current(attempt) && m_sessionId && m_signal)
            m_signal->signal(*m_sessionId, payload);
    };
    peer->onRemoteVideoTrack = [this, self, attempt](std::shared_ptr<RemoteVideoTrack> track) {
        if (self && current(attempt))
            setRemoteVideoTrack(std::move(track));
    };
    peer->onConnected = [this, self, attempt] {
        if (!self || !current(attempt) || m_phase == Phase::ended)
            return;
        setPhase(Phase::live);
        setStatus(QStringLiteral("Verbunden — du siehst und steuerst den Mac"));
    };
    peer->onClosed = [this, self, attempt] {
        if (self && current(attempt) && m_phase != Phase::ended)
            end(QStringLiteral("Verbindung verloren"));
    };
    // Started only after its callbacks are in place, as the first local signals may follow at
    // once.
    peer->start(ice);
}

void RemoteSupportSession::end(const QString &text)
{
    // Reports of the client and the peer dropped here are from now on of an earlier attempt.
    ++m_attempt;
    // The member is cleared before stop(), so code reached from there finds no peer and cannot
    // stop it twice. deleteLater() is needed because end() is also called from the peer's and the
    // client's own callbacks, which must return before their object goes; the client below is
    // treated alike.
    if (SupporterWebRTC *peer = m_webrtc) {
        m_webrtc = nullptr;
        peer->stop();
        peer->deleteLater();
    }
    if (SupporterSignalClient *client = m_signal) {
        m_signal = nullptr;
        client->close();
        client->deleteLater();
    }
    setRemoteVideoTrack(nullptr);
    m_sessionId.reset();
    // The text is set before the phase, so a slot on phaseChanged already reads the final status.
    setStatus(text);
    setPhase(Phase::ended);
}

void RemoteSupportSession::hangup()
{
    // Must precede end(), which closes the client and clears the session id. While the customer
    // has not confirmed yet there is no id, so nothing is sent and end() merely closes the
    // connection.
    if (m_sessionId && m_signal)
        m_signal->hangup(*m_sessionId);
    end(QStringLiteral("Beendet"));
}

void RemoteSupportSession::closeWindow()
{
    if (busy() || m_phase == Phase::live)
        hangup();
}

bool RemoteSupportSession::send(const RemoteInput &input)
{
    // False means that there is no peer or that the peer's own send() returned false.
    return m_webrtc && m_webrtc->send(input);
}

QString RemoteSupportSession::codeDigits(const QString &typed)
{
    // By code point, so that number characters outside the basic plane count as one each.
    QList<uint> digits;
    for (const uint c : typed.toUcs4()) {
        // isNumber() takes more than 0 to 9: superscripts, fractions and digits of other scripts
        // stay too, unconverted. "12a-3" gives "123".
        if (QChar::isNumber(char32_t(c)))
            digits.append(c);
    }
    return QString::fromUcs4(reinterpret_cast<const char32_t *>(digits.constData()), digits.size());
}

QString RemoteSupportSession::normalizeDeviceId(const QString &typed)
{
    const QList<uint> digits = codeDigits(typed).toUcs4();
    // Counts the digits anywhere in the text: "ID 123456789" becomes "123-456-789", from the
    // groups at 0, 3 and 6. With eight or ten digits the typed text is kept, letters and dashes
    // included.
    if (digits.size() == 9) {
        const auto group = [&](int from) { return QString::fromUcs4(reinterpret_cast<const char32_t *>(digits.constData() + from), 3); };
        return group(0) + QLatin1Char('-') + group(3) + QLatin1Char('-') + group(6);
    }
    // The range is half open, first to last. For text of blanks alone first reaches last and the
    // result is empty; line breaks are not trimmed.
    qsizetype first = 0;
    qsizetype last = typed.size();
    const auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (first < last && blank(typed[first]))
        ++first;
    while (last > first && blank(typed[last - 1]))
        --last;
    return typed.mid(first, last - first);
}

QString RemoteSupportSession::reasonText(const QString &code)
{
    // A code without an entry is its own default, so the status line shows it unchanged; an empty
    // reason leaves nothing after the colon.
    return reasonTexts().value(code, code);
}
