/*
 * Accepts WebSocket connections on the loopback interface, parses each text and keeps it in
 * m_received before passing it to onMessage, so a handler can already look it up. The sending
 * calls go to the newest connection only. start() has to come before url(), because the port is
 * known only once the server listens.
 */
#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QWebSocket>
#include <QWebSocketServer>

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>

// A loopback signalling service of the tests' own: it records every text the supporter sends,
// answers through the handler the test installs, and sends whatever the test asks for.
class SignallingServer : public QObject {
public:
    SignallingServer()
        : m_server(std::make_unique<QWebSocketServer>(QStringLiteral("test"), QWebSocketServer::NonSecureMode))
    {
        QObject::connect(m_server.get(), &QWebSocketServer::newConnection, this, [this] {
            // One newConnection signal may stand for several waiting sockets, so the queue is
            // emptied.
            while (QWebSocket *socket = m_server->nextPendingConnection()) {
                socket->setParent(this);
                // A later connection takes over as target for sending, while earlier sockets are
                // still recorded and counted.
                m_client = socket;
                ++m_connections;
                QObject::connect(socket, &QWebSocket::textMessageReceived, this, [this](const QString &text) {
                    // With false as third argument a broken text throws nothing but yields a
                    // discarded value. It is recorded all the same, and receivedOfType() passes
                    // over it.
                    const nlohmann::json message = nlohmann::json::parse(text.toStdString(), nullptr, false);
                    m_received.append(message);
                    if (onMessage)
                        onMessage(message);
                });
                QObject::connect(socket, &QWebSocket::disconnected, this, [this] { ++m_disconnects; });
            }
        });
    }

    // No port is named, so the system picks a free one and parallel runs do not collide.
    bool start() { return m_server->listen(QHostAddress::LocalHost); }
    QUrl url() const { return QUrl(QStringLiteral("ws://127.0.0.1:%1/quorvane-support/ws").arg(m_server->serverPort())); }

    // Called for each message the supporter sends, after it is recorded.
    std::function<void(const nlohmann::json &)> onMessage;

    void send(const nlohmann::json &message) { sendText(QString::fromStdString(message.dump())); }
    void sendText(const QString &text)
    {
        if (m_client)
            m_client->sendTextMessage(text);
    }
    void sendBinary(const QByteArray &bytes)
    {
        if (m_client)
            m_client->sendBinaryMessage(bytes);
    }
    void closeClient()
    {
        if (m_client)
            m_client->close();
    }

    const QList<nlohmann::json> &received() const { return m_received; }
    void clearReceived() { m_received.clear(); }
    QList<nlohmann::json> receivedOfType(const std::string &type) const
    {
        QList<nlohmann::json> found;
        for (const nlohmann::json &message : m_received) {
            // is_object() has to come first, since value() throws on anything else.
            if (message.is_object() && message.value("type", "") == type)
                found.append(message);
        }
        return found;
    }
    int connections() const { return m_connections; }
    int disconnects() const { return m_disconnects; }

private:
    std::unique_ptr<QWebSocketServer> m_server;
    // Becomes null by itself when the socket is deleted, which turns the sending calls into
    // no-ops.
    QPointer<QWebSocket> m_client;
    QList<nlohmann::json> m_received;
    int m_connections = 0;
    int m_disconnects = 0;
};
