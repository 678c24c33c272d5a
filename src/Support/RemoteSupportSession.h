#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>

class RemoteVideoTrack;
class SupporterSignalClient;
class SupporterWebRTC;
struct RemoteInput;

// One remote-support window's model: it runs an attempt from the connect button through the other
// person's confirmation to the live picture and its end, with a German status line at every step.
// It serves any number of attempts in turn. Main thread only.
class RemoteSupportSession : public QObject {
    Q_OBJECT
    Q_PROPERTY(Phase phase READ phase WRITE setPhase NOTIFY phaseChanged)
    Q_PROPERTY(QString status READ status WRITE setStatus NOTIFY statusChanged)

public:
    enum class Phase { idle, needsLogin, connecting, waiting, live, ended };
    Q_ENUM(Phase)

    struct Endpoints {
        QUrl signalling; // wss://<service host>/quorvane-support/ws
        QUrl ice;        // https://<service host>/quorvane-support/ice
    };
    // The maker's service host with the two fixed paths.
    static Endpoints serviceEndpoints();

    // The account token, none when not signed in; by default from the keyring, read off the main
    // thread (failing with KeychainError when the keyring refuses or does not answer).
    using TokenSource = std::function<QCoro::Task<std::optional<QString>>()>;
    static QCoro::Task<std::optional<QString>> keyringToken();

    explicit RemoteSupportSession(QObject *parent = nullptr);
    RemoteSupportSession(Endpoints endpoints, TokenSource tokens, QObject *parent = nullptr);
    ~RemoteSupportSession() override;

    Phase phase() const { return m_phase; }
    const QString &status() const { return m_status; }
    // The window's "Neue Verbindung" writes both directly.
    void setPhase(Phase phase);
    void setStatus(const QString &status);
    std::shared_ptr<RemoteVideoTrack> remoteVideoTrack() const { return m_remoteVideoTrack; }
    bool busy() const { return m_phase == Phase::connecting || m_phase == Phase::waiting; }
    // Whether an account token is stored, as last read: none until a read has ended, and after one
    // that failed. `refreshSignedIn` reads again (signing in happens in another window).
    std::optional<bool> signedIn() const { return m_signedIn; }
    void refreshSignedIn();
    const Endpoints &endpoints() const { return m_endpoints; }

    void start(const QString &deviceId, const QString &code);
    // Ends a running session at the user's request: "hangup" to the service when a session has
    // started, then the end with "Beendet".
    void hangup();
    // The window is going away: an attempt still running is hung up, so that the other screen does
    // not go on streaming to nobody. Nothing happens when no attempt runs.
    void closeWindow();
    // Passes one input record to the current peer; dropped when there is none.
    bool send(const RemoteInput &input);

    // Nine digits become "ddd-ddd-ddd"; anything else is the text as typed, blanks and tabs trimmed.
    static QString normalizeDeviceId(const QString &typed);
    // Every Unicode number character of the text, in order.
    static QString codeDigits(const QString &typed);
    static QString reasonText(const QString &code);
    // The public STUN entry used when the service's ICE list cannot be had.
    static nlohmann::json fallbackIceServers();

    static QString notSignedInText();

signals:
    void phaseChanged();
    void statusChanged();
    void remoteVideoTrackChanged();
    void signedInChanged();

private:
    QCoro::Task<> readSignedIn();
    // Reads the token, then runs the attempt, or ends it when there is none.
    QCoro::Task<> begin(quint64 attempt, QString deviceId, QString code);
    void setSignedIn(std::optional<bool> signedIn);
    QCoro::Task<> run(quint64 attempt, QString token, QString deviceId, QString code);
    QCoro::Task<nlohmann::json> fetchICE(QString token);
    void startWebRTC(quint64 attempt, const QString &sessionId, const nlohmann::json &ice);
    void end(const QString &text);
    void setRemoteVideoTrack(std::shared_ptr<RemoteVideoTrack> track);
    // Whether a report belongs to the attempt that runs now; reports of an earlier one are dropped.
    bool current(quint64 attempt) const { return attempt == m_attempt; }

    Endpoints m_endpoints;
    TokenSource m_tokens;
    Phase m_phase = Phase::idle;
    QString m_status;
    std::shared_ptr<RemoteVideoTrack> m_remoteVideoTrack;
    QPointer<SupporterSignalClient> m_signal;
    QPointer<SupporterWebRTC> m_webrtc;
    std::optional<QString> m_sessionId;
    std::optional<bool> m_signedIn;
    bool m_readingSignedIn = false;
    quint64 m_attempt = 0;
};
