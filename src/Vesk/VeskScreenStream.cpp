/*
 * Turns a live monitor picture into H.264 frames on two worker threads. The capture worker takes
 * pictures from X11 shared memory or from a PipeWire stream, scales them to I420 and posts them to
 * the encoder worker, whose results are posted back to the stream's own thread and emitted there
 * as signals. The workers share two atomics: a count of frames waiting for the encoder, which
 * throttles capture, and a flag that asks for a key frame. The size is announced before the first
 * frame, so that the encoder is set up in time. Shutdown ends capture first, because it posts to
 * the encoder through a plain pointer.
 */
#include "Vesk/VeskScreenStream.h"

#include "Logging/Logging.h"
#include "Platform/DesktopSession.h"
#include "Platform/ScreenCastPortal.h"
#include "Vesk/VeskH264.h"
#include "Vesk/VeskPipeWireCapture.h"

#include <QDBusConnection>
#include <QElapsedTimer>
#include <QPoint>
#include <QTimer>

#include <functional>

// Xlib comes after Qt's headers: it defines Bool and Status as macros.
#include "Platform/X11Display.h"
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#include <sys/ipc.h>
#include <sys/shm.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace {

// One captured picture in I420, ready for the encoder.
struct RawFrame {
    QByteArray planes; // Y, then U, then V, tightly packed
    QSize size;
    // Milliseconds on the capture clock, the unit of the encoder's 1/1000 time base.
    qint64 pts = 0;
};

// The formats ending in 0 carry a padding byte where the others carry alpha. The return after the
// switch serves a value that matches none of the enumerators.
AVPixelFormat pixelFormat(VeskPipeWireCapture::Layout layout)
{
    switch (layout) {
    case VeskPipeWireCapture::Layout::bgrx:
        return AV_PIX_FMT_BGR0;
    case VeskPipeWireCapture::Layout::bgra:
        return AV_PIX_FMT_BGRA;
    case VeskPipeWireCapture::Layout::rgbx:
        return AV_PIX_FMT_RGB0;
    case VeskPipeWireCapture::Layout::rgba:
        return AV_PIX_FMT_RGBA;
    }
    return AV_PIX_FMT_BGR0;
}

// The session bus of the environment as it is now (the portal lives there).
QDBusConnection portalBus()
{
    const QString address = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
    if (address.isEmpty())
        return QDBusConnection::sessionBus();
    // Qt hands back an existing connection for a known name. With the address in the name, a
    // changed environment gets a connection of its own instead of the old one.
    return QDBusConnection::connectToBus(address, QStringLiteral("quorvane-portal ") + address);
}

} // namespace

// Lives on the capture thread; reports through the callbacks the stream sets, each of which posts
// to an object of the receiving thread.
class VeskCaptureWorker : public QObject {
public:
    VeskCaptureWorker(std::shared_ptr<std::atomic<int>> inFlight)
        : m_inFlight(std::move(inFlight))
    {}
    ~VeskCaptureWorker() override { close(); }

