#include "Vesk/MacVeskServer.h"
#include "SSH/SSHKeyManager.h"
#include "Services/SaveFailures.h"
#include "Services/StoreFile.h"
#include "Vesk/PhonePairing.h"
#include "Vesk/VeskProtocol.h"

#include "fixtures/KeyringItems.h"
#include "fixtures/PortalStub.h"
#include "fixtures/SessionBus.h"
#include "fixtures/SmallDisk.h"
#include "fixtures/Spin.h"
#include "fixtures/StartPeer.h"
#include "fixtures/XvfbDisplay.h"

#include "PhoneCrypto.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPoint>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QtEndian>
#include <cstdio>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <openssl/rand.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace {

// Starts the server and waits while it reads its secret from the keyring.
void startAndSettle(MacVeskServer &server)
{
    server.start();
    EXPECT_TRUE(Spin::until([&] { return !server.starting(); }));
}

const QByteArray secret(32, '\x2a');

// The bus of the Wayland desktop the tests run on, taken before a fixture puts its own in place;
// empty elsewhere.
QByteArray desktopBus()
{
    static const QByteArray address =
        qEnvironmentVariableIsSet("QV_WAYLAND_DESKTOP") ? qgetenv("DBUS_SESSION_BUS_ADDRESS") : QByteArray();
    return address;
}
[[maybe_unused]] const QByteArray desktopBusAtStart = desktopBus();

// The phone, written apart from the server's code: its own framing, AES-GCM through EVP and HKDF.
// A phone of the first protocol version seals everything under the link key; one of the second
// answers the hello's random value with a session packet and then uses the direction keys with a
// counter in front of each packet.
class TestPhone {
public:
    explicit TestPhone(QByteArray key, bool session = false, QByteArray phoneSecret = secret)
        : m_key(std::move(key))
        , m_wantsSession(session)
        , m_secret(std::move(phoneSecret))
    {}

    struct Packet {
        quint8 type;
        QByteArray payload;
    };

    void connectTo(QTcpSocket *socket, quint16 port)
    {
        attach(socket);
        socket->connectToHost(QHostAddress::LocalHost, port);
    }

    void attach(QTcpSocket *socket)
    {
        m_socket = socket;
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this] { read(); });
        read();
    }

    static QByteArray framed(const QByteArray &box)
    {
        QByteArray length4(4, '\0');
        qToBigEndian<quint32>(quint32(box.size()), length4.data());
        return length4 + box;
    }

    static QByteArray randomNonce()
    {
        QByteArray nonce(12, '\0');
        RAND_bytes(reinterpret_cast<uchar *>(nonce.data()), 12);
        return nonce;
    }

    // A frame of the first protocol version, under the link key.
    QByteArray frame(quint8 type, const QByteArray &payload, QByteArray nonce = {}) const
    {
        return framed(PhoneCrypto::seal(m_key, nonce.isEmpty() ? randomNonce() : nonce, char(type) + payload));
    }

    // A frame of the session with the given counter (the next one when 0).
    QByteArray sessionFrame(quint8 type, const QByteArray &payload, quint64 counter = 0)
    {
        if (counter == 0)
            counter = ++m_sent;
        QByteArray packet(8, '\0');
        qToBigEndian<quint64>(counter, packet.data());
        return framed(PhoneCrypto::seal(m_sendKey, randomNonce(), packet + char(type) + payload));
    }

    static QByteArray input(const char *kind, double x, double y, const char *extra = "")
    {
        return QStringLiteral(R"({"kind":"%1","x":%2,"y":%3,"dx":0,"dy":0,"command":false,"option":false,"controlKey":false,"shift":false%4})")
            .arg(QLatin1String(kind))
            .arg(x)
            .arg(y)
            .arg(QLatin1String(extra))
            .toUtf8();
    }

    void sendInput(const QByteArray &json)
    {
        m_socket->write(inSession() ? sessionFrame(0x10, json) : frame(0x10, json));
    }

    bool inSession() const { return !m_sendKey.isEmpty(); }

    QList<Packet> packets;
    // Every frame body as it came, for playing it back.
    QList<QByteArray> bodies;
    QByteArray sessionPacket;
    bool paused = false;
    bool countersGrow = true;
    int answerDelayMs = 0;

    void read()
    {
        if (paused || !m_socket || !m_socket->isOpen())
            return;
        m_buffer += m_socket->readAll();
        while (m_buffer.size() >= 4) {
            const quint32 length = qFromBigEndian<quint32>(m_buffer.constData());
            if (m_buffer.size() < qsizetype(length) + 4)
                break;
            const QByteArray box = m_buffer.mid(4, length);
            m_buffer.remove(0, qsizetype(length) + 4);
            bodies.append(box);
            if (inSession()) {
                const auto plain = PhoneCrypto::open(m_receiveKey, box);
                if (!plain || plain->size() < 9)
                    continue;
                const quint64 counter = qFromBigEndian<quint64>(plain->constData());
                countersGrow = countersGrow && counter == m_received + 1;
                m_received = counter;
                packets.append({quint8(plain->at(8)), plain->mid(9)});
                continue;
            }
            const auto plain = PhoneCrypto::open(m_key, box);
            if (!plain || plain->isEmpty())
                continue;
            packets.append({quint8(plain->at(0)), plain->mid(1)});
            if (m_wantsSession && plain->at(0) == 0x01)
                answerHello(plain->mid(1));
        }
    }

    int count(quint8 type) const
    {
        return int(std::count_if(packets.begin(), packets.end(), [type](const Packet &p) { return p.type == type; }));
    }

private:
    void answerHello(const QByteArray &json)
    {
        const auto hello = nlohmann::json::parse(json.toStdString(), nullptr, false);
        if (!hello.is_object() || hello.value("protocol", 1) < 2 || !hello.contains("random"))
            return;
        const QByteArray macRandom = QByteArray::fromBase64(QByteArray::fromStdString(hello["random"].get<std::string>()));
        QByteArray phoneRandom(32, '\0');
        RAND_bytes(reinterpret_cast<uchar *>(phoneRandom.data()), 32);
        const QByteArray salt = macRandom + phoneRandom;
        m_sendKey = PhoneCrypto::hkdf(m_secret, salt, "quorvane-vesk-2 phone-to-mac");
        m_receiveKey = PhoneCrypto::hkdf(m_secret, salt, "quorvane-vesk-2 mac-to-phone");
        sessionPacket = frame(0x12, char(2) + salt);
        if (answerDelayMs == 0) {
            m_socket->write(sessionPacket);
            return;
        }
        // A phone far away: its answer comes a round trip later.
        QTimer::singleShot(answerDelayMs, m_socket,
                           [socket = m_socket, packet = sessionPacket] { socket->write(packet); });
    }

    QByteArray m_key;
    bool m_wantsSession = false;
    QByteArray m_secret;
    QTcpSocket *m_socket = nullptr;
    QByteArray m_buffer;
    QByteArray m_sendKey;
    QByteArray m_receiveKey;
    quint64 m_sent = 0;
    quint64 m_received = 0;
};

// Decodes the stream as the phone does, after turning the packets back into Annex B.
class Decoder {
public:
    Decoder()
    {
        m_context = avcodec_alloc_context3(avcodec_find_decoder(AV_CODEC_ID_H264));
        avcodec_open2(m_context, avcodec_find_decoder(AV_CODEC_ID_H264), nullptr);
        m_frame = av_frame_alloc();
        m_packet = av_packet_alloc();
    }
    ~Decoder()
    {
        av_packet_free(&m_packet);
        av_frame_free(&m_frame);
        avcodec_free_context(&m_context);
    }

    void config(const QByteArray &payload)
    {
        const quint16 spsLength = qFromBigEndian<quint16>(payload.constData());
        const QByteArray sps = payload.mid(2, spsLength);
        const quint16 ppsLength = qFromBigEndian<quint16>(payload.constData() + 2 + spsLength);
        const QByteArray pps = payload.mid(4 + spsLength, ppsLength);
        ASSERT_EQ(payload.size(), 4 + spsLength + ppsLength);
        m_parameterSets = startCode + sps + startCode + pps;
    }

    // Returns the number of pictures out, or -1 on a decoding error.
    int frame(const QByteArray &payload)
    {
        QByteArray annexB = payload.at(0) == 1 ? m_parameterSets : QByteArray();
        for (qsizetype at = 1; at + 4 <= payload.size();) {
            const quint32 length = qFromBigEndian<quint32>(payload.constData() + at);
            annexB += startCode + payload.mid(at + 4, length);
            at += 4 + qsizetype(length);
        }
        m_packet->data = reinterpret_cast<uint8_t *>(annexB.data());
        m_packet->size = int(annexB.size());
        if (avcodec_send_packet(m_context, m_packet) < 0)
            return -1;
        int pictures = 0;
        while (avcodec_receive_frame(m_context, m_frame) == 0) {
            ++pictures;
            width = m_frame->width;
            height = m_frame->height;
        }
        return pictures;
    }

