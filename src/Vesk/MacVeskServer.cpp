#include "Vesk/MacVeskServer.h"

#include "Platform/ScreenCastPortal.h"
#include "SSH/SSHKeyManager.h"
#include "Vesk/VeskAdvertiser.h"
#include "Vesk/VeskInjector.h"
#include "Vesk/VeskInputRoad.h"
#include "Vesk/VeskScreenStream.h"

#include "Services/AppSupportPaths.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QHostInfo>
#include <QSettings>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <nlohmann/json.hpp>

namespace {

constexpr qint64 readChunk = 65536;

// What the file of a secret whose first protocol version has ended holds: a digest of its link
// key, so that a new pairing's secret starts without the mark.
QByteArray sessionMark(const QByteArray &key)
{
    return QCryptographicHash::hash(key + QByteArrayLiteral("quorvane-vesk-2 sessions only"),
                                    QCryptographicHash::Sha256)
        .toHex();
}

QString captureFailure(const QString &description)
{
    return QStringLiteral("Bildschirmaufnahme fehlgeschlagen: ") + description + QLatin1Char('.');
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
    m_replay.onReady = [this] { replayReady(); };
}

void MacVeskServer::replayReady()
{
    // What waited for the replay memory, in the order it came.
    QList<QPointer<QTcpSocket>> waiting;
    for (const auto &peer : m_pending)
        if (!peer->held.isEmpty())
            waiting.append(peer->socket);
    for (const QPointer<QTcpSocket> &socket : std::as_const(waiting))
        if (Peer *peer = socket ? pendingPeer(socket) : nullptr)
            considerPending(peer, std::exchange(peer->held, {}));
    if (m_client && !m_client->held.isEmpty()) {
        QTcpSocket *socket = m_client->socket;
        const QList<QByteArray> held = std::exchange(m_client->held, {});
        for (const QByteArray &body : held)
            if (m_client && m_client->socket == socket)
                handle(body);
    }
}

MacVeskServer::~MacVeskServer()
{
    stop();
    // At the end of the run the retired streams get a moment to close their X connections.
    for (const QPointer<VeskScreenStream> &stream : std::as_const(m_retiring))
        if (stream)
            stream->finish(2000);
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

bool MacVeskServer::clientSpeaksSession() const
{
    return m_client && m_client->session && m_client->session->established();
}

void MacVeskServer::start()
{
    if (m_running || m_starting)
        return;
    m_starting = true;
    startWithStoredSecret(++m_startAttempt);
}

QCoro::Task<> MacVeskServer::startWithStoredSecret(quint64 attempt)
{
    QPointer self(this);
    std::optional<QByteArray> secret;
    std::optional<QString> failure;
    try {
        secret = co_await SSHKeyManager::loadSecret(QString::fromLatin1(SSHKeyManager::veskSecretAccount));
    } catch (const QuorvaneError &error) {
        failure = error.description();
    }
    if (!self || attempt != m_startAttempt)
        co_return;
    m_starting = false;
    if (failure)
        setLastError(*failure);
    else if (!secret)
        setLastError(QString::fromUtf8(secretMissingText));
    else
        listen(*secret);
}

void MacVeskServer::listen(const QByteArray &secret)
{
    m_secret = secret;
    const QByteArray previousKey = std::exchange(m_key, VeskCrypto::key(m_secret));
    if (m_options.replayFile.isEmpty())
        AppSupportPaths::ensureAppSupportDirectoryExists();
    const QString replayFile = m_options.replayFile.isEmpty() ? AppSupportPaths::file(QStringLiteral("vesk-replay"))
                                                              : m_options.replayFile;
    const QString markPath = replayFile + QStringLiteral(".sessions");
    if (!m_sessionsOnlyFile || m_sessionsOnlyFile->path() != markPath)
        m_sessionsOnlyFile.emplace(markPath);
    {
        QFile file(markPath);
        // A mark that still waits for the disk to take it counts as much as one on the disk.
        m_sessionsOnly = (m_sessionsOnly && m_key == previousKey) ||
                         (file.open(QIODevice::ReadOnly) && file.read(256).trimmed() == sessionMark(m_key));
    }
    // Loaded on a thread of its own, and only while the first version still counts.
    if (!m_sessionsOnly && m_replayKey != replayFile + QString::fromLatin1(m_key.toHex())) {
        m_replay.load(replayFile, m_key);
        m_replayKey = replayFile + QString::fromLatin1(m_key.toHex());
    }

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

void MacVeskServer::reloadSecret()
{
    if (!m_running && !m_starting)
        return;
    stop();
    start();
}

void MacVeskServer::stop()
{
    ++m_startAttempt;
    m_starting = false;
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
    while (!m_pending.empty())
        removePending(m_pending.front().get());
    m_buckets.clear();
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

namespace {

// The network an address belongs to: its /24 for IPv4 (also written as IPv6), its /64 for IPv6.
QString networkOf(const QHostAddress &address)
{
    bool v4 = false;
    const quint32 ipv4 = address.toIPv4Address(&v4);
    if (v4)
        return QStringLiteral("4:") + QString::number(ipv4 >> 8, 16);
    const Q_IPV6ADDR ipv6 = address.toIPv6Address();
    return QStringLiteral("6:") + QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(ipv6.c), 8).toHex());
}

QString addressOf(const QHostAddress &address)
{
    bool v4 = false;
    const quint32 ipv4 = address.toIPv4Address(&v4);
    return v4 ? QHostAddress(ipv4).toString() : address.toString();
}

} // namespace

bool MacVeskServer::take(QHash<QString, Bucket> &buckets, const QString &key, Rate rate, qint64 now)
{
    // Forget quiet ones; a flood of distinct ones cannot grow the table without bound.
    if (buckets.size() > 1024) {
        for (auto it = buckets.begin(); it != buckets.end();)
            it = now - it->at > 10'000 ? buckets.erase(it) : std::next(it);
        if (buckets.size() > 1024)
            buckets.clear();
    }
    auto it = buckets.find(key);
    if (it == buckets.end())
        it = buckets.insert(key, Bucket{rate.burst, now});
    it->tokens = std::min(rate.burst, it->tokens + double(now - it->at) / 1000.0 * rate.perSecond);
    it->at = now;
    if (it->tokens < 1)
        return false;
    it->tokens -= 1;
    return true;
}

bool MacVeskServer::admit(const QTcpSocket *socket)
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const QString address = addressOf(socket->peerAddress());
    if (!take(m_buckets, address, addressRate, now))
        return false;
    // An address from which the key was proven in this run (the phone, back again) is held only to
    // its own rate.
    if (m_provenAddresses.contains(address))
        return true;
    return take(m_networkBuckets, networkOf(socket->peerAddress()), networkRate, now);
}

void MacVeskServer::accept(QTcpSocket *socket)
{
    if (!admit(socket) || !roomForNewcomer()) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    socket->setParent(this);
    watch(socket);
    addPending(socket);
}

bool MacVeskServer::roomForNewcomer()
{
    if (int(m_pending.size()) < maxPending)
        return true;
    // The newcomer that waited longest makes room, unless it came from an address that proved the
    // key before. Nothing tells a phone that has yet to answer its hello from a stranger, so none is
    // refused for the others: each waits its turn of maxPending newcomers.
    for (const auto &peer : m_pending) {
        if (peer->viaRelay || !m_provenAddresses.contains(addressOf(peer->socket->peerAddress()))) {
            removePending(peer.get());
            return true;
        }
    }
    return false;
}

void MacVeskServer::addPending(QTcpSocket *socket, bool viaRelay)
{
    auto peer = std::make_unique<Peer>();
    peer->socket = socket;
    peer->session = std::make_unique<VeskSession>(m_secret);
    peer->since = QDateTime::currentMSecsSinceEpoch();
    peer->viaRelay = viaRelay;
    Peer *raw = peer.get();
    m_pending.push_back(std::move(peer));
    QTimer::singleShot(pendingTimeoutMs, socket, [this, socket] {
        if (Peer *peer = pendingPeer(socket))
            removePending(peer);
    });
    // Sealed under the link key: only a phone that has the secret learns the random value.
    sendTo(*raw, VeskPacketType::hello, helloPayload(*raw));
}

MacVeskServer::Peer *MacVeskServer::pendingPeer(const QTcpSocket *socket) const
{
    for (const auto &peer : m_pending)
        if (peer->socket == socket)
            return peer.get();
    return nullptr;
}

void MacVeskServer::removePending(Peer *peer)
{
    const auto it = std::find_if(m_pending.begin(), m_pending.end(), [peer](const auto &p) { return p.get() == peer; });
    if (it == m_pending.end())
        return;
    drop((*it)->socket);
    m_pending.erase(it);
}

void MacVeskServer::onReadable(QTcpSocket *socket)
{
    if (socket == m_relayStandby) {
        const QByteArray bytes = socket->read(readChunk);
        if (!bytes.isEmpty())
            relayJoined(socket, bytes);
        return;
    }
    if (Peer *peer = pendingPeer(socket)) {
        while (socket->bytesAvailable() > 0 && pendingPeer(socket) == peer) {
            readPending(peer, socket->read(readChunk));
            if (m_client && m_client->socket == socket) {
                // Promoted: what is left is the client's.
                while (m_client && m_client->socket == socket && socket->bytesAvailable() > 0)
                    dispatch(socket->read(readChunk));
                return;
            }
        }
        return;
    }
    while (m_client && m_client->socket == socket && socket->bytesAvailable() > 0)
        dispatch(socket->read(readChunk));
}

void MacVeskServer::onClosed(QTcpSocket *socket)
{
    if (m_client && socket == m_client->socket)
        disconnectClient();
    else if (Peer *peer = pendingPeer(socket))
        removePending(peer);
    else if (socket == m_relayStandby)
        scheduleRelayRetry();
}

void MacVeskServer::readPending(Peer *peer, const QByteArray &bytes)
{
    peer->received += bytes.size();
    if (peer->received > pendingByteLimit) {
        removePending(peer);
        return;
    }
    considerPending(peer, peer->assembler.append(bytes));
}

void MacVeskServer::considerPending(Peer *peer, const QList<QByteArray> &bodies)
{
    for (qsizetype i = 0; i < bodies.size(); ++i) {
        const QByteArray &body = bodies.at(i);
        const auto packet = VeskCrypto::open(body, m_key);
        if (!packet)
            continue;
        bool proved = false;
        // Version 2: the session packet must echo this connection's own random value.
        if (packet->type == VeskPacketType::session)
            proved = peer->session->establish(packet->payload);
        // Version 1: an input box that was never accepted before. Boxes of the other types may be
        // this computer's own, bounced back, and prove nothing.
        else if (packet->type == VeskPacketType::input && firstVersionAllowed()) {
            // The replay memory is still loading: the box waits for it.
            if (!m_replay.ready()) {
                if (peer->held.size() < maxHeldBodies)
                    peer->held.append(body);
                continue;
            }
            proved = VeskInput::decode(packet->payload).has_value() && m_replay.accept(body);
        }
        if (!proved)
            continue;
        QTcpSocket *socket = peer->socket;
        if (packet->type == VeskPacketType::session)
            sessionEstablished();
        promote(peer);
        if (packet->type == VeskPacketType::input)
            if (const auto input = VeskInput::decode(packet->payload))
                deliver(*input);
        for (++i; i < bodies.size() && m_client && m_client->socket == socket; ++i)
            handle(bodies.at(i));
        return;
    }
}

void MacVeskServer::promote(Peer *peer)
{
    const auto it = std::find_if(m_pending.begin(), m_pending.end(), [peer](const auto &p) { return p.get() == peer; });
    if (it == m_pending.end())
        return;
    std::unique_ptr<Peer> client = std::move(*it);
    m_pending.erase(it);
    if (client->viaRelay) {
        // The relay brings phones: a standby held back by joins that proved nothing comes now.
        m_unprovenRelayJoins = 0;
        if (m_running && m_relayRetry && !m_relayStandby) {
            m_relayRetry->stop();
            m_relayRetry->deleteLater();
            m_relayRetry = nullptr;
            startRelayStandby();
        }
    } else if (m_provenAddresses.size() < maxProvenAddresses)
        m_provenAddresses.insert(addressOf(client->socket->peerAddress()));
    // The newest proven connection wins; the one it replaces is cut off without a word.
    if (m_client)
        drop(m_client->socket);
    m_client = std::move(client);
    m_placed = false;
    m_heldInput.clear();
    m_sentConfig = false;
    m_awaitingKeyFrame = false;
    setClientConnected(true);
    sendHello();
    startCapture();
}

void MacVeskServer::dispatch(const QByteArray &bytes)
{
    if (!m_client)
        return;
    QTcpSocket *socket = m_client->socket;
    for (const QByteArray &body : m_client->assembler.append(bytes)) {
        if (!m_client || m_client->socket != socket)
            return;
        handle(body);
    }
}

void MacVeskServer::handle(const QByteArray &body)
{
    if (m_key.isEmpty() || !m_client)
        return;
    VeskSession &session = *m_client->session;
    std::optional<VeskPacket> packet;
    if (session.established()) {
        // Once the session stands, only its own boxes count, each with the next counter.
        packet = session.open(body);
        if (session.broken()) {
            disconnectClient();
            return;
        }
    } else {
        packet = VeskCrypto::open(body, m_key);
        if (packet && packet->type == VeskPacketType::session) {
            if (session.establish(packet->payload))
                sessionEstablished();
            return;
        }
        if (packet && packet->type == VeskPacketType::input && firstVersionAllowed() && !m_replay.ready()) {
            if (m_client->held.size() < maxHeldBodies)
                m_client->held.append(body);
            return;
        }
        // Only input boxes are remembered; those of other types may be this computer's own.
        if (packet && (packet->type != VeskPacketType::input || !firstVersionAllowed() || !m_replay.accept(body)))
            return;
    }
    if (!packet || packet->type != VeskPacketType::input)
        return;
    if (const auto input = VeskInput::decode(packet->payload))
        deliver(*input);
}

bool MacVeskServer::firstVersionAllowed() const
{
    // Also before the mark is on disk: no first-version connection replaces a session.
    return !m_sessionsOnly && !clientSpeaksSession();
}

void MacVeskServer::sessionEstablished()
{
    if (m_sessionsOnly)
        return;
    m_sessionsOnly = true;
    // A mark the disk refuses is kept, reported and written again once it can be (StoreFile); the
    // first version stays shut meanwhile.
    m_sessionsOnlyFile->writeLater(sessionMark(m_key) + '\n');
}

void MacVeskServer::disconnectClient()
{
    if (m_client) {
        drop(m_client->socket);
        m_client.reset();
    }
    m_heldInput.clear();
    m_placed = false;
    setClientConnected(false);
    stopCapture();
    // Key codes borrowed for typing go back to the key map with the client.
    if (m_injector)
        m_injector->giveBackKeys();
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
    // Someone joined through the relay: pending like a local newcomer, and a new standby waits.
    // Joins that prove nothing (the relay, or anyone on its plain path, answering each standby at
    // once) make the next standby wait longer each time, up to the retry period.
    m_relayStandby = nullptr;
    ++m_unprovenRelayJoins;
    if (roomForNewcomer()) {
        addPending(socket, true);
        if (Peer *peer = pendingPeer(socket)) {
            // The phone's first bytes came before anything was sent; they are frames like all later ones.
            readPending(peer, bytes);
            if (socket->bytesAvailable() > 0)
                onReadable(socket);
        }
    } else {
        QTcpSocket *refused = socket;
        drop(refused);
    }
    if (!m_running)
        return;
    if (m_unprovenRelayJoins <= 1)
        startRelayStandby();
    else
        scheduleRelayStandby(int(std::min<qint64>(m_options.relayRetryMs,
                                                  qint64(relayBackoffMs) << std::min(m_unprovenRelayJoins - 2, 16))));
}

void MacVeskServer::scheduleRelayRetry()
{
    scheduleRelayStandby(m_options.relayRetryMs);
}

void MacVeskServer::scheduleRelayStandby(int delayMs)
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
    m_relayRetry->start(delayMs);
}