    // Acquires display, geometry, shared image and timer in that order. A step that fails reports
    // and returns; what was acquired before it stays in the members until close() releases it in
    // the destructor.
    void open()
    {
        m_display = X11Display::open();
        if (!m_display) {
            failed(QStringLiteral("Keine Verbindung zum X-Server"));
            return;
        }
        const Window root = DefaultRootWindow(m_display);
        int count = 0;
        XRRMonitorInfo *monitors = XRRGetMonitors(m_display, root, True, &count);
        // Without a monitor flagged as primary the first one listed is taken. The origin matters
        // on a wide desktop: a primary monitor to the right of a 1920 pixel wide one gives (1920,
        // 0), which grab() and drawCursor() both use.
        if (monitors && count > 0) {
            int chosen = 0;
            for (int i = 0; i < count; ++i)
                if (monitors[i].primary) {
                    chosen = i;
                    break;
                }
            m_origin = {monitors[chosen].x, monitors[chosen].y};
            m_displaySize = {monitors[chosen].width, monitors[chosen].height};
        }
        if (monitors)
            XRRFreeMonitors(monitors);
        // With no usable monitor entry the whole root window is captured, and the origin stays at
        // (0, 0).
        if (m_displaySize.isEmpty()) {
            XWindowAttributes attributes;
            if (XGetWindowAttributes(m_display, root, &attributes))
                m_displaySize = {attributes.width, attributes.height};
        }
        if (m_displaySize.isEmpty()) {
            failed(QString());
            return;
        }
        if (!XShmQueryExtension(m_display)) {
            failed(QStringLiteral("Der X-Server bietet keinen gemeinsamen Speicher (MIT-SHM)"));
            return;
        }
        int eventBase = 0, errorBase = 0;
        // Without XFixes the capture still runs, just with no pointer in the picture.
        m_cursor = XFixesQueryExtension(m_display, &eventBase, &errorBase);

        const int screen = DefaultScreen(m_display);
        m_image = XShmCreateImage(m_display, DefaultVisual(m_display, screen), DefaultDepth(m_display, screen),
                                  ZPixmap, nullptr, &m_shm, m_displaySize.width(), m_displaySize.height());
        // drawCursor() writes pixels as 32-bit words and grab() declares them as BGR0, so another
        // depth would be misread.
        if (!m_image || m_image->bits_per_pixel != 32) {
            failed(QStringLiteral("Das Bildformat des X-Servers wird nicht unterstützt"));
            return;
        }
        // Sized by the image's own line length, which may include padding: 1920x1080 without
        // padding needs 7680 * 1080 = 8294400 bytes.
        m_shm.shmid = shmget(IPC_PRIVATE, size_t(m_image->bytes_per_line) * size_t(m_image->height), IPC_CREAT | 0600);
        if (m_shm.shmid < 0) {
            failed(QStringLiteral("Kein gemeinsamer Speicher für die Aufnahme"));
            return;
        }
        // shmat() signals failure with the address -1, not with null, hence the comparison here
        // and again in close().
        m_shm.shmaddr = m_image->data = static_cast<char *>(shmat(m_shm.shmid, nullptr, 0));
        m_shm.readOnly = False;
        const bool attached = m_shm.shmaddr != reinterpret_cast<char *>(-1) && XShmAttach(m_display, &m_shm);
        // XShmAttach() merely queues its request. The sync has the server process it before the
        // segment is marked for removal, after which a new attach may be refused.
        XSync(m_display, False);
        // Marked for removal at once: the segment goes away with the last detach, even after a crash.
        shmctl(m_shm.shmid, IPC_RMID, nullptr);
        if (!attached) {
            failed(QStringLiteral("Der gemeinsame Speicher ließ sich nicht anbinden"));
            return;
        }
        m_attached = true;

        m_output = VeskScreenStream::outputSize(m_displaySize);
        opened(QRect(m_origin, m_displaySize), m_output);
        // Started before the first grab(), which reads it for the frame's time stamp.
        m_clock.start();
        m_timer = new QTimer(this);
        // A coarse timer may drift by some percent of its interval, here 1000 / 20 = 50 ms.
        m_timer->setTimerType(Qt::PreciseTimer);
        m_timer->setInterval(1000 / VeskScreenStream::framesPerSecond);
        connect(m_timer, &QTimer::timeout, this, &VeskCaptureWorker::grab);
        m_timer->start();
        // Sends the first picture right away instead of one interval later.
        grab();
    }