    int width = 0;
    int height = 0;

private:
    const QByteArray startCode{"\0\0\0\1", 4};
    QByteArray m_parameterSets;
    AVCodecContext *m_context = nullptr;
    AVFrame *m_frame = nullptr;
    AVPacket *m_packet = nullptr;
};

// The symbols of every key code, as the X server maps them now.
QList<KeySym> keymap()
{
    Display *display = XOpenDisplay(nullptr);
    int minCode = 0, maxCode = 0, perCode = 0;
    XDisplayKeycodes(display, &minCode, &maxCode);
    KeySym *map = XGetKeyboardMapping(display, KeyCode(minCode), maxCode - minCode + 1, &perCode);
    QList<KeySym> symbols;
    for (int code = 0; code <= maxCode - minCode; ++code)
        for (int i = 0; i < std::min(perCode, 2); ++i)
            symbols.append(map[code * perCode + i]);
    XFree(map);
    XCloseDisplay(display);
    return symbols;
}

QPoint pointer()
{
    Display *display = XOpenDisplay(nullptr);
    Window root = 0, child = 0;
    int x = 0, y = 0, wx = 0, wy = 0;
    unsigned int mask = 0;
    XQueryPointer(display, DefaultRootWindow(display), &root, &child, &x, &y, &wx, &wy, &mask);
    XCloseDisplay(display);
    return {x, y};
}

// Fills the root window with fresh noise every 30 ms, which no encoder can squeeze.
class NoisePainter {
public:
    NoisePainter()
    {
        m_display = XOpenDisplay(nullptr);
        const int screen = DefaultScreen(m_display);
        m_width = DisplayWidth(m_display, screen);
        m_height = DisplayHeight(m_display, screen);
        m_pixels.resize(qsizetype(m_width) * m_height * 4);
        m_image = XCreateImage(m_display, DefaultVisual(m_display, screen), 24, ZPixmap, 0, m_pixels.data(), m_width,
                               m_height, 32, 0);
        m_timer.setInterval(30);
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] { paint(); });
        m_timer.start();
    }
    ~NoisePainter()
    {
        stop();
        m_image->data = nullptr;
        XDestroyImage(m_image);
        XCloseDisplay(m_display);
    }
    void stop() { m_timer.stop(); }

private:
    void paint()
    {
        RAND_bytes(reinterpret_cast<uchar *>(m_pixels.data()), int(m_pixels.size()));
        XPutImage(m_display, DefaultRootWindow(m_display), DefaultGC(m_display, DefaultScreen(m_display)), m_image, 0,
                  0, 0, 0, m_width, m_height);
        XFlush(m_display);
    }

    Display *m_display = nullptr;
    XImage *m_image = nullptr;
    QByteArray m_pixels;
    int m_width = 0;
    int m_height = 0;
    QTimer m_timer;
};

class MacVeskServerTest : public testing::Test {
protected:
    void SetUp() override
    {
        QV_START_PEER_OR_SKIP(m_bus);
        QSettings().setValue(QStringLiteral("vesk.relay.enabled"), false);
    }
    void TearDown() override { QSettings().remove(QStringLiteral("vesk.relay.enabled")); }

