/*
 * Pulls video from a PipeWire node and hands out a view of the newest picture without copying it.
 * open() builds loop, context, core and stream in that order, offers the accepted formats and ties
 * the loop's descriptor to a QSocketNotifier, so that the listeners run inside the Qt event loop.
 * A negotiated format passes through onParamChanged(), which stores size and layout in Private;
 * onProcess() relies on both to check and describe a buffer. Failures the listeners notice go
 * through Private::fail(), and the destructor takes everything down in reverse order.
 */
#include "Vesk/VeskPipeWireCapture.h"

#include "Logging/Logging.h"
#include "Vesk/VeskScreenStream.h"

#include <QSocketNotifier>

#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include <mutex>

#include <unistd.h>

// State shared with the C listeners, which get a pointer to it as their `data`. The PipeWire
// pointers stay null until open() reaches their step, and the destructor goes by that.
struct VeskPipeWireCapture::Private {
    VeskPipeWireCapture *owner = nullptr;
    pw_loop *loop = nullptr;
    bool entered = false;
    pw_context *context = nullptr;
    pw_core *core = nullptr;
    pw_stream *stream = nullptr;
    spa_hook coreListener{};
    spa_hook streamListener{};
    QSocketNotifier *notifier = nullptr;
    QSize size;
    Layout layout = Layout::bgrx;
    // Set at the first streaming state and kept, so that an unconnected state before streaming
    // began is not taken for the end of the share.
    bool streaming = false;
    bool broken = false;

    // Reports only the first failure: an error state followed by a disconnect would otherwise
    // reach `failed` twice. The flag is set before the callback runs, so a failure raised from
    // within it stops at the check as well.
    void fail(const QString &description)
    {
        if (broken)
            return;
        broken = true;
        if (owner->failed)
            owner->failed(description);
    }
};

