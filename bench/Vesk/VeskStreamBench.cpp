// Streams 30 s of a changing 1728 × 1080 X screen to a test phone over loopback and prints
//   vesk_stream fps=… encode_ms_p95=… bitrate_mbps=…
// then records the same screen for 30 s with FFmpeg's x11grab and libx264 at the same settings
// (20 fps, Main profile, zero latency, 6 Mbit/s, GOP 60, no B-frames) and prints
//   x264_ref fps=…
// Goal: 20 fps held, p95 encode under 40 ms, fps ratio ours/reference at least 0.95.
#include "SSH/SSHKeyManager.h"
#include "Services/KeyringAccess.h"
#include "Vesk/MacVeskServer.h"
#include "Vesk/VeskProtocol.h"

#include "../../tests/Vesk/PhoneCrypto.h"
#include "fixtures/SessionBus.h"
#include "fixtures/Spin.h"
#include "fixtures/TestEnvironment.h"
#include "fixtures/XvfbDisplay.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSettings>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QtEndian>

#include <X11/Xlib.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstdio>

namespace {

// Plays both ends of a stream in one process: a motion source draws on a virtual X screen, the
// server encodes it, and a socket acting as the phone decrypts and counts what arrives. Xvfb, the
// session bus and the stored secret must be ready before the server starts, as it needs all three.
// Drawing and the phone's handlers run from this thread's event loop, so the waits in main drive
// them. Counters are captured by reference and gated by one flag, which keeps warm-up frames out
// of the figures.
constexpr int kSeconds = 30;

// Moves a few coloured blocks over the screen every 40 ms: a desktop in use, not noise.
class ScreenMotion {
public:
    ScreenMotion()
    {
        // A null name means the display comes from DISPLAY, so this object must be made after Xvfb
        // is up.
        m_display = XOpenDisplay(nullptr);
        m_gc = DefaultGC(m_display, DefaultScreen(m_display));
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] { step(); });
        m_timer.start(40);
    }
    // The default GC belongs to the display and is not freed separately.
    ~ScreenMotion() { XCloseDisplay(m_display); }

private:
    void step()
    {
        auto *random = QRandomGenerator::global();
        const Window root = DefaultRootWindow(m_display);
        for (int i = 0; i < 12; ++i) {
            // The bound is exclusive, giving 0 to 0xFFFFFF, the full range of a 24-bit pixel.
            XSetForeground(m_display, m_gc, random->bounded(0x1000000));
            // Blocks may overhang the screen, as x can reach 1599 and the width 239; X clips the
            // rest.
            XFillRectangle(m_display, root, m_gc, random->bounded(1600), random->bounded(960), 40 + random->bounded(200),
                           30 + random->bounded(150));
        }
        // Xlib queues requests on the client side; without the flush the blocks could sit there
        // unseen by the capture.
        XFlush(m_display);
    }

    Display *m_display = nullptr;
    GC m_gc{};
    QTimer m_timer;
};

// Takes the list by value, so sorting leaves the caller's order alone. The index is rounded down:
// 50 values at 0.95 give 47.5, hence the 48th smallest. The clamp matters for p = 1, which would
// otherwise index one past the end.
double percentile(QList<double> values, double p)
{
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    return values.at(std::min<qsizetype>(values.size() - 1, qsizetype(p * double(values.size()))));
}

} // namespace