    MacVeskServer::Options local() const { return {0, 20'000, false, m_state.filePath(QStringLiteral("vesk-replay"))}; }

    // A started server with a phone of the second version on its way in.
    struct StreamingPhone {
        explicit StreamingPhone(const MacVeskServer::Options &options)
            : server(options)
        {
            startAndSettle(server);
            phone.connectTo(&socket, server.listeningPort());
        }

        MacVeskServer server;
        QTcpSocket socket;
        TestPhone phone{VeskCrypto::key(secret), true};
    };

    // Whether the phone got this many video frames in time.
    static bool framesArrive(const TestPhone &phone, int frames)
    {
        return Spin::until([&] { return phone.count(0x03) >= frames; }, 20000);
    }

    SessionBus m_bus;
    QTemporaryDir m_state;
};

TEST_F(MacVeskServerTest, StartNeedsThePairingSecretAndStopEndsEverything)
{
    MacVeskServer server(local());
    startAndSettle(server);
    EXPECT_FALSE(server.running());
    EXPECT_EQ(server.lastError(), QString::fromUtf8(MacVeskServer::secretMissingText));
    ASSERT_TRUE(KeyringItems::storeSSH(secret, QString::fromLatin1(SSHKeyManager::veskSecretAccount)));
    startAndSettle(server);
    EXPECT_TRUE(server.running());
    EXPECT_TRUE(server.lastError().isEmpty());

    // A second server finds the port taken: it says so and stays stopped, and starting a running
    // server changes nothing.
    MacVeskServer second({server.listeningPort(), 20'000, false, QString()});
    startAndSettle(second);
    EXPECT_FALSE(second.running());
    EXPECT_TRUE(second.lastError().startsWith(QStringLiteral("Listener fehlgeschlagen: ")));
    const quint16 port = server.listeningPort();
    startAndSettle(server);
    EXPECT_EQ(server.listeningPort(), port);

    QTcpSocket socket;
    TestPhone phone(VeskCrypto::key(secret), true);
    phone.connectTo(&socket, server.listeningPort());
    ASSERT_TRUE(Spin::until([&] { return server.clientConnected(); }));
    server.stop();
    EXPECT_FALSE(server.running());
    EXPECT_FALSE(server.clientConnected());
    EXPECT_FALSE(server.capturing());
    EXPECT_TRUE(Spin::until([&] { return socket.state() == QAbstractSocket::UnconnectedState; }));
}

// A new pairing draws a new secret: the phone of the pairing before is cut off and cannot open a
// session again, the newly paired one can; after unpairing nobody can.
TEST_F(MacVeskServerTest, ANewPairingLocksOutThePhoneOfTheOneBefore)
{
    QTemporaryDir home;
    const auto secretOf = [](const MacPairingPayload &payload) { return QByteArray::fromBase64(payload.vesk->toLatin1()); };
    const MacPairingPayload first = Spin::await(PhonePairing::installKey(home.path()));
    MacVeskServer server(local());
    startAndSettle(server);
    ASSERT_TRUE(server.running());
    QTcpSocket oldSocket;
    TestPhone oldPhone(VeskCrypto::key(secretOf(first)), true, secretOf(first));
    oldPhone.connectTo(&oldSocket, server.listeningPort());
    ASSERT_TRUE(Spin::until([&] { return server.clientSpeaksSession(); }));

    const MacPairingPayload second = Spin::await(PhonePairing::installKey(home.path()));
    EXPECT_NE(second.vesk, first.vesk);
    EXPECT_NE(second.key, first.key);
    server.reloadSecret();
    ASSERT_TRUE(Spin::until([&] { return !server.starting(); }));
    EXPECT_TRUE(server.running());
    EXPECT_TRUE(Spin::until([&] { return oldSocket.state() == QAbstractSocket::UnconnectedState; }));
    EXPECT_FALSE(server.clientConnected());

    // The old phone comes back: the hello does not open under its key, and what it sends under the
    // old key proves nothing.
    QTcpSocket againSocket;
    TestPhone again(VeskCrypto::key(secretOf(first)), true, secretOf(first));
    again.connectTo(&againSocket, server.listeningPort());
    ASSERT_TRUE(Spin::until([&] { return !again.bodies.isEmpty(); }));
    const QByteArray oldMacRandom(32, 'r');
    againSocket.write(again.frame(0x12, char(2) + oldMacRandom + QByteArray(32, 'p')));
    againSocket.write(again.frame(0x10, TestPhone::input("key", 0, 0, R"(,"keyName":"none")")));
    Spin::wait(400); // for an answer or the link
    EXPECT_TRUE(again.packets.isEmpty());
    EXPECT_FALSE(server.clientConnected());

    QTcpSocket newSocket;
    TestPhone newPhone(VeskCrypto::key(secretOf(second)), true, secretOf(second));
    newPhone.connectTo(&newSocket, server.listeningPort());
    ASSERT_TRUE(Spin::until([&] { return server.clientSpeaksSession(); }));

    // Unpaired: the link stops and cannot start again.
    Spin::await(PhonePairing::unpair(home.path()));
    server.reloadSecret();
    ASSERT_TRUE(Spin::until([&] { return !server.starting(); }));
    EXPECT_FALSE(server.running());
    EXPECT_EQ(server.lastError(), QString::fromUtf8(MacVeskServer::secretMissingText));
    EXPECT_TRUE(Spin::until([&] { return newSocket.state() == QAbstractSocket::UnconnectedState; }));
}

// A large replay memory loads while the server already listens: start() does not wait for it,
// and the first-version input that comes meanwhile waits for it instead of being taken unchecked.
TEST_F(MacVeskServerTest, FirstVersionInputWaitsForTheReplayMemory)
{
    ASSERT_TRUE(KeyringItems::storeSSH(secret, QString::fromLatin1(SSHKeyManager::veskSecretAccount)));
    const QByteArray key = VeskCrypto::key(secret);
    TestPhone recorder(key);
    const QByteArray nonce = TestPhone::randomNonce();
    const QByteArray recorded = recorder.frame(0x10, TestPhone::input("key", 0, 0, R"(,"keyName":"none")"), nonce);
    {
        QFile file(m_state.filePath(QStringLiteral("vesk-replay")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        QByteArray records;
        for (int i = 0; i < 400'000; ++i) {
            const QByteArray digest = QCryptographicHash::hash(i == 1234 ? key + nonce : QByteArray::number(i),
                                                               QCryptographicHash::Sha256);
            char stamp[8];
            qToBigEndian<qint64>(now - 10, stamp);
            records.append(digest.constData(), 16).append(stamp, 8);
        }
        file.write(records);
    }
    MacVeskServer server(local());
    QElapsedTimer clock;
    clock.start();
    startAndSettle(server);
    EXPECT_LT(clock.elapsed(), 100);
    ASSERT_TRUE(server.running());
    QTcpSocket replaySocket;
    TestPhone replayer(key);
    replayer.connectTo(&replaySocket, server.listeningPort());
    QTcpSocket socket;
    TestPhone phone(key);
    phone.connectTo(&socket, server.listeningPort());
    ASSERT_TRUE(Spin::until([&] { return replayer.count(0x01) >= 1 && phone.count(0x01) >= 1; }));
    replaySocket.write(recorded);
    phone.sendInput(TestPhone::input("key", 0, 0, R"(,"keyName":"none")"));
    ASSERT_TRUE(Spin::until([&] { return server.clientConnected(); }, 20000));
    ASSERT_TRUE(Spin::until([&] { return phone.count(0x01) >= 2; }));
    Spin::wait(300); // for an answer to the replay
    EXPECT_EQ(replayer.count(0x01), 1);
    EXPECT_EQ(replaySocket.state(), QAbstractSocket::ConnectedState);
}

class MacVeskServerDiskTest : public MacVeskServerTest, public testing::WithParamInterface<SmallDisk::Fault> {};

// The mark that ends the first version for the secret, on a disk that refuses it: it is reported,
// the first version stays shut for the rest of the run (also when the server starts again before
// the mark is on the disk), and the mark is written once the disk takes it, which shuts the next
// run too.
TEST_P(MacVeskServerDiskTest, ASessionsMarkTheDiskRefusesIsKeptAndWrittenLater)
{
    ASSERT_TRUE(KeyringItems::storeSSH(secret, QString::fromLatin1(SSHKeyManager::veskSecretAccount)));
    SmallDisk disk(m_state.path());
    if (!disk.unavailableReason().isEmpty())
        GTEST_SKIP() << disk.unavailableReason().toStdString();
    const QString mark = m_state.filePath(QStringLiteral("vesk-replay.sessions"));
    // Whether a phone of the first version becomes the client with its input.
    const auto firstVersionGetsIn = [](MacVeskServer &server) {
        QTcpSocket socket;
        TestPhone phone(VeskCrypto::key(secret));
        phone.connectTo(&socket, server.listeningPort());
        EXPECT_TRUE(Spin::until([&] { return phone.count(0x01) >= 1; }));
        phone.sendInput(TestPhone::input("key", 0, 0, R"(,"keyName":"none")"));
        Spin::wait(500); // for it to become the client
        return server.clientConnected();
    };
    MacVeskServer server(local());
    startAndSettle(server);
    ASSERT_TRUE(server.running());

    ASSERT_TRUE(disk.breakWith(GetParam()));
    {
        QTcpSocket socket;
        TestPhone phone(VeskCrypto::key(secret), true);
        phone.connectTo(&socket, server.listeningPort());
        ASSERT_TRUE(Spin::until([&] { return server.clientSpeaksSession(); }));
    }
    StoreFile::waitForWrites();
    const QList<SaveFailures::Failure> failures = SaveFailures::instance()->current();
    ASSERT_EQ(failures.size(), 1);
    EXPECT_EQ(failures.constFirst().path, mark);
    EXPECT_EQ(failures.constFirst().reason(), GetParam().reason);
    EXPECT_FALSE(QFileInfo::exists(mark));

    server.stop();
    ASSERT_TRUE(disk.mend());
    startAndSettle(server);
    ASSERT_TRUE(server.running());
    EXPECT_FALSE(firstVersionGetsIn(server));

    SaveFailures::instance()->retryNow();
    StoreFile::waitForWrites();
    EXPECT_TRUE(SaveFailures::instance()->current().isEmpty());
    EXPECT_EQ(QFileInfo(mark).permissions() & 0x7077, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    server.stop();
    MacVeskServer restarted(local());
    startAndSettle(restarted);
    ASSERT_TRUE(restarted.running());
    EXPECT_FALSE(firstVersionGetsIn(restarted));
}

INSTANTIATE_TEST_SUITE_P(Disks, MacVeskServerDiskTest, testing::ValuesIn(SmallDisk::faults()), SmallDisk::faultName);

class MacVeskStreamTest : public MacVeskServerTest {
protected:
    void SetUp() override
    {
        MacVeskServerTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        QString error;
        if (!m_x.start(QStringLiteral("1512x982x24"), &error))
            GTEST_SKIP() << error.toStdString();
        ASSERT_TRUE(KeyringItems::storeSSH(secret, QString::fromLatin1(SSHKeyManager::veskSecretAccount)));
    }

    XvfbDisplay m_x;
};

TEST_F(MacVeskStreamTest, PhoneGetsHelloThenSessionThenConfigThenDecodableVideoAndDrivesThePointer)
{
    StreamingPhone link(local());
    auto &[server, socket, phone] = link;
    ASSERT_TRUE(server.running());
    ASSERT_TRUE(framesArrive(phone, 45)) << phone.packets.size();
    EXPECT_TRUE(server.clientSpeaksSession());

    // The hello under the link key announces the second version with this connection's random
    // value; then, under the session's key, the hello again, the one with the captured size, the
    // parameter sets and the video, each box's counter one above the one before.
    ASSERT_GE(phone.packets.size(), 5);
    EXPECT_EQ(phone.packets[0].type, 0x01);
    EXPECT_EQ(phone.packets[1].type, 0x01);
    EXPECT_EQ(phone.packets[2].type, 0x01);
    EXPECT_EQ(phone.packets[3].type, 0x02);
    EXPECT_EQ(phone.packets[4].type, 0x03);
    EXPECT_TRUE(phone.countersGrow);
    const auto first = nlohmann::json::parse(phone.packets[0].payload.toStdString());
    EXPECT_EQ(first["v"], 1);
    EXPECT_EQ(first["protocol"], 2);
    EXPECT_EQ(QByteArray::fromBase64(QByteArray::fromStdString(first["random"].get<std::string>())).size(), 32);
    EXPECT_EQ(first["width"], 1);
    const auto sized = nlohmann::json::parse(phone.packets[2].payload.toStdString());
    EXPECT_EQ(sized["width"], 1512);
    EXPECT_EQ(sized["height"], 982);
    EXPECT_FALSE(sized.contains("random"));

    Decoder decoder;
    int pictures = 0;
    bool configBeforeEveryKeyFrame = true;
    for (qsizetype i = 0; i < phone.packets.size(); ++i) {
        const auto &packet = phone.packets[i];
        if (packet.type == 0x02)
            decoder.config(packet.payload);
        if (packet.type != 0x03)
            continue;
        if (packet.payload.at(0) == 1 && phone.packets[i - 1].type != 0x02)
            configBeforeEveryKeyFrame = false;
        const int out = decoder.frame(packet.payload);
        ASSERT_GE(out, 0) << "frame " << i;
        pictures += out;
    }
    EXPECT_TRUE(configBeforeEveryKeyFrame);
    EXPECT_GE(pictures, 40);
    EXPECT_EQ(decoder.width, 1512);
    EXPECT_EQ(decoder.height, 982);

    // Input sealed by the phone moves the X pointer. One under the link key no longer counts, and
    // the computer's own boxes bounced back open under no key of the phone's direction.
    const QByteArray move = phone.sessionFrame(0x10, TestPhone::input("move", 0.5, 0.5));
    socket.write(move);
    ASSERT_TRUE(Spin::until([] { return pointer() == QPoint(756, 491); }));
    phone.sendInput(TestPhone::input("move", 0.1, 0.1));
    ASSERT_TRUE(Spin::until([] { return pointer() == QPoint(151, 98); }));
    socket.write(phone.frame(0x10, TestPhone::input("move", 0.3, 0.3)));
    for (const QByteArray &body : phone.bodies.mid(0, 8))
        socket.write(TestPhone::framed(body));
    Spin::wait(300); // for the pointer to move
    EXPECT_EQ(pointer(), QPoint(151, 98));
    EXPECT_TRUE(server.clientConnected());
    // Numbers that cannot be placed are dropped, and the link goes on.
    phone.sendInput(TestPhone::input("move", 1e308, 0.5));
    phone.sendInput(TestPhone::input("scroll", 0, 0).replace("\"dy\":0", "\"dy\":1e300"));
    phone.sendInput(TestPhone::input("move", 0.2, 0.2));
    ASSERT_TRUE(Spin::until([] { return pointer() == QPoint(302, 196); }));

    // A recorded frame played back into the stream has a counter other than the next: over TCP
    // that is no lost frame but a forgery, and the connection ends without acting on it.
    socket.write(move);
    ASSERT_TRUE(Spin::until([&] { return !server.clientConnected(); }));
    EXPECT_TRUE(Spin::until([&] { return socket.state() == QAbstractSocket::UnconnectedState; }));
    EXPECT_EQ(pointer(), QPoint(302, 196));
    EXPECT_FALSE(server.capturing());
}

TEST_F(MacVeskStreamTest, RecordedInputOfTheFirstVersionIsDroppedAfterARestartAndBouncedBoxesProveNothing)
{
    const QString replayFile = m_state.filePath(QStringLiteral("vesk-replay"));
    QByteArray recorded;
    {
        MacVeskServer server(local());
        startAndSettle(server);
        QTcpSocket socket;
        TestPhone phone(VeskCrypto::key(secret));
        phone.connectTo(&socket, server.listeningPort());
        ASSERT_TRUE(Spin::until([&] { return phone.count(0x01) >= 1; }));
        // A phone of the first version becomes the client with its first input, not before.
        Spin::wait(200); // for it to become the client
        EXPECT_FALSE(server.clientConnected());
        phone.sendInput(TestPhone::input("key", 0, 0, R"(,"keyName":"none")"));
        ASSERT_TRUE(Spin::until([&] { return server.clientConnected() && phone.count(0x01) >= 3; }));
        recorded = phone.frame(0x10, TestPhone::input("move", 0.25, 0.25));
        socket.write(recorded);
        ASSERT_TRUE(Spin::until([] { return pointer() == QPoint(378, 245); }));
        EXPECT_EQ(QFileInfo(replayFile).permissions() & 0x7077, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }

    MacVeskServer server(local());
    startAndSettle(server);
    QTcpSocket socket;
    TestPhone stranger(VeskCrypto::key(secret));
    stranger.connectTo(&socket, server.listeningPort());
    ASSERT_TRUE(Spin::until([&] { return stranger.count(0x01) >= 1; }));
    // The recorded move, and the computer's own hello sent back to it: neither is taken (which
    // would make the sender the client).
    socket.write(recorded);
    socket.write(TestPhone::framed(stranger.bodies.first()));
    Spin::wait(500); // for either to be taken
    EXPECT_FALSE(server.clientConnected());
    EXPECT_FALSE(server.capturing());
    EXPECT_EQ(server.pendingConnections(), 1);

    // Fresh input of the same phone still works.
    stranger.sendInput(TestPhone::input("key", 0, 0, R"(,"keyName":"none")"));
    EXPECT_TRUE(Spin::until([&] { return server.clientConnected(); }));
}

TEST_F(MacVeskStreamTest, StrangerWhilePhoneStreamsGetsNoCaptureAndCutsNobodyOff)
{
    StreamingPhone link(local());
    auto &[server, socket, phone] = link;
    ASSERT_TRUE(framesArrive(phone, 3));
    phone.sendInput(TestPhone::input("move", 0.2, 0.2));
    ASSERT_TRUE(Spin::until([] { return pointer() == QPoint(302, 196); }));
    const QByteArray recordedInput = phone.sessionFrame(0x10, TestPhone::input("move", 0.7, 0.7));

    // Whoever recorded the phone's traffic plays it back on a connection of its own: the session
    // packet echoes another connection's random value, the input is under another session's key.
    QTcpSocket strangerSocket;
    TestPhone stranger(VeskCrypto::key(secret));
    stranger.connectTo(&strangerSocket, server.listeningPort());
    ASSERT_TRUE(Spin::until([&] { return stranger.count(0x01) >= 1; }));
    strangerSocket.write(QByteArray("\0\0\0\x20", 4) + QByteArray(32, 'x'));
    strangerSocket.write(phone.sessionPacket);
    strangerSocket.write(recordedInput);
    strangerSocket.write(TestPhone::framed(stranger.bodies.first()));
    const int framesBefore = phone.count(0x03);
    Spin::wait(800); // for any of it to act; the phone's pictures go on meanwhile
    EXPECT_TRUE(server.clientConnected());
    EXPECT_EQ(socket.state(), QAbstractSocket::ConnectedState);
    EXPECT_GT(phone.count(0x03), framesBefore + 5);
    EXPECT_EQ(pointer(), QPoint(302, 196));
    EXPECT_EQ(stranger.packets.size(), 1);
    EXPECT_EQ(server.pendingConnections(), 1);

    // A second phone that has the key takes over.
    QTcpSocket secondSocket;
    TestPhone second(VeskCrypto::key(secret), true);
    second.connectTo(&secondSocket, server.listeningPort());
    ASSERT_TRUE(Spin::until([&] { return second.count(0x03) >= 1; }, 20000));
    EXPECT_TRUE(Spin::until([&] { return socket.state() == QAbstractSocket::UnconnectedState; }));
}

// Fresh input of the first version (never seen, so no replay memory can know it) neither takes
// the link from a phone in a session nor acts; after a restart the first version stays refused for
// this secret, while a first-version phone of a secret that never saw a session still gets in.
TEST_F(MacVeskStreamTest, FirstVersionInputNeverTakesTheLinkOnceASessionStood)
{
    // Held open: the X server would reset (and centre the pointer) when its last client leaves.
    Display *keep = XOpenDisplay(nullptr);
    {
        StreamingPhone link(local());
        auto &[server, socket, phone] = link;
        ASSERT_TRUE(framesArrive(phone, 3));
        phone.sendInput(TestPhone::input("move", 0.2, 0.2));
        ASSERT_TRUE(Spin::until([] { return pointer() == QPoint(302, 196); }));

        QTcpSocket oldSocket;
        TestPhone old(VeskCrypto::key(secret));
        old.connectTo(&oldSocket, server.listeningPort());
        ASSERT_TRUE(Spin::until([&] { return old.count(0x01) >= 1; }));
        old.sendInput(TestPhone::input("move", 0.6, 0.6));
        const int framesBefore = phone.count(0x03);
        Spin::wait(600); // for the old input to act; the phone's pictures go on meanwhile
        EXPECT_TRUE(server.clientSpeaksSession());
        EXPECT_EQ(socket.state(), QAbstractSocket::ConnectedState);
        EXPECT_GT(phone.count(0x03), framesBefore);
        EXPECT_EQ(pointer(), QPoint(302, 196));
        EXPECT_EQ(old.packets.size(), 1);
        EXPECT_EQ(QFileInfo(m_state.filePath(QStringLiteral("vesk-replay.sessions"))).permissions() & 0x7077,
                  QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }

    MacVeskServer server(local());
    startAndSettle(server);
    QTcpSocket oldSocket;
    TestPhone old(VeskCrypto::key(secret));
    old.connectTo(&oldSocket, server.listeningPort());
    ASSERT_TRUE(Spin::until([&] { return old.count(0x01) >= 1; }));
    old.sendInput(TestPhone::input("move", 0.6, 0.6));
    Spin::wait(500); // for the input to act
    EXPECT_FALSE(server.clientConnected());
    EXPECT_EQ(pointer(), QPoint(302, 196));
    QTcpSocket socket;
    TestPhone phone(VeskCrypto::key(secret), true);
    phone.connectTo(&socket, server.listeningPort());
    ASSERT_TRUE(Spin::until([&] { return server.clientSpeaksSession(); }));
    server.stop();

    // Another pairing's secret has seen no session yet.
    const QByteArray other(32, '\x17');
    ASSERT_TRUE(KeyringItems::storeSSH(other, QString::fromLatin1(SSHKeyManager::veskSecretAccount)));
    server.reloadSecret();
    ASSERT_TRUE(Spin::until([&] { return !server.starting(); }));
    startAndSettle(server);
    QTcpSocket otherSocket;
    TestPhone first(VeskCrypto::key(other), false, other);
    first.connectTo(&otherSocket, server.listeningPort());
    ASSERT_TRUE(Spin::until([&] { return first.count(0x01) >= 1; }));
    first.sendInput(TestPhone::input("move", 0.6, 0.6));
    EXPECT_TRUE(Spin::until([] { return pointer() == QPoint(907, 589); }));
    EXPECT_TRUE(server.clientConnected());
    XCloseDisplay(keep);
}

TEST_F(MacVeskStreamTest, ClientLeavingWhileTheXServerIsGrabbedDoesNotHoldUpTheMainThread)
{
    StreamingPhone link(local());
    auto &[server, socket, phone] = link;
    ASSERT_TRUE(framesArrive(phone, 1));

    // Another client grabs the X server: capture requests wait until it lets go.
    Display *grabber = XOpenDisplay(nullptr);
    XGrabServer(grabber);
    XSync(grabber, False);
    // The next capture runs into the grab and hangs there, which nothing reports.
    Spin::wait(200); // for the capture to reach the grab
    QElapsedTimer clock;
    clock.start();
    socket.abort();
    const bool left = Spin::until([&] { return !server.clientConnected(); }, 3000);
    // A new phone is taken on and its capture started while the grab lasts.
    QTcpSocket nextSocket;
    TestPhone next(VeskCrypto::key(secret), true);
    next.connectTo(&nextSocket, server.listeningPort());
    const bool taken = Spin::until([&] { return server.clientConnected(); }, 3000);
    const qint64 elapsed = clock.elapsed();
    XUngrabServer(grabber);
    XCloseDisplay(grabber);
    EXPECT_TRUE(left);
    EXPECT_TRUE(taken);
    EXPECT_LT(elapsed, 2000);
    EXPECT_TRUE(Spin::until([&] { return next.count(0x03) >= 1; }, 20000));
}

TEST_F(MacVeskStreamTest, PointerLandsOnTheCapturedMonitorWhereverItLies)
{
    // A primary monitor that does not start at 0,0.
    Display *display = XOpenDisplay(nullptr);
    XRRMonitorInfo *monitor = XRRAllocateMonitor(display, 0);
    monitor->name = XInternAtom(display, "VESK-TEST", False);
    monitor->primary = True;
    monitor->x = 500;
    monitor->y = 300;
    monitor->width = 800;
    monitor->height = 600;
    monitor->mwidth = 200;
    monitor->mheight = 150;
    XRRSetMonitor(display, DefaultRootWindow(display), monitor);
    XSync(display, False);

    StreamingPhone link(local());
    auto &[server, socket, phone] = link;
    const bool sized = Spin::until([&] { return server.screenSize() == QSize(800, 600); }, 20000);
    XRRDeleteMonitor(display, DefaultRootWindow(display), monitor->name);
    XSync(display, False);
    XRRFreeMonitors(monitor);
    XCloseDisplay(display);
    if (!sized)
        GTEST_SKIP() << "this X server keeps no monitors of its own";
    phone.sendInput(TestPhone::input("move", 0.5, 0.5));
    EXPECT_TRUE(Spin::until([] { return pointer() == QPoint(900, 600); }));
    // A place beyond the monitor's edge is held to it, not to the whole screen.
    phone.sendInput(TestPhone::input("move", 1.5, -0.5));
    EXPECT_TRUE(Spin::until([] { return pointer() == QPoint(1299, 300); })) << pointer().x() << "," << pointer().y();
}

// Input that comes with the session, before the capture knows the monitor, waits for it instead
// of landing at the top-left corner.
TEST_F(MacVeskStreamTest, InputBeforeTheCaptureStartedWaitsForTheMonitor)
{
    // Held open: the X server would reset (and centre the pointer) when its last client leaves.
    Display *display = XOpenDisplay(nullptr);
    XTestFakeMotionEvent(display, -1, 40, 40, CurrentTime);
    XSync(display, False);
    ASSERT_TRUE(Spin::until([] { return pointer() == QPoint(40, 40); }));
    StreamingPhone link(local());
    auto &[server, socket, phone] = link;
    ASSERT_TRUE(Spin::until([&] { return phone.inSession(); }));
    phone.sendInput(TestPhone::input("move", 0.5, 0.5));
    phone.sendInput(TestPhone::input("move", 0.25, 0.75));
    QList<QPoint> seen;
    ASSERT_TRUE(Spin::until([&] {
        if (seen.isEmpty() || seen.last() != pointer())
            seen.append(pointer());
        return pointer() == QPoint(378, 736);
    }));
    EXPECT_FALSE(seen.contains(QPoint(0, 0)));
    EXPECT_EQ(server.screenSize(), QSize(1512, 982));
    XCloseDisplay(display);
}

// A focused window of the test's own that records the keys it receives.
class KeyWindow {
public:
    KeyWindow()
    {
        m_display = XOpenDisplay(nullptr);
        m_window = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), 0, 0, 300, 200, 0, 0, 0);
        XSelectInput(m_display, m_window, KeyPressMask | ButtonPressMask | ExposureMask);
        XMapRaised(m_display, m_window);
        XEvent event;
        do
            XNextEvent(m_display, &event);
        while (event.type != Expose);
        XSetInputFocus(m_display, m_window, RevertToParent, CurrentTime);
        XSync(m_display, False);
    }
    ~KeyWindow() { XCloseDisplay(m_display); }

    // Key presses so far: their symbols (as the key map says when they are read) and modifiers.
    void collect()
    {
        while (XPending(m_display)) {
            XEvent event;
            XNextEvent(m_display, &event);
            if (event.type == MappingNotify)
                XRefreshKeyboardMapping(&event.xmapping);
            if (event.type == KeyPress)
                keys.append({XLookupKeysym(&event.xkey, 0), event.xkey.state & (ShiftMask | ControlMask | Mod1Mask)});
            if (event.type == ButtonPress)
                buttons.append(event.xbutton.button);
        }
    }

    QList<std::pair<KeySym, unsigned int>> keys;
    QList<unsigned int> buttons;

private:
    Display *m_display = nullptr;
    Window m_window = 0;
};

TEST_F(MacVeskStreamTest, TextAndKeysReachTheFocusedWindow)
{
    StreamingPhone link(local());
    auto &[server, socket, phone] = link;
    ASSERT_TRUE(Spin::until([&] { return phone.count(0x01) >= 3; }));
    KeyWindow window;
    const QList<KeySym> keymapBefore = keymap();

    // Precomposed é, e with a combining accent, the euro sign, an emoji outside the BMP.
    phone.sendInput(TestPhone::input("text", 0, 0, R"(,"text":"a\u00e9e\u0301\u20ac\ud83d\ude00")"));
    phone.sendInput(TestPhone::input("key", 0, 0, R"(,"keyName":"Return")")); // wrong case: nothing
    phone.sendInput(TestPhone::input("key", 0, 0, R"(,"keyName":"return")").replace("\"shift\":false", "\"shift\":true"));
    phone.sendInput(TestPhone::input("key", 0, 0, R"(,"keyName":"c")").replace("\"command\":false", "\"command\":true"));
    const QList<std::pair<KeySym, unsigned int>> expected{
        {XK_a, 0}, {XK_eacute, 0}, {XK_e, 0}, {0x1000301, 0}, {0x10020ac, 0}, {0x101f600, 0},
        {XK_Shift_L, 0}, {XK_Return, ShiftMask}, {XK_Control_L, 0}, {XK_c, ControlMask}};
    ASSERT_TRUE(Spin::until([&] {
        window.collect();
        return window.keys.size() >= expected.size();
    }));
    Spin::wait(200); // for a key too many
    window.collect();
    EXPECT_EQ(window.keys, expected);
    EXPECT_NE(keymap(), keymapBefore);

    // Over the window: a click, a right click, a double click, and scrolling in whole notches of
    // 10 pixels: 25.9 up gives two and keeps half of one, which 5 more complete; 12.7 sideways one.
    phone.sendInput(TestPhone::input("click", 0.05, 0.05));
    phone.sendInput(TestPhone::input("rightClick", 0.05, 0.05));
    phone.sendInput(TestPhone::input("doubleClick", 0.05, 0.05));
    phone.sendInput(TestPhone::input("scroll", 0, 0).replace("\"dy\":0", "\"dy\":25.9"));
    phone.sendInput(TestPhone::input("scroll", 0, 0).replace("\"dx\":0,\"dy\":0", "\"dx\":12.7,\"dy\":5"));
    const QList<unsigned int> clicks{1, 3, 1, 1, 4, 4, 4, 6};
    ASSERT_TRUE(Spin::until([&] {
        window.collect();
        return window.buttons.size() >= clicks.size();
    }));
    EXPECT_EQ(window.buttons, clicks);

    // The key codes borrowed for the characters go back to the key map with the client.
    socket.abort();
    ASSERT_TRUE(Spin::until([&] { return !server.clientConnected(); }));
    EXPECT_EQ(keymap(), keymapBefore);
}

TEST_F(MacVeskStreamTest, SlowPhoneLosesOnlyWholeStretchesThatEndInAKeyFrame)
{
    StreamingPhone link(local());
    auto &[server, socket, phone] = link;
    // Set before the first byte is read: the event loop has not run since the connection began.
    socket.setReadBufferSize(4096);
    ASSERT_TRUE(framesArrive(phone, 2));
    // Stop reading and keep the picture changing until the server has to drop.
    phone.paused = true;
    NoisePainter noise;
    const bool dropped = Spin::until([&] { return server.droppedFrames() > 5; }, 60000);
    const qsizetype before = phone.packets.size();
    noise.stop();
    phone.paused = false;
    phone.read();
    ASSERT_TRUE(dropped);
    ASSERT_TRUE(Spin::until([&] {
        phone.read();
        return phone.packets.size() > before + 20;
    }, 20000));

    // Every picture decodes: no frame refers to one the phone never got.
    Decoder decoder;
    for (const auto &packet : phone.packets) {
        if (packet.type == 0x02) {
            decoder.config(packet.payload);
        } else if (packet.type == 0x03) {
            ASSERT_GE(decoder.frame(packet.payload), 0);
        }
    }
}

TEST_F(MacVeskStreamTest, CaptureOfALeftClientStops)
{
    MacVeskServer server(local());
    startAndSettle(server);
    for (int i = 0; i < 3; ++i) {
        QTcpSocket socket;
        TestPhone phone(VeskCrypto::key(secret), true);
        phone.connectTo(&socket, server.listeningPort());
        ASSERT_TRUE(Spin::until([&] { return server.clientConnected(); }));
        socket.abort();
        ASSERT_TRUE(Spin::until([&] { return !server.clientConnected(); }));
        EXPECT_FALSE(server.capturing());
    }
    Spin::wait(300); // for a capture started late
    EXPECT_FALSE(server.capturing());
    EXPECT_TRUE(server.lastError().isEmpty());
}

// Under Wayland the screen is the desktop portal's to give: a desktop without one, or a user who
// declines its dialog, gets the German reason on the page, and the phone gets no picture.
TEST_F(MacVeskServerTest, RefusedScreenUnderWaylandIsReportedInsteadOfStreaming)
{
    if (const QString reason = PortalStub::unavailableReason(); !reason.isEmpty())
        GTEST_SKIP() << reason.toStdString();
    ASSERT_TRUE(KeyringItems::storeSSH(secret, QString::fromLatin1(SSHKeyManager::veskSecretAccount)));
    const QDBusConnection bus = QDBusConnection::connectToBus(m_bus.address(), QStringLiteral("vesk-refusal"));
    struct Case {
        const char *answer; // none: a portal without ScreenCast
        QString message;
    };
    const Case cases[] = {
        {"none", QStringLiteral("Der Desktop bietet für die Bildschirmfreigabe kein Portal an. Installiere das Portal "
                                "deines Desktops (zum Beispiel xdg-desktop-portal-gnome, -kde oder -wlr) und melde "
                                "dich neu an.")},
        {"cancel", QStringLiteral("Die Bildschirmfreigabe wurde im Dialog des Desktops abgelehnt. Versuche es erneut "
                                  "und erlaube den Zugriff.")},
    };
    qputenv("XDG_SESSION_TYPE", "wayland");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.answer);
        PortalStub stub;
        const bool none = QLatin1String(c.answer) == QLatin1String("none");
        ASSERT_TRUE(stub.start(bus, m_bus.address(),
                               {none ? QStringLiteral("echo_portal") : QStringLiteral("screencast_portal")},
                               QString::fromLatin1(c.answer)));
        StreamingPhone link(local());
        auto &[server, socket, phone] = link;
        ASSERT_TRUE(Spin::until([&] { return !server.lastError().isEmpty(); }));
        EXPECT_EQ(server.lastError(), c.message);
        Spin::wait(300); // for a picture
        // The hello of the newcomer and the one of the session; no picture.
        EXPECT_EQ(phone.count(0x01), 2);
        EXPECT_EQ(phone.count(0x03), 0);
        EXPECT_FALSE(server.capturing());
        EXPECT_TRUE(server.clientConnected());
    }
    qunsetenv("XDG_SESSION_TYPE");
    QDBusConnection::disconnectFromBus(QStringLiteral("vesk-refusal"));
}

// On the headless sway desktop (tests/fixtures/wayland-desktop.sh, ctest vesk_wayland_screen): the
// real xdg-desktop-portal-wlr shares the output, PipeWire carries it and the phone decodes it at
// the output's size. With two outputs (ctest vesk_wayland_second_output) the portal shares the
// second, though it says the stream lies at 0,0, and the phone's clicks land there. With two of one
// size (ctest vesk_wayland_equal_outputs) nothing tells which one it shares: no click lands
// anywhere, the hello and the settings say why, and text still arrives.
TEST_F(MacVeskServerTest, UnderWaylandThePhoneGetsTheScreenThePortalShares)
{
    if (desktopBus().isEmpty())
        GTEST_SKIP() << "runs on the headless Wayland desktop (ctest vesk_wayland_screen)";
    const QString sharedOutput = qEnvironmentVariable("QV_SHARED_OUTPUT", QStringLiteral("HEADLESS-1"));
    const QStringList sharedSize =
        (sharedOutput == QLatin1String("HEADLESS-2") ? qEnvironmentVariable("QV_SCREEN2")
                                                     : qEnvironmentVariable("QV_SCREEN", QStringLiteral("1280x800")))
            .split(u'x');
    ASSERT_EQ(sharedSize.size(), 2);
    const int width = sharedSize[0].toInt();
    const int height = sharedSize[1].toInt();
    const bool twins =
        qEnvironmentVariable("QV_SCREEN2") == qEnvironmentVariable("QV_SCREEN", QStringLiteral("1280x800"));
    const QString refusal = QStringLiteral(
        "Zeigen und Klicken vom Telefon aus ist aus: Mehrere Monitore haben die Größe des geteilten Bildschirms, und "
        "der Desktop sagt nicht, welcher geteilt wird. Tasten und Text kommen an. Mit verschiedenen Auflösungen der "
        "Monitore lässt sich der geteilte erkennen.");
    ASSERT_TRUE(KeyringItems::storeSSH(secret, QString::fromLatin1(SSHKeyManager::veskSecretAccount)));
    MacVeskServer server(local());
    startAndSettle(server);
    // The keyring stays on the fixture's bus; the portal is the desktop's.
    qputenv("DBUS_SESSION_BUS_ADDRESS", desktopBus());
    QTcpSocket socket;
    TestPhone phone(VeskCrypto::key(secret), true);
    phone.connectTo(&socket, server.listeningPort());
    const bool streamed = Spin::until(
        [&] { return phone.count(0x03) >= 1 || (!server.lastError().isEmpty() && server.lastError() != refusal); },
        20000);
    qputenv("DBUS_SESSION_BUS_ADDRESS", m_bus.address().toUtf8());
    ASSERT_TRUE(streamed);
    ASSERT_EQ(server.lastError(), twins ? refusal : QString()) << server.lastError().toStdString();
    ASSERT_GE(phone.count(0x01), 3);
    const auto sized = nlohmann::json::parse(phone.packets[2].payload.toStdString());
    EXPECT_EQ(sized["width"], width);
    EXPECT_EQ(sized["height"], height);
    EXPECT_EQ(sized.value("notice", std::string()), twins ? refusal.toStdString() : std::string());
    Decoder decoder;
    int pictures = 0;
    for (const auto &packet : std::as_const(phone.packets)) {
        if (packet.type == 0x02)
            decoder.config(packet.payload);
        if (packet.type == 0x03) {
            const int out = decoder.frame(packet.payload);
            ASSERT_GE(out, 0);
            pictures += out;
        }
    }
    EXPECT_GE(pictures, 1);
    EXPECT_EQ(decoder.width, width);
    EXPECT_EQ(decoder.height, height);

    // The phone's input reaches a program of the desktop. This portal has no RemoteDesktop, so it
    // goes through the compositor's virtual pointer and keyboard.
    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("keys.log"));
    const QString display = qEnvironmentVariable("WAYLAND_DISPLAY");
    QProcess logger;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), QFileInfo(display).absolutePath());
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
    logger.setProcessEnvironment(environment);
    logger.start(QStringLiteral(QV_KEY_LOGGER), {log});
    const auto lines = [&] {
        QFile file(log);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).split(u'\n') : QStringList();
    };
    ASSERT_TRUE(Spin::until([&] { return lines().contains(QStringLiteral("focus in")); }));
    // The program fills the first output; it goes to the shared one, with the focus.
    if (sharedOutput != QLatin1String("HEADLESS-1")) {
        QProcess move;
        move.start(QStringLiteral("swaymsg"), {QStringLiteral("[title=\"wayland_key_logger\"] move container to "
                                                              "output %1, focus")
                                                   .arg(sharedOutput)});
        ASSERT_TRUE(move.waitForFinished(5000));
        ASSERT_EQ(move.exitCode(), 0) << move.readAll().toStdString();
    }
    // The window fills the output: the phone's places are the window's. A new virtual pointer is
    // taken up by the client at its own pace, so the first clicks may go nowhere.
    const auto press = [&](int x, int y) { return QStringLiteral("press 1 %1 %2").arg(x).arg(y); };
    if (twins) {
        // The phone's input is taken in order: once the text after the clicks has arrived, the clicks
        // had their turn.
        phone.sendInput(TestPhone::input("click", 0.25, 0.5));
        phone.sendInput(TestPhone::input("text", 0, 0, R"(,"text":"nur Tasten")"));
        EXPECT_TRUE(Spin::until([&] { return lines().contains(QStringLiteral("text nur Tasten")); }))
            << lines().join(u'\n').toStdString();
        EXPECT_FALSE(lines().join(u'\n').contains(QStringLiteral("press "))) << lines().join(u'\n').toStdString();
        logger.terminate();
        logger.waitForFinished(3000);
        return;
    }
    bool clicked = false;
    for (int attempt = 0; attempt < 10 && !clicked; ++attempt) {
        phone.sendInput(TestPhone::input("click", 0.25, 0.5));
        clicked = Spin::until([&] { return lines().contains(press(width / 4, height / 2)); }, 500);
    }
    EXPECT_TRUE(clicked) << lines().join(u'\n').toStdString();
    phone.sendInput(TestPhone::input("click", 0.75, 0.25));
    EXPECT_TRUE(Spin::until([&] { return lines().contains(press(width * 3 / 4, height / 4)); }))
        << lines().join(u'\n').toStdString();
    phone.sendInput(TestPhone::input("text", 0, 0, R"(,"text":"Gr\u00fc\u00dfe \u20ac")"));
    phone.sendInput(TestPhone::input("key", 0, 0, R"(,"keyName":"return")"));
    phone.sendInput(TestPhone::input("text", 0, 0, R"(,"text":"da")"));
    EXPECT_TRUE(Spin::until([&] { return lines().contains(QStringLiteral("text Grüße €\\nda")); }))
        << lines().join(u'\n').toStdString();
    logger.terminate();
    logger.waitForFinished(3000);
}

// Where the portal cannot hand the screen out (its compositor offers screen copies in shared memory
// only, no DMA-BUF; ctest vesk_wayland_without_dmabuf), the phone link says that the sharing could
// not be set up, not that anyone declined it.
TEST_F(MacVeskServerTest, WithoutDmaBufThePhoneLinkSaysNobodyDeclined)
{
    if (desktopBus().isEmpty() || !qEnvironmentVariableIsSet("QV_PORTAL_WITHOUT_SHM"))
        GTEST_SKIP() << "runs on the headless Wayland desktop without DMA-BUF (ctest vesk_wayland_without_dmabuf)";
    ASSERT_TRUE(KeyringItems::storeSSH(secret, QString::fromLatin1(SSHKeyManager::veskSecretAccount)));
    MacVeskServer server(local());
    startAndSettle(server);
    qputenv("DBUS_SESSION_BUS_ADDRESS", desktopBus());
    QTcpSocket socket;
    TestPhone phone(VeskCrypto::key(secret), true);
    phone.connectTo(&socket, server.listeningPort());
    const bool told = Spin::until([&] { return !server.lastError().isEmpty(); }, 20000);
    qputenv("DBUS_SESSION_BUS_ADDRESS", m_bus.address().toUtf8());
    ASSERT_TRUE(told);
    EXPECT_EQ(server.lastError(), QStringLiteral("Das Portal des Desktops konnte die Bildschirmfreigabe nicht "
                                                 "einrichten; abgelehnt hat sie niemand. Manche Desktops geben den "
                                                 "Bildschirm nur mit einer Grafik frei, die DMA-BUF unterstützt, und "
                                                 "eine solche fehlt hier vielleicht."));
    EXPECT_EQ(phone.count(0x03), 0);
}

TEST_F(MacVeskServerTest, ConnectionFloodIsCutShortAndThePhoneStillGetsIn)
{
    ASSERT_TRUE(KeyringItems::storeSSH(secret, QString::fromLatin1(SSHKeyManager::veskSecretAccount)));
    MacVeskServer server(local());
    startAndSettle(server);
    std::vector<std::unique_ptr<QTcpSocket>> flood;
    for (int i = 0; i < 40; ++i) {
        flood.push_back(std::make_unique<QTcpSocket>());
        flood.back()->connectToHost(QHostAddress::LocalHost, server.listeningPort());
    }
    const auto count = [&](auto counted) { return std::count_if(flood.begin(), flood.end(), counted); };
    const auto heard = [](const auto &s) { return s->bytesAvailable() > 0; };
    const auto shut = [](const auto &s) { return s->state() == QAbstractSocket::UnconnectedState; };
    // Each connection is either heard or closed.
    ASSERT_TRUE(Spin::until([&] { return count(heard) + count(shut) == qsizetype(flood.size()); }));
    const auto answered = count(heard);
    const auto closed = count(shut);
    // A burst of eight (and what trickled in meanwhile) is heard, the rest is closed at once, and
    // the newcomers kept waiting are bounded.
    EXPECT_GE(answered, 8);
    EXPECT_LE(answered, 14);
    EXPECT_GE(closed, 26);
    EXPECT_LE(server.pendingConnections(), MacVeskServer::maxPending);
    EXPECT_FALSE(server.clientConnected());

    // The address's rate lets a new connection in after a while, which nothing shows beforehand.
    Spin::wait(500); // the rate's interval
    QTcpSocket socket;
    TestPhone phone(VeskCrypto::key(secret), true);
    phone.connectTo(&socket, server.listeningPort());
    ASSERT_TRUE(Spin::until([&] { return server.clientConnected(); }));
    EXPECT_TRUE(server.clientSpeaksSession());
}

// Connections from hundreds of loopback addresses on as many networks, opened on and on and left
// silent: the phone (100 ms away) that was here before gets in each time it comes back.
TEST_F(MacVeskServerTest, FloodFromManyAddressesLetsThePhoneIn)
{
    ASSERT_TRUE(KeyringItems::storeSSH(secret, QString::fromLatin1(SSHKeyManager::veskSecretAccount)));
    MacVeskServer server(local());
    startAndSettle(server);
    const auto phoneComes = [&] {
        QTcpSocket socket;
        TestPhone phone(VeskCrypto::key(secret), true);
        phone.answerDelayMs = 100;
        phone.connectTo(&socket, server.listeningPort());
        const bool in = Spin::until([&] { return server.clientSpeaksSession(); }, 5000);
        socket.abort();
        Spin::until([&] { return !server.clientConnected(); });
        return in;
    };
    ASSERT_TRUE(phoneComes());

    std::vector<std::unique_ptr<QTcpSocket>> flood;
    int opened = 0;
    QTimer flooder;
    QObject::connect(&flooder, &QTimer::timeout, [&] {
        for (int i = 0; i < 10 && opened < 3000; ++i, ++opened) {
            auto socket = std::make_unique<QTcpSocket>();
            socket->bind(QHostAddress(QStringLiteral("127.%1.%2.7").arg(1 + opened / 250).arg(opened % 250)));
            socket->connectToHost(QHostAddress::LocalHost, server.listeningPort());
            flood.push_back(std::move(socket));
        }
    });
    flooder.start(5);
    // The flood fills the room of those waiting to prove the key: from then on each newcomer
    // pushes one out.
    ASSERT_TRUE(Spin::until([&] { return server.pendingConnections() == MacVeskServer::maxPending; }));
    int in = 0;
    for (int attempt = 0; attempt < 5; ++attempt)
        in += phoneComes() ? 1 : 0;
    flooder.stop();
    EXPECT_EQ(in, 5);
    EXPECT_LE(server.pendingConnections(), MacVeskServer::maxPending);
    const auto heard = std::count_if(flood.begin(), flood.end(), [](const auto &s) { return s->bytesAvailable() > 0; });
    std::printf("[ figures  ] flood: %d connections from as many networks, %ld heard, phone in %d of 5\n", opened,
                long(heard), in);
}

// A phone on its first visit of the run (100 ms away, from an address new to the server) while the
// other addresses of its /24 open connections at 20 and at 300 a second and leave them silent: it
// gets in every time.
TEST_F(MacVeskServerTest, FirstVisitPhoneGetsInUnderAFloodFromItsNetwork)
{
    ASSERT_TRUE(KeyringItems::storeSSH(secret, QString::fromLatin1(SSHKeyManager::veskSecretAccount)));
    for (const int perSecond : {20, 300}) {
        SCOPED_TRACE(perSecond);
        MacVeskServer server(local());
        server.start();
        std::vector<std::unique_ptr<QTcpSocket>> flood;
        QElapsedTimer clock;
        clock.start();
        QTimer flooder;
        QObject::connect(&flooder, &QTimer::timeout, [&] {
            while (qint64(flood.size()) < clock.elapsed() * perSecond / 1000) {
                auto socket = std::make_unique<QTcpSocket>();
                socket->bind(QHostAddress(QStringLiteral("127.0.0.%1").arg(2 + flood.size() % 240)));
                socket->connectToHost(QHostAddress::LocalHost, server.listeningPort());
                flood.push_back(std::move(socket));
            }
        });
        flooder.start(5);
        Spin::wait(2000); // the flood goes on for a while before the phone comes
        int in = 0;
        for (int attempt = 0; attempt < 5; ++attempt) {
            QTcpSocket socket;
            ASSERT_TRUE(socket.bind(QHostAddress(QStringLiteral("127.0.0.%1").arg(250 + attempt))));
            TestPhone phone(VeskCrypto::key(secret), true);
            phone.answerDelayMs = 100;
            phone.connectTo(&socket, server.listeningPort());
            if (Spin::until([&] { return server.clientSpeaksSession(); }, 5000))
                ++in;
            socket.abort();
            Spin::until([&] { return !server.clientConnected(); });
        }
        flooder.stop();
        EXPECT_EQ(in, 5);
        EXPECT_LE(server.pendingConnections(), MacVeskServer::maxPending);
        const auto heard =
            std::count_if(flood.begin(), flood.end(), [](const auto &s) { return s->bytesAvailable() > 0; });
        std::printf("[ figures  ] %d a second from the phone's /24: %zu connections, %ld heard, phone in %d of 5\n",
                    perSecond, flood.size(), long(heard), in);
    }
}

// A relay of the test's own: checks the handshake line, closes early the first time, and on the
// second connection plays the phone.
TEST_F(MacVeskServerTest, RelayStandbyHandshakeRetryAndJoin)
{
    ASSERT_TRUE(KeyringItems::storeSSH(secret, QString::fromLatin1(SSHKeyManager::veskSecretAccount)));
    QTcpServer relay;
    ASSERT_TRUE(relay.listen(QHostAddress::LocalHost));
    QSettings().setValue(QStringLiteral("vesk.relay.enabled"), true);
    QSettings().setValue(QStringLiteral("vesk.relay"), QStringLiteral("127.0.0.1:%1").arg(relay.serverPort()));
    MacVeskServer server({0, 300, false, m_state.filePath(QStringLiteral("vesk-replay"))});
    startAndSettle(server);

    const QByteArray expected = R"({"role":"mac","channel":")" + VeskCrypto::channelID(secret).toLatin1() + "\"}\n";
    auto handshake = [&](QTcpSocket *socket) {
        QByteArray line;
        Spin::until([&] {
            line += socket->readAll();
            return line.size() >= expected.size();
        });
        return line;
    };
    ASSERT_TRUE(Spin::until([&] { return relay.hasPendingConnections(); }, 5000));
    QTcpSocket *first = relay.nextPendingConnection();
    EXPECT_EQ(handshake(first), expected);
    QElapsedTimer sinceClose;
    sinceClose.start();
    first->close();