namespace {

void ensureInit()
{
    // PipeWire has to be initialized before its other functions are used; the flag keeps that to
    // one run per process, however many captures are opened and on whichever threads.
    static std::once_flag once;
    std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

void onCoreError(void *data, uint32_t id, int, int res, const char *message)
{
    auto *d = static_cast<VeskPipeWireCapture::Private *>(data);
    qCWarning(lcVeskStream) << "PipeWire error on" << id << res << message;
    // An error on the core's own id concerns the connection as a whole. Errors on other ids are
    // only logged.
    if (id == PW_ID_CORE)
        d->fail(QStringLiteral("Die Verbindung zu PipeWire ist abgebrochen"));
}

void onStateChanged(void *data, pw_stream_state, pw_stream_state state, const char *error)
{
    auto *d = static_cast<VeskPipeWireCapture::Private *>(data);
    qCDebug(lcVeskStream) << "PipeWire stream state" << pw_stream_state_as_string(state);
    if (state == PW_STREAM_STATE_ERROR) {
        qCWarning(lcVeskStream) << "PipeWire stream failed:" << error;
        d->fail(QStringLiteral("Die Bildschirmfreigabe ist abgebrochen"));
    } else if (state == PW_STREAM_STATE_STREAMING) {
        d->streaming = true;
    } else if (state == PW_STREAM_STATE_UNCONNECTED && d->streaming) {
        d->fail(QStringLiteral("Die Bildschirmfreigabe wurde beendet"));
    }
}

// Only a format that is set matters here; null means it was cleared, and the last size then stays
// in place. The answer is the list of acceptable buffer memory, and `negotiated` is told last,
// when size and layout are both stored.
void onParamChanged(void *data, uint32_t id, const spa_pod *param)
{
    auto *d = static_cast<VeskPipeWireCapture::Private *>(data);
    if (id != SPA_PARAM_Format || !param)
        return;
    spa_video_info_raw info{};
    uint32_t mediaType = 0, mediaSubtype = 0;
    if (spa_format_parse(param, &mediaType, &mediaSubtype) < 0 || mediaType != SPA_MEDIA_TYPE_video
        || mediaSubtype != SPA_MEDIA_SUBTYPE_raw || spa_format_video_raw_parse(param, &info) < 0)
        return;
    switch (info.format) {
    case SPA_VIDEO_FORMAT_BGRx:
        d->layout = VeskPipeWireCapture::Layout::bgrx;
        break;
    case SPA_VIDEO_FORMAT_BGRA:
        d->layout = VeskPipeWireCapture::Layout::bgra;
        break;
    case SPA_VIDEO_FORMAT_RGBx:
        d->layout = VeskPipeWireCapture::Layout::rgbx;
        break;
    case SPA_VIDEO_FORMAT_RGBA:
        d->layout = VeskPipeWireCapture::Layout::rgba;
        break;
    default:
        d->fail(QStringLiteral("Das Bildformat der Bildschirmfreigabe wird nicht unterstützt"));
        return;
    }
    // The same bounds as offered in formats(), checked again before the numbers are used. At 16384
    // pixels a row takes 65536 bytes, so the conversions to int and the sums in onProcess() stay
    // in range.
    if (info.size.width < 2 || info.size.height < 2 || info.size.width > 16384 || info.size.height > 16384) {
        d->fail(QStringLiteral("Die Bildschirmfreigabe meldet keine brauchbare Größe"));
        return;
    }
    d->size = QSize(int(info.size.width), int(info.size.height));

    // Shared memory only: a DMA-buf would have to be copied out of the graphics card first.
    uint8_t buffer[256];
    spa_pod_builder builder{};
    spa_pod_builder_init(&builder, buffer, sizeof buffer);
    spa_pod_frame frame{};
    spa_pod_builder_push_object(&builder, &frame, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers);
    spa_pod_builder_prop(&builder, SPA_PARAM_BUFFERS_dataType, 0);
    // A mask with one bit per memory type, so that one number admits both kinds.
    spa_pod_builder_int(&builder, (1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr));
    const spa_pod *params[1] = {static_cast<const spa_pod *>(spa_pod_builder_pop(&builder, &frame))};
    pw_stream_update_params(d->stream, params, 1);
    if (d->owner->negotiated)
        d->owner->negotiated(d->size);
}

void onProcess(void *data)
{
    auto *d = static_cast<VeskPipeWireCapture::Private *>(data);
    // Only the newest picture matters: older ones still queued go back unread.
    pw_buffer *newest = nullptr;
    // With A, B and C queued, A goes back when B arrives, B goes back when C arrives, and C is the
    // one left to read.
    while (pw_buffer *next = pw_stream_dequeue_buffer(d->stream)) {
        if (newest)
            pw_stream_queue_buffer(d->stream, newest);
        newest = next;
    }
    if (!newest)
        return;
    const spa_buffer *buffer = newest->buffer;
    if (buffer->n_datas > 0 && !d->size.isEmpty() && d->owner->frame) {
        const spa_data &plane = buffer->datas[0];
        const spa_chunk *chunk = plane.chunk;
        // Rows may be padded, so the stride can exceed the visible bytes. For 1920x1080 with a
        // stride of 7936, a row has 7680 visible bytes and the picture ends at 7936 * 1079 + 7680
        // = 8570624 bytes past the offset: the last row needs no padding. The sums are 64-bit so
        // that they cannot wrap.
        const qint64 rowBytes = qint64(d->size.width()) * 4;
        const qint64 stride = chunk && chunk->stride > 0 ? chunk->stride : rowBytes;
        const qint64 offset = chunk ? chunk->offset : 0;
        // The whole picture must lie inside the mapped memory.
        const bool inside = plane.data && chunk && !(chunk->flags & SPA_CHUNK_FLAG_CORRUPTED) && chunk->size > 0
                            && stride >= rowBytes
                            && offset + stride * (d->size.height() - 1) + rowBytes <= qint64(plane.maxsize);
        if (inside) {
            VeskPipeWireCapture::Frame frame;
            frame.pixels = static_cast<const unsigned char *>(plane.data) + offset;
            frame.stride = int(stride);
            frame.size = d->size;
            frame.layout = d->layout;
            d->owner->frame(frame);
        }
    }
    // Given back also when the picture was skipped, or the stream would run out of buffers. From
    // here on the memory may be written again, so `pixels` holds only during the callback; a
    // receiver that needs it longer must copy it.
    pw_stream_queue_buffer(d->stream, newest);
}

// The listener keeps a pointer to this table rather than a copy, so it has to outlive every
// capture. Events left null are not delivered.
const pw_core_events coreEvents = [] {
    pw_core_events events{};
    events.version = PW_VERSION_CORE_EVENTS;
    events.error = onCoreError;
    return events;
}();

const pw_stream_events streamEvents = [] {
    pw_stream_events events{};
    events.version = PW_VERSION_STREAM_EVENTS;
    events.state_changed = onStateChanged;
    events.param_changed = onParamChanged;
    events.process = onProcess;
    return events;
}();

// What we read: 32-bit RGB in any of the four byte orders, any size, at most our frame rate.
const spa_pod *formats(spa_pod_builder *builder, int framesPerSecond)
{
    // In a SPA choice the first value is the default. An enumeration therefore names BGRx twice,
    // once as the preference and once as a member of the list; a range reads default, minimum,
    // maximum. The pod lies in the builder's memory and is valid only as long as that is.
    spa_pod_frame object{}, choice{};
    spa_pod_builder_push_object(builder, &object, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat);
    spa_pod_builder_prop(builder, SPA_FORMAT_mediaType, 0);
    spa_pod_builder_id(builder, SPA_MEDIA_TYPE_video);
    spa_pod_builder_prop(builder, SPA_FORMAT_mediaSubtype, 0);
    spa_pod_builder_id(builder, SPA_MEDIA_SUBTYPE_raw);

    spa_pod_builder_prop(builder, SPA_FORMAT_VIDEO_format, 0);
    spa_pod_builder_push_choice(builder, &choice, SPA_CHOICE_Enum, 0);
    spa_pod_builder_id(builder, SPA_VIDEO_FORMAT_BGRx);
    for (const auto format : {SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA, SPA_VIDEO_FORMAT_RGBx, SPA_VIDEO_FORMAT_RGBA})
        spa_pod_builder_id(builder, format);
    spa_pod_builder_pop(builder, &choice);

    spa_pod_builder_prop(builder, SPA_FORMAT_VIDEO_size, 0);
    spa_pod_builder_push_choice(builder, &choice, SPA_CHOICE_Range, 0);
    spa_pod_builder_rectangle(builder, 1920, 1080);
    spa_pod_builder_rectangle(builder, 2, 2);
    spa_pod_builder_rectangle(builder, 16384, 16384);
    spa_pod_builder_pop(builder, &choice);

    spa_pod_builder_prop(builder, SPA_FORMAT_VIDEO_framerate, 0);
    spa_pod_builder_push_choice(builder, &choice, SPA_CHOICE_Range, 0);
    spa_pod_builder_fraction(builder, uint32_t(framesPerSecond), 1);
    // A rate of 0/1 stands for a variable one, as screen casts use that send a picture only on
    // change. The limit is set by the maximum rate below.
    spa_pod_builder_fraction(builder, 0, 1);
    spa_pod_builder_fraction(builder, 1000, 1);
    spa_pod_builder_pop(builder, &choice);

    spa_pod_builder_prop(builder, SPA_FORMAT_VIDEO_maxFramerate, 0);
    spa_pod_builder_push_choice(builder, &choice, SPA_CHOICE_Range, 0);
    spa_pod_builder_fraction(builder, uint32_t(framesPerSecond), 1);
    spa_pod_builder_fraction(builder, 1, 1);
    spa_pod_builder_fraction(builder, uint32_t(framesPerSecond), 1);
    spa_pod_builder_pop(builder, &choice);
    return static_cast<const spa_pod *>(spa_pod_builder_pop(builder, &object));
}

} // namespace

VeskPipeWireCapture::VeskPipeWireCapture()
    : d(std::make_unique<Private>())
{
    d->owner = this;
}

// The notifier goes first, so that nothing iterates a loop being torn down. The hooks are removed
// before their objects are destroyed, which keeps state changes during teardown from calling into
// the owner. The null checks make this work after open() stopped at any step.
VeskPipeWireCapture::~VeskPipeWireCapture()
{
    delete d->notifier;
    if (d->stream) {
        spa_hook_remove(&d->streamListener);
        pw_stream_destroy(d->stream);
    }
    if (d->core) {
        spa_hook_remove(&d->coreListener);
        pw_core_disconnect(d->core);
    }
    if (d->context)
        pw_context_destroy(d->context);
    if (d->loop) {
        if (d->entered)
            pw_loop_leave(d->loop);
        pw_loop_destroy(d->loop);
    }
}

// Call it once per object: a second call would overwrite the pointers the destructor releases. On
// failure, whatever was already built stays in Private until then. `error` is written without a
// null check.
bool VeskPipeWireCapture::open(int pipeWireFd, unsigned nodeId, QString *error)
{
    ensureInit();
    d->loop = pw_loop_new(nullptr);
    if (d->loop) {
        pw_loop_enter(d->loop);
        d->entered = true;
        d->context = pw_context_new(d->loop, nullptr, 0);
    }
    // Covers a failed loop too, since the context is then still null. The descriptor has not been
    // handed to PipeWire yet, so it is closed here.
    if (!d->context) {
        ::close(pipeWireFd);
        *error = QStringLiteral("PipeWire ließ sich nicht einrichten");
        return false;
    }
    // The descriptor belongs to the core from here on, also when connecting fails.
    d->core = pw_context_connect_fd(d->context, pipeWireFd, nullptr, 0);
    if (!d->core) {
        *error = QStringLiteral("Keine Verbindung zu PipeWire");
        return false;
    }
    pw_core_add_listener(d->core, &d->coreListener, &coreEvents, d.get());
    d->stream = pw_stream_new(d->core, "quorvane-screen",
                              pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                                                PW_KEY_MEDIA_ROLE, "Screen", nullptr));
    if (!d->stream) {
        *error = QStringLiteral("Kein PipeWire-Datenstrom");
        return false;
    }
    pw_stream_add_listener(d->stream, &d->streamListener, &streamEvents, d.get());
    uint8_t buffer[1024];
    spa_pod_builder builder{};
    spa_pod_builder_init(&builder, buffer, sizeof buffer);
    const spa_pod *params[1] = {formats(&builder, VeskScreenStream::framesPerSecond)};
    // Mapping the buffers is what fills the plane's `data` pointer that onProcess() reads.
    if (pw_stream_connect(d->stream, PW_DIRECTION_INPUT, nodeId,
                          pw_stream_flags(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS), params, 1)
        < 0) {
        *error = QStringLiteral("Der Datenstrom der Bildschirmfreigabe ließ sich nicht öffnen");
        return false;
    }
    // PipeWire's loop runs inside this thread's event loop: its descriptor wakes us.
    d->notifier = new QSocketNotifier(pw_loop_get_fd(d->loop), QSocketNotifier::Read, this);
    connect(d->notifier, &QSocketNotifier::activated, this, [this] { pw_loop_iterate(d->loop, 0); });
    // Handles what is already pending, without waiting. Listeners can run in here, so the
    // callbacks should be set before open() is called.
    pw_loop_iterate(d->loop, 0);
    return true;
}