    // The Wayland road: the screen-cast stream the portal granted, through its PipeWire descriptor
    // (taken over). The monitor's place comes from the portal, its size in pixels from the stream.
    void openPipeWire(int fd, const ScreenCastPortal::Stream &stream)
    {
        m_origin = stream.position;
        m_logicalSize = stream.size;
        m_pipeWire = new VeskPipeWireCapture;
        m_pipeWire->setParent(this);
        // The callbacks are in place before open() runs, so that nothing reported during it is
        // lost.
        m_pipeWire->negotiated = [this](QSize size) {
            if (!m_output.isEmpty())
                return;
            // A later change of size keeps the encoder's size: the picture is scaled to it.
            m_output = VeskScreenStream::outputSize(size);
            // The portal's size is in layout units and may differ from the stream's pixels on a
            // scaled desktop. The pixel size stands in when the portal names none.
            opened(QRect(m_origin, m_logicalSize.isEmpty() ? size : m_logicalSize), m_output);
        };
        m_pipeWire->frame = [this](const VeskPipeWireCapture::Frame &frame) { takePipeWireFrame(frame); };
        m_pipeWire->failed = [this](const QString &description) { failed(description); };
        m_clock.start();
        QString error;
        if (!m_pipeWire->open(fd, stream.nodeId, &error))
            failed(error);
    }

    // Called on the capture thread without a check for emptiness, so all three must be set before
    // any work is posted to the worker.
    std::function<void(QRect display, QSize outputSize)> opened;
    std::function<void(const QString &description)> failed;
    std::function<void(RawFrame frame)> captured;

private:
    void grab()
    {
        // The capture holds at most three frames that the encoder has not taken yet.
        if (m_inFlight->load() >= 3)
            return;
        // A failed request costs this one frame; the timer tries again at the next tick.
        if (!XShmGetImage(m_display, DefaultRootWindow(m_display), m_image, m_origin.x(), m_origin.y(), AllPlanes))
            return;
        // Drawn straight into the shared image. The next successful XShmGetImage() overwrites it,
        // so the pointer leaves no trail.
        if (m_cursor)
            drawCursor();
        convert(reinterpret_cast<const uint8_t *>(m_image->data), m_image->bytes_per_line, m_displaySize,
                AV_PIX_FMT_BGR0);
    }

    // At the stream's own pace, held to our frame rate: a frame comes at the earliest when the
    // next one is due (a little early counts, so that a source at our very rate is not halved).
    void takePipeWireFrame(const VeskPipeWireCapture::Frame &frame)
    {
        if (m_output.isEmpty() || m_inFlight->load() >= 3)
            return;
        const qint64 now = m_clock.elapsed();
        constexpr qint64 interval = 1000 / VeskScreenStream::framesPerSecond;
        // With an interval of 50, a frame at 10 ms sets the next due time to 60. One at 47 is
        // dropped, since 47 < 60 - 12, while one at 48 passes.
        if (now < m_nextDue - interval / 4)
            return;
        // Counting on from the due time keeps the average rate when a frame comes early: 48
        // against 60 gives 110, not 98. After a pause the current time wins, so missed intervals
        // are not made up in a burst.
        m_nextDue = std::max(now, m_nextDue) + interval;
        convert(frame.pixels, frame.stride, frame.size, pixelFormat(frame.layout));
    }