    ASSERT_TRUE(Spin::until([&] { return relay.hasPendingConnections(); }, 5000));
    EXPECT_GE(sinceClose.elapsed(), 250);
    QTcpSocket *second = relay.nextPendingConnection();
    EXPECT_EQ(handshake(second), expected);
    EXPECT_FALSE(server.clientConnected());

    // The phone's first bytes arrive before the server sent anything and are not lost.
    TestPhone phone(VeskCrypto::key(secret));
    second->write(phone.frame(0x11, {}) + phone.frame(0x10, TestPhone::input("text", 0, 0)));
    phone.attach(second);
    ASSERT_TRUE(Spin::until([&] { return server.clientConnected(); }));
    ASSERT_TRUE(Spin::until([&] { return phone.count(0x01) >= 1; }));
    // A new standby waits for the next phone.
    ASSERT_TRUE(Spin::until([&] { return relay.hasPendingConnections(); }, 5000));
    EXPECT_EQ(handshake(relay.nextPendingConnection()), expected);

    server.stop();
    QSettings().remove(QStringLiteral("vesk.relay"));
}

// A relay (or anyone on its plain path) that answers every standby at once with bytes that prove
// nothing drives no join loop: each such join makes the next standby wait twice as long. A phone
// that proves the key through the relay ends the waiting.
TEST_F(MacVeskServerTest, RelayJoinsThatProveNothingBackOff)
{
    ASSERT_TRUE(KeyringItems::storeSSH(secret, QString::fromLatin1(SSHKeyManager::veskSecretAccount)));
    QTcpServer relay;
    ASSERT_TRUE(relay.listen(QHostAddress::LocalHost));
    QSettings().setValue(QStringLiteral("vesk.relay.enabled"), true);
    QSettings().setValue(QStringLiteral("vesk.relay"), QStringLiteral("127.0.0.1:%1").arg(relay.serverPort()));
    MacVeskServer server({0, 20'000, false, m_state.filePath(QStringLiteral("vesk-replay"))});
    QList<QTcpSocket *> standbys;
    bool answer = true;
    QObject::connect(&relay, &QTcpServer::newConnection, [&] {
        while (QTcpSocket *standby = relay.nextPendingConnection()) {
            standbys.append(standby);
            if (answer)
                standby->write(QByteArray("\0\0\0\x04junk", 8));
        }
    });
    startAndSettle(server);
    Spin::wait(3000); // the standbys of three seconds are counted
    // At once, at once, then after 0.5, 1 and 2 seconds.
    EXPECT_GE(standbys.size(), 3);
    EXPECT_LE(standbys.size(), 6);
    const qsizetype before = standbys.size();

    // The phone joins on the standby waiting now (the relay holds it back this time).
    answer = false;
    ASSERT_TRUE(Spin::until([&] { return standbys.size() > before; }, 10000));
    QTcpSocket *joined = standbys.last();
    // The relay reads the handshake line; the phone gets what follows it.
    ASSERT_TRUE(Spin::until([&] { return joined->canReadLine(); }));
    joined->readLine();
    TestPhone phone(VeskCrypto::key(secret), true);
    joined->write(phone.frame(0x11, {}));
    phone.attach(joined);
    ASSERT_TRUE(Spin::until([&] { return server.clientSpeaksSession(); }));
    // Proven: the next standby is there at once.
    EXPECT_TRUE(Spin::until([&] { return standbys.size() > before + 1; }, 1000));
    server.stop();
    QSettings().remove(QStringLiteral("vesk.relay"));
}

TEST_F(MacVeskServerTest, UnusableRelayEndpointMakesNoConnection)
{
    ASSERT_TRUE(KeyringItems::storeSSH(secret, QString::fromLatin1(SSHKeyManager::veskSecretAccount)));
    QTcpServer relay;
    ASSERT_TRUE(relay.listen(QHostAddress::LocalHost));
    const QString port = QString::number(relay.serverPort());
    struct Case {
        QVariant enabled;
        QString endpoint;
    };
    for (const Case &c : {Case{false, QStringLiteral("127.0.0.1:") + port}, Case{true, QStringLiteral("127.0.0.1")},
                          Case{true, QStringLiteral("127.0.0.1:70000")}, Case{true, QString()}}) {
        SCOPED_TRACE(c.endpoint.toStdString());
        QSettings().setValue(QStringLiteral("vesk.relay.enabled"), c.enabled);
        QSettings().setValue(QStringLiteral("vesk.relay"), c.endpoint);
        MacVeskServer server({0, 100, false, m_state.filePath(QStringLiteral("vesk-replay"))});
        startAndSettle(server);
        EXPECT_TRUE(server.running());
        EXPECT_FALSE(relay.hasPendingConnections() || relay.waitForNewConnection(400));
    }
    QSettings().remove(QStringLiteral("vesk.relay"));
}

} // namespace