void MacVeskServer::sendTo(Peer &peer, VeskPacketType type, const QByteArray &payload)
{
    if (m_key.isEmpty() || !peer.socket)
        return;
    const auto frame = peer.session && peer.session->established() ? peer.session->seal(type, payload)
                                                                   : VeskCrypto::seal(type, payload, m_key);
    if (frame)
        peer.socket->write(*frame);
}

void MacVeskServer::send(VeskPacketType type, const QByteArray &payload)
{
    if (m_client)
        sendTo(*m_client, type, payload);
}

QByteArray MacVeskServer::helloPayload(const Peer &peer) const
{
    nlohmann::json hello{{"v", 1},
                         {"name", computerName().toStdString()},
                         {"width", m_screenSize.width()},
                         {"height", m_screenSize.height()},
                         {"protocol", VeskCrypto::protocolVersion}};
    if (peer.session && !peer.session->established())
        hello["random"] = peer.session->macRandom().toBase64().toStdString();
    if (!m_pointerRefusal.isEmpty())
        hello["notice"] = m_pointerRefusal.toStdString();
    return QByteArray::fromStdString(hello.dump());
}

void MacVeskServer::sendHello()
{
    if (m_client)
        send(VeskPacketType::hello, helloPayload(*m_client));
}

void MacVeskServer::startCapture()
{
    stopCapture();
    auto *stream = new VeskScreenStream(this);
    m_stream = stream;
    // Results of a stream that was replaced or stopped meanwhile are of no interest: stopCapture()
    // retires it, which cuts its signals and lets its threads end on their own.
    connect(stream, &VeskScreenStream::started, this, [this, stream](QRect display) {
        if (stream != m_stream)
            return;
        m_screenSize = display.size();
        m_screenOrigin = display.topLeft();
        // Under Wayland the session that shares the screen may carry the phone's input too.
        std::optional<VeskInputRoad::Portal> input;
        if (const ScreenCastPortal *portal = stream->portal(); portal && portal->hasInput() && !portal->streams().isEmpty())
            input = VeskInputRoad::Portal{portal->bus(), portal->sessionHandle(), portal->streams().first().nodeId};
        m_injector = std::make_unique<VeskInjector>(VeskInputRoad::forSession(input));
        // Where the phone's pointer cannot go to the monitor it sees, the phone and the user hear why.
        m_pointerRefusal = m_injector->pointerRefusal(display);
        sendHello();
        setLastError(m_pointerRefusal);
        releaseHeldInput();
    });
    connect(stream, &VeskScreenStream::failed, this, [this, stream](const QString &description) {
        if (stream != m_stream)
            return;
        setLastError(description.isEmpty() ? QStringLiteral("Kein Display gefunden.") : captureFailure(description));
        stopCapture();
        releaseHeldInput();
    });
    connect(stream, &VeskScreenStream::refused, this, [this, stream](const QString &message) {
        if (stream != m_stream)
            return;
        setLastError(message);
        stopCapture();
        releaseHeldInput();
    });
    connect(stream, &VeskScreenStream::encoded, this, [this, stream](const VeskEncodedFrame &frame) {
        if (stream == m_stream)
            ship(frame);
    });
    stream->start();
}