    // Straight from the captured picture into the encoder's I420 planes, scaled on the way.
    void convert(const uint8_t *pixels, int stride, QSize size, AVPixelFormat format)
    {
        // Returns the same context while sizes and format stay the same and replaces it when they
        // change, so a resized source needs no handling of its own.
        m_scaler = sws_getCachedContext(m_scaler, size.width(), size.height(), format, m_output.width(),
                                        m_output.height(), AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
        if (!m_scaler) {
            // Reported once; otherwise each further frame would repeat the message.
            if (!m_scalerFailed)
                failed(QStringLiteral("Die Bildumrechnung ließ sich nicht einrichten"));
            m_scalerFailed = true;
            return;
        }
        RawFrame frame;
        frame.size = m_output;
        const int w = m_output.width(), h = m_output.height();
        // One full plane and two of a quarter size: 1728x972 takes 1679616 + 2 * 419904 = 2519424
        // bytes. The halves divide evenly because outputSize() returns even numbers.
        frame.planes.resize(qsizetype(w) * h * 3 / 2);
        uint8_t *dst[3] = {reinterpret_cast<uint8_t *>(frame.planes.data()), nullptr, nullptr};
        dst[1] = dst[0] + qsizetype(w) * h;
        dst[2] = dst[1] + qsizetype(w / 2) * (h / 2);
        const int dstStride[3] = {w, w / 2, w / 2};
        const uint8_t *src[1] = {pixels};
        const int srcStride[1] = {stride};
        sws_scale(m_scaler, src, srcStride, 0, size.height(), dst, dstStride);
        frame.pts = m_clock.elapsed();
        // Raised before the frame is posted, so the decrement in encode() cannot run ahead of it.
        ++*m_inFlight;
        captured(std::move(frame));
    }

    // Blends the pointer's ARGB image (premultiplied) into the captured picture.
    void drawCursor()
    {
        XFixesCursorImage *cursor = XFixesGetCursorImage(m_display);
        if (!cursor)
            return;
        // From the pointer's position on the root window to the image's corner within the captured
        // picture. A pointer at x 2000 with hot spot 4 and origin 1920 gives 76. The result can be
        // negative near an edge, so rows and columns are clipped below.
        const int left = cursor->x - cursor->xhot - m_origin.x();
        const int top = cursor->y - cursor->yhot - m_origin.y();
        for (int row = 0; row < cursor->height; ++row) {
            const int y = top + row;
            if (y < 0 || y >= m_displaySize.height())
                continue;
            auto *line = reinterpret_cast<quint32 *>(m_image->data + qsizetype(y) * m_image->bytes_per_line);
            for (int column = 0; column < cursor->width; ++column) {
                const int x = left + column;
                if (x < 0 || x >= m_displaySize.width())
                    continue;
                // XFixes stores each pixel in an unsigned long, 64 bits wide on many systems, with
                // the ARGB value in the low 32. It must be read by element, not as a packed 32-bit
                // array.
                const quint32 pixel = quint32(cursor->pixels[qsizetype(row) * cursor->width + column]);
                const quint32 alpha = pixel >> 24;
                if (alpha == 0)
                    continue;
                const quint32 under = line[x];
                quint32 out = 0;
                for (int shift = 0; shift < 24; shift += 8) {
                    const quint32 c = (pixel >> shift) & 0xff;
                    const quint32 u = (under >> shift) & 0xff;
                    // The colour already contains its alpha, so only the background is weighted:
                    // colour 128 with alpha 128 over 200 gives 128 + 200 * 127 / 255 = 227. The
                    // cap keeps a channel brighter than its alpha from spilling into the next one.
                    out |= qMin<quint32>(255, c + u * (255 - alpha) / 255) << shift;
                }
                line[x] = out;
            }
        }
        XFree(cursor);
    }

    // Copes with a partly opened capture, since open() may have stopped at any step. PipeWire goes
    // first because its frame callback uses the scaler, and the server detaches before the display
    // closes.
    void close()
    {
        delete m_pipeWire;
        m_pipeWire = nullptr;
        if (m_scaler)
            sws_freeContext(m_scaler);
        m_scaler = nullptr;
        if (m_display) {
            if (m_attached)
                XShmDetach(m_display, &m_shm);
            if (m_image) {
                // The pixels belong to the shared segment, which shmdt() unmaps below; with the
                // pointer cleared XDestroyImage() cannot touch them.
                m_image->data = nullptr;
                XDestroyImage(m_image);
            }
            if (m_shm.shmaddr && m_shm.shmaddr != reinterpret_cast<char *>(-1))
                shmdt(m_shm.shmaddr);
            XCloseDisplay(m_display);
        }
        m_display = nullptr;
    }

    // Frames posted to the encoder that encode() has not started on.
    std::shared_ptr<std::atomic<int>> m_inFlight;
    Display *m_display = nullptr;
    XImage *m_image = nullptr;
    XShmSegmentInfo m_shm{};
    bool m_attached = false;
    bool m_cursor = false;
    QPoint m_origin;
    QSize m_displaySize;
    // Empty until the source's size is known, then fixed, because the encoder is opened for
    // exactly this size.
    QSize m_output;
    QSize m_logicalSize;
    SwsContext *m_scaler = nullptr;
    bool m_scalerFailed = false;
    VeskPipeWireCapture *m_pipeWire = nullptr;
    // On m_clock, in milliseconds; used by the PipeWire path alone.
    qint64 m_nextDue = 0;
    QTimer *m_timer = nullptr;
    QElapsedTimer m_clock;
};

// Lives on the encoder thread.
class VeskEncoderWorker : public QObject {
public:
    VeskEncoderWorker(std::shared_ptr<std::atomic<int>> inFlight, std::shared_ptr<std::atomic<bool>> forceKey)
        : m_inFlight(std::move(inFlight))
        , m_forceKey(std::move(forceKey))
    {}
    // The free functions accept null, so this also holds when setUp() failed or did not run. The
    // frame's planes are borrowed and are not freed with it.
    ~VeskEncoderWorker() override
    {
        av_frame_free(&m_frame);
        av_packet_free(&m_packet);
        avcodec_free_context(&m_context);
    }

