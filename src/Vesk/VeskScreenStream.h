#pragma once

#include <QByteArray>
#include <QObject>
#include <QRect>
#include <QSize>
#include <QThread>

#include <atomic>
#include <memory>

// One encoded frame, handed from the encoder's thread to the main thread.
struct VeskEncodedFrame {
    QByteArray nalUnits; // length-prefixed NAL units, parameter sets left out
    QByteArray config;   // the configuration payload of the sequence the frame belongs to
    bool keyFrame = false;
    double encodeMs = 0;
};
Q_DECLARE_METATYPE(VeskEncodedFrame)

class ScreenCastPortal;
class VeskCaptureWorker;
class VeskEncoderWorker;

// Captures the primary monitor of the X11 display (XRandR geometry, XShm picture, XFixes cursor
// drawn in) at most 20 times a second, or in a Wayland session the monitor the desktop's
// ScreenCast portal shares (PipeWire, pointer drawn in by the desktop) at its pace held to 20 fps, and encodes it as H.264 (libx264 Main profile, zero latency,
// 6 Mbit/s, a key frame at least every 60 frames, no B-frames). Capture and encoding run on their
// own threads; results reach the main thread in order through queued signals. retire() ends it
// without waiting; destroying the object waits for both threads.
class VeskScreenStream : public QObject {
    Q_OBJECT

public:
    static constexpr int maxWidth = 1728;
    static constexpr int framesPerSecond = 20;
    static constexpr int bitRate = 6'000'000;
    static constexpr int keyFrameInterval = 60;

    explicit VeskScreenStream(QObject *parent = nullptr);
    ~VeskScreenStream() override;

    // Opens the display on the capture thread (under Wayland: asks the portal first); answers with
    // started(), failed() or refused().
    void start();
    // The portal session under Wayland once it runs, else null. Its input devices serve the
    // phone's input.
    ScreenCastPortal *portal() const { return m_portal; }
    // The next encoded frame is a key frame.
    void requestKeyFrame();
    // Cuts every signal, lets both threads end and deletes the object once they have, without
    // waiting for them here. The object must not be owned by anything else afterwards.
    void retire();
    // Waits at most this long for a retired stream's threads and deletes it when they ended.
    void finish(int milliseconds);

    // The output size for a display: width at most maxWidth, height in proportion, both even.
    static QSize outputSize(QSize display);

signals:
    // The captured monitor's place and size on the X screen or in the Wayland desktop's layout.
    void started(QRect display);
    void failed(const QString &description);
    // The desktop did not share the screen: a whole German sentence for the page.
    void refused(const QString &message);
    void encoded(const VeskEncodedFrame &frame);

private:
    void startPortal();

    ScreenCastPortal *m_portal = nullptr;
    QThread m_captureThread;
    QThread m_encoderThread;
    VeskCaptureWorker *m_capture = nullptr;
    VeskEncoderWorker *m_encoder = nullptr;
    std::shared_ptr<std::atomic<int>> m_inFlight;
    std::shared_ptr<std::atomic<bool>> m_forceKey;
};
