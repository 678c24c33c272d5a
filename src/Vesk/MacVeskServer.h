#pragma once

#include "Services/StoreFile.h"
#include "Vesk/VeskProtocol.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QSet>
#include <QSize>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

// moc parses headers as C++17 and cannot read the coroutine headers.
#ifndef Q_MOC_RUN
#include <QCoro/QCoroTask>
#endif

class QTcpServer;
class QTcpSocket;
class QTimer;
class VeskAdvertiser;
class VeskInjector;
class VeskScreenStream;
struct VeskEncodedFrame;

// This computer's side of the phone link: a TCP listener on the local network (announced through
// Avahi), a standby connection at the relay, at most one client at a time whose frames are opened
// and whose input is injected, and while a client is connected the screen streamed as H.264.
// A new connection is pending: it gets the hello, and becomes the client (cutting off the one
// before) only once it sent a frame that proves the key: a `session` packet that echoes its own
// random value, or an input box of the first protocol version never accepted before. Until then
// the current phone keeps its stream and nothing is captured for the newcomer. Once a session of
// the second version was established with the secret, the first version is refused for it, across
// runs: its input neither proves a newcomer nor acts, and it never replaces a client.
// Everything runs on the main thread; capture and encoding hand their results to it.
class MacVeskServer : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool running READ running NOTIFY runningChanged)
    Q_PROPERTY(bool clientConnected READ clientConnected NOTIFY clientConnectedChanged)
    Q_PROPERTY(QString lastError READ lastError NOTIFY lastErrorChanged)

public:
    struct Options {
        quint16 port = 8765;
        int relayRetryMs = 20'000;
        bool advertise = true;
        // Where the accepted input boxes of the first protocol version are remembered across
        // runs; empty: the application-support folder.
        QString replayFile;
    };
    // A pending connection that proved nothing within this time, or sent this much, is closed.
    static constexpr int pendingTimeoutMs = 10'000;
    static constexpr qint64 pendingByteLimit = 64 * 1024;
    // Newcomers waiting to prove the key. When they are this many, the next one pushes out the one
    // that waited longest, so that none is refused at the door for what others send: each is heard
    // for at least maxPending / (newcomers a second), a quarter of a second at the network rate
    // below, while a phone answers its hello within a round trip.
    static constexpr int maxPending = 256;
    // New connections: a burst of this many, then this many a second, from one address and from
    // one network (/24, /64). The network's rate is what all the addresses of a /24 may open at
    // their own rate together: it never holds back a phone for its neighbours, and only bounds the
    // countless addresses of an IPv6 /64.
    struct Rate {
        double burst;
        double perSecond;
    };
    static constexpr Rate addressRate{8, 4};
    static constexpr Rate networkRate{256 * addressRate.burst, 256 * addressRate.perSecond};
    // Addresses that proved the key in this run: they skip the network rate, and their newcomers
    // are never pushed out by others.
    static constexpr int maxProvenAddresses = 64;
    // The first wait after a relay join that proved nothing; doubled at each further one.
    static constexpr int relayBackoffMs = 500;
    // Characters typed on borrowed key codes: the codes go back to the key map after this pause.
    static constexpr int giveBackKeysMs = 3000;
    // Above this much waiting in the send buffer, frames that are not key frames are dropped.
    static constexpr qint64 maxQueuedBytes = 2 * 1024 * 1024;
    // Input held while the client's capture starts; beyond this much it is dropped.
    static constexpr int maxHeldInput = 256;
    // First-version boxes a connection may have waiting for the replay memory to load.
    static constexpr int maxHeldBodies = 256;
    static constexpr auto secretMissingText =
        "Erst ein iPhone koppeln (Einstellungen → Konto) — dabei entsteht das MacVesk-Geheimnis.";

    explicit MacVeskServer(QObject *parent = nullptr);
    MacVeskServer(Options options, QObject *parent = nullptr);
    ~MacVeskServer() override;

    // Reads the phone-link secret from the keyring (off the main thread), then listens; without a
    // secret, or when the keyring does not give it, it stays stopped and says why in `lastError`.
    void start();
    void stop();
    // The secret was drawn anew (a pairing) or deleted (unpairing): a running server starts again
    // under the stored one, which cuts off every connection of the old secret; without one it
    // stays stopped with the pairing text.
    void reloadSecret();

    // A start waits for the keyring to give the secret.
    bool starting() const { return m_starting; }
    bool running() const { return m_running; }
    bool clientConnected() const { return m_clientConnected; }
    // Empty when there is no error.
    QString lastError() const { return m_lastError; }

    // For tests and the benchmark: the listening port, whether a capture runs, frames dropped
    // because the client did not keep up, and the duration of each frame's encoding.
    quint16 listeningPort() const;
    bool capturing() const;
    QSize screenSize() const { return m_screenSize; }
    int droppedFrames() const { return m_droppedFrames; }
    int pendingConnections() const { return int(m_pending.size()); }
    bool clientSpeaksSession() const;
    const QList<double> &encodeTimes() const { return m_encodeTimes; }

    // The name sent in the hello and announced on the network.
    static QString computerName();