    // On failure m_context is left null, which encode() takes as the sign to drop frames.
    void setUp(QSize size)
    {
        const AVCodec *codec = avcodec_find_encoder_by_name("libx264");
        if (!codec) {
            qCWarning(lcVeskStream) << "no libx264 encoder";
            return;
        }
        m_context = avcodec_alloc_context3(codec);
        m_context->width = size.width();
        m_context->height = size.height();
        m_context->pix_fmt = AV_PIX_FMT_YUV420P;
        m_context->time_base = {1, 1000};
        m_context->framerate = {VeskScreenStream::framesPerSecond, 1};
        m_context->bit_rate = VeskScreenStream::bitRate;
        m_context->gop_size = VeskScreenStream::keyFrameInterval;
        // Without B-frames packets leave in the order the pictures came in.
        m_context->max_b_frames = 0;
        m_context->profile = FF_PROFILE_H264_MAIN;
        // These are libx264's private options and take effect only when set before
        // avcodec_open2().
        av_opt_set(m_context->priv_data, "profile", "main", 0);
        av_opt_set(m_context->priv_data, "preset", "veryfast", 0);
        av_opt_set(m_context->priv_data, "tune", "zerolatency", 0);
        if (avcodec_open2(m_context, codec, nullptr) < 0) {
            qCWarning(lcVeskStream) << "libx264 did not open";
            avcodec_free_context(&m_context);
            return;
        }
        // Describes the picture but owns no pixel buffer; encode() points it at the planes of the
        // frame in hand.
        m_frame = av_frame_alloc();
        m_packet = av_packet_alloc();
        m_frame->format = AV_PIX_FMT_YUV420P;
        m_frame->width = size.width();
        m_frame->height = size.height();
    }