int main(int argc, char **argv)
{
    TestEnvironment::prepare();
    QCoreApplication app(argc, argv);
    QString error;
    XvfbDisplay x;
    SessionBus bus;
    // The bus is started only if Xvfb came up, so the error belongs to the first one that failed.
    if (!x.start(QStringLiteral("1728x1080x24"), &error) || !bus.start(&error)) {
        std::fprintf(stderr, "vesk_stream: %s\n", qPrintable(error));
        return 1;
    }
    const QByteArray secret(32, 'b');
    // Awaited because the server reads this secret while starting; the phone derives its key from
    // the same bytes.
    Spin::await(KeyringAccess::write(QString::fromLatin1(SSHKeyManager::service),
                                     QString::fromLatin1(SSHKeyManager::veskSecretAccount), secret));
    QSettings().setValue(QStringLiteral("vesk.relay.enabled"), false);
    ScreenMotion motion;

    // Declared before the server, so the folder is removed only after the server is destroyed.
    QTemporaryDir state;
    MacVeskServer server({0, 20'000, false, state.filePath(QStringLiteral("vesk-replay"))});
    server.start();
    // The secret comes from the keyring off the main thread.
    if (!Spin::until([&] { return server.running(); })) {
        std::fprintf(stderr, "vesk_stream: the server did not start: %s\n", qPrintable(server.lastError()));
        return 1;
    }
    const QByteArray key = VeskCrypto::key(secret);
    QTcpSocket phone;
    QByteArray buffer;
    qint64 videoBytes = 0;
    int frames = 0;
    bool counting = false;
    QObject::connect(&phone, &QTcpSocket::readyRead, &phone, [&] {
        // TCP keeps no packet borders: one read may bring half a packet or several. The remainder
        // stays in the buffer for the next read.
        buffer += phone.readAll();
        while (buffer.size() >= 4) {
            // The big-endian length leaves out its own four bytes, so a length of 100 needs 104
            // bytes buffered.
            const quint32 length = qFromBigEndian<quint32>(buffer.constData());
            if (buffer.size() < qsizetype(length) + 4)
                break;
            const auto packet = PhoneCrypto::open(key, buffer.mid(4, length));
            // Removed even when the packet did not open, so the loop always moves on to the next
            // length.
            buffer.remove(0, qsizetype(length) + 4);
            if (counting && packet && !packet->isEmpty() && packet->at(0) == 0x03) {
                ++frames;
                // The first two bytes are left out, so the bitrate covers neither them nor the
                // encryption and length prefix.
                videoBytes += packet->size() - 2;
            }
        }
    });
    // The server streams to a connection once it proved the key: one input that does nothing.
    QObject::connect(&phone, &QTcpSocket::connected, &phone, [&] {
        QByteArray nonce(12, '\0');
        RAND_bytes(reinterpret_cast<uchar *>(nonce.data()), 12);
        const QByteArray box = PhoneCrypto::seal(
            key, nonce,
            QByteArray(1, '\x10') + QByteArray(R"({"kind":"key","x":0,"y":0,"dx":0,"dy":0,"command":false,"option":false,)"
                                                 R"("controlKey":false,"shift":false,"keyName":"none"})"));
        QByteArray length4(4, '\0');
        qToBigEndian<quint32>(quint32(box.size()), length4.data());
        phone.write(length4 + box);
    });
    phone.connectToHost(QHostAddress::LocalHost, server.listeningPort());
    // A second to settle (first key frame, encoder warm-up), then the measured stretch.
    Spin::wait(1000);
    counting = true;
    // The list also holds warm-up encodes; remembering its size lets them be cut off below.
    const qsizetype encodedBefore = server.encodeTimes().size();
    QElapsedTimer clock;
    clock.start();
    Spin::wait(kSeconds * 1000);
    counting = false;
    // Measured rather than assumed, since the wait may overrun. At 30 s, 22,500,000 bytes come out
    // as 6 Mbit/s.
    const double elapsed = double(clock.elapsed()) / 1000.0;
    const QList<double> encodeTimes = server.encodeTimes().mid(encodedBefore);
    std::printf("vesk_stream fps=%.2f encode_ms_p95=%.2f bitrate_mbps=%.2f\n", frames / elapsed,
                percentile(encodeTimes, 0.95), double(videoBytes) * 8.0 / elapsed / 1e6);
    // Piped output is block-buffered; flushing shows this result before the long reference run.
    std::fflush(stdout);
    phone.abort();
    // Stopped first so that the two encoders do not compete for the processor.
    server.stop();
    const double ours = frames / elapsed;

    // FFmpeg on the same screen, with the motion still running on this thread's event loop.
    QProcess ffmpeg;
    // FFmpeg reports its frame count on standard error, which the single read below must include.
    ffmpeg.setProcessChannelMode(QProcess::MergedChannels);
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-hide_banner"), QStringLiteral("-nostats"), QStringLiteral("-f"), QStringLiteral("x11grab"),
                  QStringLiteral("-framerate"), QStringLiteral("20"), QStringLiteral("-video_size"),
                  QStringLiteral("1728x1080"), QStringLiteral("-draw_mouse"), QStringLiteral("1"), QStringLiteral("-i"),
                  qEnvironmentVariable("DISPLAY"), QStringLiteral("-t"), QString::number(kSeconds),
                  QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-profile:v"), QStringLiteral("main"),
                  QStringLiteral("-preset"), QStringLiteral("veryfast"), QStringLiteral("-tune"),
                  QStringLiteral("zerolatency"), QStringLiteral("-b:v"), QStringLiteral("6M"), QStringLiteral("-g"),
                  QStringLiteral("60"), QStringLiteral("-bf"), QStringLiteral("0"), QStringLiteral("-pix_fmt"),
                  QStringLiteral("yuv420p"), QStringLiteral("-f"), QStringLiteral("null"), QStringLiteral("-")});
    QElapsedTimer reference;
    reference.start();
    // Allows 60 s beyond the recording. If FFmpeg cannot be started, no count is found and the
    // exit status is 1.
    Spin::until([&] { return ffmpeg.state() == QProcess::NotRunning; }, (kSeconds + 60) * 1000);
    const QString log = QString::fromUtf8(ffmpeg.readAll());
    const auto matches = QRegularExpression(QStringLiteral("frame=\\s*(\\d+)")).globalMatch(log);
    int referenceFrames = 0;
    // Each match overwrites the one before, so the last count reported stands.
    for (auto it = matches; it.hasNext();)
        referenceFrames = it.next().captured(1).toInt();
    // Divides by the recorded length, keeping FFmpeg's start-up time out: 600 frames give 20 fps.
    const double theirs = referenceFrames / double(kSeconds);
    std::printf("x264_ref fps=%.2f ratio=%.3f\n", theirs, theirs > 0 ? ours / theirs : 0.0);
    // The status tells only whether a reference count was read; the goals are judged from the
    // printed figures.
    return referenceFrames > 0 ? 0 : 1;
}