signals:
    void runningChanged();
    void clientConnectedChanged();
    void lastErrorChanged();

private:
    struct Peer {
        QTcpSocket *socket = nullptr;
        VeskFrameAssembler assembler;
        std::unique_ptr<VeskSession> session;
        qint64 received = 0;
        // Input boxes of the first version that came while the replay memory was loading.
        QList<QByteArray> held;
        qint64 since = 0;
        bool viaRelay = false;
    };
    struct Bucket {
        double tokens = 0;
        qint64 at = 0;
    };

    void setRunning(bool value);
    void setClientConnected(bool value);
    void setLastError(const QString &text);

    static bool take(QHash<QString, Bucket> &buckets, const QString &key, Rate rate, qint64 now);
    bool admit(const QTcpSocket *socket);
    bool roomForNewcomer();
    void accept(QTcpSocket *socket);
    void addPending(QTcpSocket *socket, bool viaRelay = false);
    void watch(QTcpSocket *socket);
    void onReadable(QTcpSocket *socket);
    void onClosed(QTcpSocket *socket);
    void readPending(Peer *peer, const QByteArray &bytes);
    void considerPending(Peer *peer, const QList<QByteArray> &bodies);
    void replayReady();
    void dispatch(const QByteArray &bytes);
    void handle(const QByteArray &body);
    void promote(Peer *peer);
    void removePending(Peer *peer);
    Peer *pendingPeer(const QTcpSocket *socket) const;
    void disconnectClient();
    void drop(QTcpSocket *&socket);
    void sendTo(Peer &peer, VeskPacketType type, const QByteArray &payload);
    QByteArray helloPayload(const Peer &peer) const;

    // Whether the first protocol version still counts for this secret, and its end once a session
    // stood (kept beside the replay memory).
    bool firstVersionAllowed() const;
    void sessionEstablished();

#ifndef Q_MOC_RUN
    QCoro::Task<> startWithStoredSecret(quint64 attempt);
#endif
    void listen(const QByteArray &secret);
    void startRelayStandby();
    void relayJoined(QTcpSocket *socket, const QByteArray &bytes);
    void scheduleRelayRetry();
    void scheduleRelayStandby(int delayMs);

    void send(VeskPacketType type, const QByteArray &payload);
    void sendHello();
    void startCapture();
    void stopCapture();
    void ship(const VeskEncodedFrame &frame);
    // Input of the client: held until its capture started (or could not), so that its places
    // refer to the monitor the phone sees.
    void deliver(const RemoteInput &input);
    void releaseHeldInput();
    void inject(const RemoteInput &input);

    Options m_options;
    // Counts starts and stops: a secret that comes back from the keyring after a stop (or a later
    // start) is of no use any more.
    quint64 m_startAttempt = 0;
    bool m_starting = false;
    bool m_running = false;
    bool m_clientConnected = false;
    QString m_lastError;
    QTcpServer *m_listener = nullptr;
    std::unique_ptr<Peer> m_client;
    std::vector<std::unique_ptr<Peer>> m_pending;
    QHash<QString, Bucket> m_buckets;
    QHash<QString, Bucket> m_networkBuckets;
    QSet<QString> m_provenAddresses;
    int m_unprovenRelayJoins = 0;
    QTcpSocket *m_relayStandby = nullptr;
    QTimer *m_relayRetry = nullptr;
    QByteArray m_secret;
    QByteArray m_key;
    VeskReplayGuard m_replay;
    QString m_replayKey;
    std::optional<StoreFile> m_sessionsOnlyFile;
    bool m_sessionsOnly = false;
    QPointer<VeskScreenStream> m_stream;
    QList<QPointer<VeskScreenStream>> m_retiring;
    QSize m_screenSize{1, 1};
    QPoint m_screenOrigin;
    // Why the phone's pointer stays off on the captured monitor; empty where it works. Sent in the
    // hello as "notice".
    QString m_pointerRefusal;
    QTimer *m_giveBackKeys = nullptr;
    bool m_placed = false;
    QList<RemoteInput> m_heldInput;
    bool m_sentConfig = false;
    bool m_awaitingKeyFrame = false;
    int m_droppedFrames = 0;
    QList<double> m_encodeTimes;
    std::unique_ptr<VeskAdvertiser> m_advertiser;
    std::unique_ptr<VeskInjector> m_injector;
};