void MacVeskServer::stopCapture()
{
    // Never waits: a capture thread held up by the X server (a grab of another client) must not
    // hold up the main thread with it.
    m_retiring.removeAll(nullptr);
    if (m_stream) {
        m_retiring.append(m_stream);
        m_stream->retire();
    }
    m_stream = nullptr;
}

void MacVeskServer::ship(const VeskEncodedFrame &frame)
{
    if (!m_client)
        return;
    QTcpSocket *connection = m_client->socket;
    m_encodeTimes.append(frame.encodeMs);
    // Half an hour of frames is plenty for any measurement.
    if (m_encodeTimes.size() > 36'000)
        m_encodeTimes.remove(0, m_encodeTimes.size() - 36'000);
    // A client that does not keep up gets no more picture changes until the buffer drains; then a
    // key frame starts it afresh, so the phone never decodes against a frame it did not get.
    if (!frame.keyFrame && (m_awaitingKeyFrame || connection->bytesToWrite() > maxQueuedBytes)) {
        ++m_droppedFrames;
        if (!m_awaitingKeyFrame && m_stream)
            m_stream->requestKeyFrame();
        m_awaitingKeyFrame = true;
        return;
    }
    if (m_awaitingKeyFrame && connection->bytesToWrite() > maxQueuedBytes) {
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

void MacVeskServer::deliver(const RemoteInput &input)
{
    if (m_placed) {
        inject(input);
    } else if (m_heldInput.size() < maxHeldInput) {
        m_heldInput.append(input);
    }
}

void MacVeskServer::releaseHeldInput()
{
    // Without a picture the places stay as good as they get; keys and text still count.
    m_placed = true;
    const QList<RemoteInput> held = std::exchange(m_heldInput, {});
    for (const RemoteInput &input : held)
        inject(input);
}

void MacVeskServer::inject(const RemoteInput &input)
{
    if (!m_injector)
        m_injector = std::make_unique<VeskInjector>(VeskInputRoad::forSession());
    m_injector->inject(input, QRect(m_screenOrigin, m_screenSize));
    if (input.kind == RemoteInput::Kind::text) {
        if (!m_giveBackKeys) {
            m_giveBackKeys = new QTimer(this);
            m_giveBackKeys->setSingleShot(true);
            connect(m_giveBackKeys, &QTimer::timeout, this, [this] {
                if (m_injector)
                    m_injector->giveBackKeys();
            });
        }
        m_giveBackKeys->start(giveBackKeysMs);
    }
}
