#pragma once

#include "Vesk/VeskProtocol.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>

#include <memory>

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
    };
    // Above this much waiting in the send buffer, frames that are not key frames are dropped.
    static constexpr qint64 maxQueuedBytes = 2 * 1024 * 1024;
    static constexpr auto secretMissingText =
        "Erst ein iPhone koppeln (Einstellungen → Konto) — dabei entsteht das MacVesk-Geheimnis.";

    explicit MacVeskServer(QObject *parent = nullptr);
    MacVeskServer(Options options, QObject *parent = nullptr);
    ~MacVeskServer() override;

    void start();
    void stop();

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
    const QList<double> &encodeTimes() const { return m_encodeTimes; }

    // The name sent in the hello and announced on the network.
    static QString computerName();

signals:
    void runningChanged();
    void clientConnectedChanged();
    void lastErrorChanged();

private:
    void setRunning(bool value);
    void setClientConnected(bool value);
    void setLastError(const QString &text);

    void accept(QTcpSocket *socket);
    void watch(QTcpSocket *socket);
    void onReadable(QTcpSocket *socket);
    void onClosed(QTcpSocket *socket);
    void dispatch(const QByteArray &bytes);
    void makeClient(QTcpSocket *socket);
    void disconnectClient();
    void drop(QTcpSocket *&socket);

    void startRelayStandby();
    void relayJoined(QTcpSocket *socket, const QByteArray &bytes);
    void scheduleRelayRetry();

    void send(VeskPacketType type, const QByteArray &payload);
    void sendHello();
    void startCapture();
    void stopCapture();
    void ship(const VeskEncodedFrame &frame);
    void inject(const VeskInput &input);

    Options m_options;
    bool m_running = false;
    bool m_clientConnected = false;
    QString m_lastError;
    QTcpServer *m_listener = nullptr;
    QTcpSocket *m_connection = nullptr;
    QTcpSocket *m_relayStandby = nullptr;
    QTimer *m_relayRetry = nullptr;
    QByteArray m_secret;
    QByteArray m_key;
    VeskFrameAssembler m_assembler;
    VeskReplayGuard m_replay;
    QPointer<VeskScreenStream> m_stream;
    QSize m_screenSize{1, 1};
    bool m_sentConfig = false;
    bool m_awaitingKeyFrame = false;
    int m_droppedFrames = 0;
    QList<double> m_encodeTimes;
    std::unique_ptr<VeskAdvertiser> m_advertiser;
    std::unique_ptr<VeskInjector> m_injector;
};