    void encode(const RawFrame &raw)
    {
        // Comes before the checks, so that dropped frames are counted off too. Otherwise three of
        // them would stop the capture for good.
        --*m_inFlight;
        // Without an encoder the frames are dropped.
        if (!m_context || raw.size != QSize(m_context->width, m_context->height))
            return;
        QElapsedTimer timer;
        timer.start();
        const int w = raw.size.width(), h = raw.size.height();
        // constData() avoids a deep copy of the shared array. The frame carries no
        // reference-counted buffer, so libavcodec copies what it keeps and the planes need to live
        // only for this call.
        auto *base = reinterpret_cast<uint8_t *>(const_cast<char *>(raw.planes.constData()));
        m_frame->data[0] = base;
        m_frame->data[1] = base + qsizetype(w) * h;
        m_frame->data[2] = m_frame->data[1] + qsizetype(w / 2) * (h / 2);
        m_frame->linesize[0] = w;
        m_frame->linesize[1] = m_frame->linesize[2] = w / 2;
        m_frame->pts = raw.pts;
        // Reads and clears in one step: several requests before a frame merge into one key frame.
        // It stands after the checks above, so a dropped frame does not use up a request.
        const bool forceKey = m_forceKey->exchange(false);
        m_frame->pict_type = forceKey ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
        m_frame->key_frame = forceKey ? 1 : 0;
        if (avcodec_send_frame(m_context, m_frame) < 0)
            return;
        while (avcodec_receive_packet(m_context, m_packet) == 0) {
            const QByteArray annexB(reinterpret_cast<const char *>(m_packet->data), m_packet->size);
            const VeskH264::AccessUnit unit = VeskH264::fromAnnexB(annexB);
            // Parameter sets need not come with each packet. The last complete pair is kept and
            // attached to the frames that follow.
            if (!unit.sps.isEmpty() && !unit.pps.isEmpty())
                m_config = VeskH264::parameterSets(unit.sps, unit.pps);
            VeskEncodedFrame frame;
            frame.nalUnits = unit.nalUnits;
            frame.config = m_config;
            frame.keyFrame = (m_packet->flags & AV_PKT_FLAG_KEY) != 0;
            frame.encodeMs = double(timer.nsecsElapsed()) / 1e6;
            av_packet_unref(m_packet);
            encoded(std::move(frame));
        }
    }

