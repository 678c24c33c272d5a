#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <functional>

class QWebSocket;

// The supporter's connection to the signalling service: one WebSocket carrying small JSON texts.
// It proves who we are with the account token as soon as the socket opens, and turns the service's
// messages into callbacks for its owner. One client per attempt; never reconnects. Main thread only.
class SupporterSignalClient : public QObject {
    Q_OBJECT

public:
    // The largest message taken from the service; a larger one closes the socket. An offer with its
    // candidates is a few kilobytes.
    static constexpr qint64 maxMessageBytes = 256 * 1024;

    SupporterSignalClient(QUrl url, QString token, QObject *parent = nullptr);
    ~SupporterSignalClient() override;

    std::function<void()> onAuthed;
    std::function<void()> onAuthError;
    std::function<void()> onConnectPending;
    std::function<void(const QString &reason)> onConnectError;
    std::function<void(const QString &sessionId, const nlohmann::json &iceServers)> onSessionStart;
    std::function<void(const nlohmann::json &data)> onSignal;
    std::function<void(const QString &reason)> onSessionEnd;
    // The socket failed or closed; may come twice for one close.
    std::function<void()> onClosed;

    const QUrl &url() const { return m_url; }
    bool isOpen() const;

    // Opens the socket; call once, after the callbacks are set. The token is never sent to an
    // address that would carry it in the clear: such an endpoint is reported as closed.
    void connect();
    void requestConnect(const QString &deviceId, const QString &code);
    void signal(const QString &sessionId, const nlohmann::json &data);
    void hangup(const QString &sessionId);
    // Closes with "going away"; later sends are dropped.
    void close();

    // Reads one text message and calls the matching callback; anything unknown is dropped.
    void handleText(const QString &text);

private:
    void send(const nlohmann::json &message);
    void reportClosed();

    QUrl m_url;
    QString m_token;
    QPointer<QWebSocket> m_socket;
};
