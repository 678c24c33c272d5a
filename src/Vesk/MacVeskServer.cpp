#include "Vesk/MacVeskServer.h"

#include "SSH/SSHKeyManager.h"
#include "Vesk/VeskAdvertiser.h"
#include "Vesk/VeskInjector.h"
#include "Vesk/VeskScreenStream.h"

#include <QHostInfo>
#include <QSettings>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <nlohmann/json.hpp>

namespace {

constexpr qint64 readChunk = 65536;

QString captureFailure(const QString &description)
{
    return QStringLiteral("Bildschirmaufnahme fehlgeschlagen: ") + description
        + QStringLiteral(" — nur in einer X11-Sitzung mit erreichbarem Bildschirm möglich.");
}

} // namespace

MacVeskServer::MacVeskServer(QObject *parent)
    : MacVeskServer(Options{}, parent)
{
}

MacVeskServer::MacVeskServer(Options options, QObject *parent)
    : QObject(parent)
    , m_options(options)
{
}

MacVeskServer::~MacVeskServer()
{
    stop();
}

QString MacVeskServer::computerName()
{
    const QString name = QHostInfo::localHostName();
    return name.isEmpty() ? QStringLiteral("Mac") : name;
}

quint16 MacVeskServer::listeningPort() const
{
    return m_listener ? m_listener->serverPort() : 0;
}

bool MacVeskServer::capturing() const
{
    return m_stream != nullptr;
}

void MacVeskServer::setRunning(bool value)
{
    if (m_running != value) {
        m_running = value;
        emit runningChanged();
    }
}

void MacVeskServer::setClientConnected(bool value)
{
    if (m_clientConnected != value) {
        m_clientConnected = value;
        emit clientConnectedChanged();
    }
}

void MacVeskServer::setLastError(const QString &text)
{
    if (m_lastError != text) {
        m_lastError = text;
        emit lastErrorChanged();
    }
}

void MacVeskServer::start()
{
    if (m_running)
        return;
    const auto secret = SSHKeyManager::loadSecret(QString::fromLatin1(SSHKeyManager::veskSecretAccount));
    if (!secret) {
        setLastError(QString::fromUtf8(secretMissingText));
        return;
    }
    m_secret = *secret;
    const QByteArray key = VeskCrypto::key(m_secret);
    if (key != m_key)
        m_replay.clear();
    m_key = key;

    auto *listener = new QTcpServer(this);
    // Qt sets SO_REUSEADDR on listening sockets, so a restart right after stop() finds the port.
    if (!listener->listen(QHostAddress::Any, m_options.port)) {
        setLastError(QStringLiteral("Listener fehlgeschlagen: ") + listener->errorString());
        delete listener;
        return;
    }
    connect(listener, &QTcpServer::newConnection, this, [this, listener] {
        while (QTcpSocket *socket = listener->nextPendingConnection())
            accept(socket);
    });
    m_listener = listener;
    if (m_options.advertise)
        m_advertiser = std::make_unique<VeskAdvertiser>(computerName(), m_listener->serverPort());
    setRunning(true);
    setLastError({});
    startRelayStandby();
}

void MacVeskServer::stop()
{
    if (m_listener) {
        m_listener->close();
        m_listener->deleteLater();
        m_listener = nullptr;
    }
    m_advertiser.reset();
    drop(m_relayStandby);
    if (m_relayRetry) {
        m_relayRetry->stop();
        m_relayRetry->deleteLater();
        m_relayRetry = nullptr;
    }
    disconnectClient();
    setRunning(false);
}

void MacVeskServer::drop(QTcpSocket *&socket)
{
    if (!socket)
        return;
    QTcpSocket *gone = socket;
    socket = nullptr;
    gone->disconnect(this);
    gone->abort();
    gone->deleteLater();
}

void MacVeskServer::watch(QTcpSocket *socket)
{
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadable(socket); });
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] { onClosed(socket); });
    connect(socket, &QTcpSocket::errorOccurred, this, [this, socket] { onClosed(socket); });
}

void MacVeskServer::makeClient(QTcpSocket *socket)
{
    // The newest connection wins; the one it replaces is cut off without a word.
    drop(m_connection);
    m_connection = socket;
    m_assembler.clear();
    m_sentConfig = false;
    m_awaitingKeyFrame = false;
}

void MacVeskServer::accept(QTcpSocket *socket)
{
    socket->setParent(this);
    makeClient(socket);
    watch(socket);
    setClientConnected(true);
    sendHello();
    startCapture();
    if (socket->bytesAvailable() > 0)
        onReadable(socket);
}

void MacVeskServer::onReadable(QTcpSocket *socket)
{
    if (socket == m_relayStandby) {
        const QByteArray bytes = socket->read(readChunk);
        if (!bytes.isEmpty())
            relayJoined(socket, bytes);
        return;
    }
    if (socket != m_connection)
        return;
    while (socket == m_connection && socket->bytesAvailable() > 0)
        dispatch(socket->read(readChunk));
}

void MacVeskServer::onClosed(QTcpSocket *socket)
{
    if (socket == m_connection)
        disconnectClient();
    else if (socket == m_relayStandby)
        scheduleRelayRetry();
}

void MacVeskServer::dispatch(const QByteArray &bytes)
{
    for (const QByteArray &body : m_assembler.append(bytes)) {
        if (m_key.isEmpty())
            continue;
        const auto packet = VeskCrypto::open(body, m_key);
        // A box that opens has a nonce this key sealed once; seeing it again is a replay.
        if (!packet || !m_replay.accept(body))
            continue;
        if (packet->type != VeskPacketType::input)
            continue;
        if (const auto input = VeskInput::decode(packet->payload))
            inject(*input);
    }
}

