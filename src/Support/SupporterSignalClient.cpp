#include "Support/SupporterSignalClient.h"

#include "Services/HttpClient.h"
#include "Support/SignalMessage.h"

#include <QTimer>
#include <QWebSocket>

SupporterSignalClient::SupporterSignalClient(QUrl url, QString token, QObject *parent)
    : QObject(parent)
    , m_url(std::move(url))
    , m_token(std::move(token))
{
}

SupporterSignalClient::~SupporterSignalClient()
{
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
        delete m_socket;
    }
}

bool SupporterSignalClient::isOpen() const
{
    return m_socket && m_socket->state() == QAbstractSocket::ConnectedState;
}

void SupporterSignalClient::connect()
{
    if (m_socket)
        return;
    if (!HttpClient::maySendSecrets(m_url)) {
        // Reported like a refused server, one turn later, as the socket would.
        QTimer::singleShot(0, this, &SupporterSignalClient::reportClosed);
        return;
    }
    m_socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    m_socket->setMaxAllowedIncomingMessageSize(quint64(maxMessageBytes));
    m_socket->setMaxAllowedIncomingFrameSize(quint64(maxMessageBytes));
    QObject::connect(m_socket, &QWebSocket::connected, this, [this] {
        send({{"type", "auth"}, {"token", m_token.toStdString()}});
    });
    QObject::connect(m_socket, &QWebSocket::textMessageReceived, this, &SupporterSignalClient::handleText);
    QObject::connect(m_socket, &QWebSocket::disconnected, this, &SupporterSignalClient::reportClosed);
    QObject::connect(m_socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this, &SupporterSignalClient::reportClosed);
    m_socket->open(m_url);
}

void SupporterSignalClient::reportClosed()
{
    if (onClosed)
        onClosed();
}

void SupporterSignalClient::requestConnect(const QString &deviceId, const QString &code)
{
    send({{"type", "connect"}, {"deviceId", deviceId.toStdString()}, {"code", code.toStdString()}});
}

void SupporterSignalClient::signal(const QString &sessionId, const nlohmann::json &data)
{
    send({{"type", "signal"}, {"sessionId", sessionId.toStdString()}, {"data", data}});
}

void SupporterSignalClient::hangup(const QString &sessionId)
{
    send({{"type", "hangup"}, {"sessionId", sessionId.toStdString()}});
}

void SupporterSignalClient::close()
{
    QWebSocket *socket = m_socket;
    m_socket = nullptr;
    if (!socket)
        return;
    socket->disconnect(this);
    // The socket outlives this client until its closing handshake is done, so that a "hangup"
    // written just before still leaves; a peer that never answers the close costs two seconds.
    socket->setParent(nullptr);
    QObject::connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
    QTimer::singleShot(2000, socket, &QObject::deleteLater);
    socket->close(QWebSocketProtocol::CloseCodeGoingAway);
}

void SupporterSignalClient::send(const nlohmann::json &message)
{
    if (!isOpen())
        return;
    const std::string text = message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    m_socket->sendTextMessage(QString::fromStdString(text));
}

void SupporterSignalClient::handleText(const QString &text)
{
    const std::optional<SignalMessage> message = SignalMessage::parse(text.toUtf8());
    if (!message)
        return;
    using Type = SignalMessage::Type;
    switch (message->type) {
    case Type::authed:
        if (onAuthed)
            onAuthed();
        break;
    case Type::authError:
        if (onAuthError)
            onAuthError();
        break;
    case Type::connectPending:
        if (onConnectPending)
            onConnectPending();
        break;
    case Type::connectError:
        if (onConnectError)
            onConnectError(message->reason);
        break;
    case Type::sessionStart:
        if (onSessionStart)
            onSessionStart(message->sessionId, message->iceServers);
        break;
    case Type::signal:
        if (onSignal)
            onSignal(message->data);
        break;
    case Type::sessionEnd:
        if (onSessionEnd)
            onSessionEnd(message->reason);
        break;
    }
}