    std::function<void(VeskEncodedFrame frame)> encoded;

private:
    std::shared_ptr<std::atomic<int>> m_inFlight;
    std::shared_ptr<std::atomic<bool>> m_forceKey;
    AVCodecContext *m_context = nullptr;
    AVFrame *m_frame = nullptr;
    AVPacket *m_packet = nullptr;
    QByteArray m_config;
};

// Both workers are created without a parent, which moveToThread() requires; their deletion hangs
// on the finished() signal of their thread instead.
VeskScreenStream::VeskScreenStream(QObject *parent)
    : QObject(parent)
    , m_inFlight(std::make_shared<std::atomic<int>>(0))
    , m_forceKey(std::make_shared<std::atomic<bool>>(false))
{
    qRegisterMetaType<VeskEncodedFrame>();
    m_capture = new VeskCaptureWorker(m_inFlight);
    m_encoder = new VeskEncoderWorker(m_inFlight, m_forceKey);
    m_capture->moveToThread(&m_captureThread);
    m_encoder->moveToThread(&m_encoderThread);
    connect(&m_captureThread, &QThread::finished, m_capture, &QObject::deleteLater);
    connect(&m_encoderThread, &QThread::finished, m_encoder, &QObject::deleteLater);
    // The encoder is set up on its own thread before the first captured frame reaches it: both
    // arrive through the same queue. Posts to a destroyed object are dropped by Qt, and the stream
    // outlives both threads, so no callback reaches an object that is gone.
    VeskEncoderWorker *encoder = m_encoder;
    m_capture->opened = [this, encoder](QRect display, QSize output) {
        QMetaObject::invokeMethod(encoder, [encoder, output] { encoder->setUp(output); }, Qt::QueuedConnection);
        QMetaObject::invokeMethod(this, [this, display] { emit started(display); }, Qt::QueuedConnection);
    };
    m_capture->failed = [this](const QString &description) {
        QMetaObject::invokeMethod(this, [this, description] { emit failed(description); }, Qt::QueuedConnection);
    };
    m_capture->captured = [encoder](RawFrame frame) {
        QMetaObject::invokeMethod(encoder, [encoder, frame = std::move(frame)] { encoder->encode(frame); },
                                  Qt::QueuedConnection);
    };
    m_encoder->encoded = [this](VeskEncodedFrame frame) {
        QMetaObject::invokeMethod(this, [this, frame = std::move(frame)] { emit encoded(frame); },
                                  Qt::QueuedConnection);
    };
    m_captureThread.setObjectName(QStringLiteral("vesk-capture"));
    m_encoderThread.setObjectName(QStringLiteral("vesk-encoder"));
    // Started after the callbacks are set, since the workers call them from these threads.
    m_encoderThread.start();
    m_captureThread.start();
}

// Capture ends first, so that nothing is posted to an encoder already deleted. After retire() has
// run its course both waits return at once.
VeskScreenStream::~VeskScreenStream()
{
    m_captureThread.quit();
    m_captureThread.wait();
    m_encoderThread.quit();
    m_encoderThread.wait();
}

void VeskScreenStream::start()
{
    if (DesktopSession::isWayland()) {
        startPortal();
        return;
    }
    QMetaObject::invokeMethod(m_capture, [capture = m_capture] { capture->open(); }, Qt::QueuedConnection);
}

void VeskScreenStream::startPortal()
{
    m_portal = new ScreenCastPortal(portalBus(), this);
    connect(m_portal, &ScreenCastPortal::refused, this, &VeskScreenStream::refused);
    // The portal object stays on this thread; just the descriptor and a copy of the stream's
    // description move to the capture thread.
    connect(m_portal, &ScreenCastPortal::ready, this, [this](const QList<ScreenCastPortal::Stream> &streams, int fd) {
        // One monitor was asked for; the first stream is it.
        const ScreenCastPortal::Stream stream = streams.constFirst();
        QMetaObject::invokeMethod(m_capture, [capture = m_capture, fd, stream] { capture->openPipeWire(fd, stream); },
                                  Qt::QueuedConnection);
    });
    m_portal->start();
}

void VeskScreenStream::retire()
{
    // The portal session ends now: the desktop stops sharing the screen at once.
    delete m_portal;
    m_portal = nullptr;
    // Cuts what this object emits. The threads' finished() connections have other senders and
    // survive, including those that delete the workers.
    disconnect(this, nullptr, nullptr, nullptr);
    setParent(nullptr);
    // The capture thread ends first, since it posts to the encoder; finished() comes from each
    // thread just before it ends, so the waits after it are short ones.
    connect(&m_captureThread, &QThread::finished, this, [this] {
        m_captureThread.wait();
        m_encoderThread.quit();
    }, Qt::QueuedConnection);
    connect(&m_encoderThread, &QThread::finished, this, [this] {
        m_encoderThread.wait();
        deleteLater();
    }, Qt::QueuedConnection);
    // Comes after the connections above, so that finished() cannot be missed. The rest runs from
    // this thread's event loop.
    m_captureThread.quit();
}

// Presumes retire(), which told the capture thread to quit. Both waits share one deadline: of 500
// ms, a capture that takes 300 leaves 200 for the encoder. When time runs out the object stays
// alive and the steps set up in retire() remain in force. The caller must not use the pointer
// afterwards.
void VeskScreenStream::finish(int milliseconds)
{
    QDeadlineTimer deadline(milliseconds);
    if (!m_captureThread.wait(deadline))
        return;
    m_encoderThread.quit();
    if (m_encoderThread.wait(deadline))
        delete this;
}

// The request stays pending until encode() picks it up, even if no frame is under way.
void VeskScreenStream::requestKeyFrame()
{
    m_forceKey->store(true);
}

// Scales down but not up, then rounds to even numbers because I420 halves both directions for
// colour. 3456x2158 has scale 0.5, giving 1728x1079 and finally 1728x1078; 1366x767 keeps its
// scale and becomes 1366x766.
QSize VeskScreenStream::outputSize(QSize display)
{
    const double scale = std::min(1.0, double(maxWidth) / double(display.width()));
    int width = int(double(display.width()) * scale);
    int height = int(double(display.height()) * scale);
    return {width - width % 2, height - height % 2};
}