void MacVeskServer::disconnectClient()
{
    drop(m_connection);
    setClientConnected(false);
    stopCapture();
}

void MacVeskServer::startRelayStandby()
{
    const QVariant enabled = QSettings().value(QStringLiteral("vesk.relay.enabled"));
    if (enabled.typeId() == QMetaType::Bool && !enabled.toBool())
        return;
    // QSettings' INI files keep Booleans as text.
    if (enabled.typeId() == QMetaType::QString && enabled.toString() == QLatin1String("false"))
        return;
    const QStringList pieces = VeskCrypto::relay().split(QLatin1Char(':'), Qt::SkipEmptyParts);
    if (pieces.size() != 2)
        return;
    bool ok = false;
    const uint port = pieces[1].toUInt(&ok, 10);
    if (!ok || port > 0xffff)
        return;

    auto *socket = new QTcpSocket(this);
    m_relayStandby = socket;
    const QByteArray handshake = QByteArray::fromStdString(
                                     nlohmann::ordered_json{{"role", "mac"},
                                                            {"channel", VeskCrypto::channelID(m_secret).toStdString()}}
                                         .dump())
        + '\n';
    connect(socket, &QTcpSocket::connected, this, [socket, handshake] { socket->write(handshake); });
    watch(socket);
    socket->connectToHost(pieces[0], quint16(port));
}

void MacVeskServer::relayJoined(QTcpSocket *socket, const QByteArray &bytes)
{
    makeClient(socket);
    m_relayStandby = nullptr;
    setClientConnected(true);
    // The phone's first bytes came before anything was sent; they are frames like all later ones.
    dispatch(bytes);
    sendHello();
    startCapture();
    if (socket == m_connection && socket->bytesAvailable() > 0)
        onReadable(socket);
    if (m_running)
        startRelayStandby();
}

void MacVeskServer::scheduleRelayRetry()
{
    drop(m_relayStandby);
    if (m_relayRetry) {
        m_relayRetry->stop();
        m_relayRetry->deleteLater();
    }
    m_relayRetry = new QTimer(this);
    m_relayRetry->setSingleShot(true);
    connect(m_relayRetry, &QTimer::timeout, this, [this] {
        if (m_relayRetry) {
            m_relayRetry->deleteLater();
            m_relayRetry = nullptr;
        }
        if (m_running)
            startRelayStandby();
    });
    m_relayRetry->start(m_options.relayRetryMs);
}

void MacVeskServer::send(VeskPacketType type, const QByteArray &payload)
{
    if (m_key.isEmpty() || !m_connection)
        return;
    if (const auto frame = VeskCrypto::seal(type, payload, m_key))
        m_connection->write(*frame);
}

void MacVeskServer::sendHello()
{
    nlohmann::json hello{{"v", 1},
                         {"name", computerName().toStdString()},
                         {"width", m_screenSize.width()},
                         {"height", m_screenSize.height()}};
    send(VeskPacketType::hello, QByteArray::fromStdString(hello.dump()));
}

void MacVeskServer::startCapture()
{
    stopCapture();
    auto *stream = new VeskScreenStream(this);
    m_stream = stream;
    // Results of a stream that was replaced or stopped meanwhile are of no interest: stopCapture()
    // destroys it, which ends its threads and drops its queued signals.
    connect(stream, &VeskScreenStream::started, this, [this, stream](QSize display) {
        if (stream != m_stream)
            return;
        m_screenSize = display;
        sendHello();
        setLastError({});
    });
    connect(stream, &VeskScreenStream::failed, this, [this, stream](const QString &description) {
        if (stream != m_stream)
            return;
        setLastError(description.isEmpty() ? QStringLiteral("Kein Display gefunden.") : captureFailure(description));
        stopCapture();
    });
    connect(stream, &VeskScreenStream::encoded, this, [this, stream](const VeskEncodedFrame &frame) {
        if (stream == m_stream)
            ship(frame);
    });
    stream->start();
}

void MacVeskServer::stopCapture()
{
    delete m_stream.data();
    m_stream = nullptr;
}

void MacVeskServer::ship(const VeskEncodedFrame &frame)
{
    if (!m_connection)
        return;
    m_encodeTimes.append(frame.encodeMs);
    // Half an hour of frames is plenty for any measurement.
    if (m_encodeTimes.size() > 36'000)
        m_encodeTimes.remove(0, m_encodeTimes.size() - 36'000);
    // A client that does not keep up gets no more picture changes until the buffer drains; then a
    // key frame starts it afresh, so the phone never decodes against a frame it did not get.
    if (!frame.keyFrame && (m_awaitingKeyFrame || m_connection->bytesToWrite() > maxQueuedBytes)) {
        ++m_droppedFrames;
        if (!m_awaitingKeyFrame && m_stream)
            m_stream->requestKeyFrame();
        m_awaitingKeyFrame = true;
        return;
    }
    if (m_awaitingKeyFrame && m_connection->bytesToWrite() > maxQueuedBytes) {
        ++m_droppedFrames;
        if (m_stream)
            m_stream->requestKeyFrame();
        return;
    }
    m_awaitingKeyFrame = false;
    if ((frame.keyFrame || !m_sentConfig) && !frame.config.isEmpty()) {
        send(VeskPacketType::videoConfig, frame.config);
        m_sentConfig = true;
    }
    QByteArray payload;
    payload.reserve(frame.nalUnits.size() + 1);
    payload.append(char(frame.keyFrame ? 1 : 0));
    payload.append(frame.nalUnits);
    send(VeskPacketType::videoFrame, payload);
}

void MacVeskServer::inject(const VeskInput &input)
{
    if (!m_injector)
        m_injector = std::make_unique<VeskInjector>();
    m_injector->inject(input, m_screenSize);
}
