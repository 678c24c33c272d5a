#include "Support/SupporterWebRTC.h"

#include "Logging/Logging.h"
#include "Support/RemoteVideoTrack.h"
#include "Support/SupportInput.h"
#include "Support/WebRTCPayload.h"

#include <QMetaObject>
#include <QPointer>
#include <QUrl>

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/video/video.h>
#define GST_USE_UNSTABLE_API
#include <gst/webrtc/webrtc.h>

#include <mutex>
#include <vector>

namespace {

// Offered in this order; the other side picks one. Payload types from the dynamic range.
constexpr auto receiveCaps = "application/x-rtp,media=video,encoding-name=VP8,payload=96,clock-rate=90000;"
                             "application/x-rtp,media=video,encoding-name=H264,payload=102,clock-rate=90000,"
                             "packetization-mode=(string)1,profile-level-id=(string)42e01f";

void ensureGStreamer()
{
    static std::once_flag once;
    std::call_once(once, [] { gst_init(nullptr, nullptr); });
}

// "stun:host:port" → "stun://host:port"; "turn:host:port?transport=udp" with its login →
// "turn://user:credential@host:port?transport=udp" (webrtcbin's form). Empty when not usable.
QString gstServerUri(const QString &url, const WebRTCPayload::IceServer &server)
{
    const qsizetype colon = url.indexOf(QLatin1Char(':'));
    if (colon <= 0)
        return {};
    const QString scheme = url.left(colon).toLower();
    QString rest = url.mid(colon + 1);
    while (rest.startsWith(QLatin1Char('/')))
        rest.remove(0, 1);
    if (rest.isEmpty())
        return {};
    if (scheme == QLatin1String("stun") || scheme == QLatin1String("stuns"))
        return QStringLiteral("stun://") + rest;
    if (scheme != QLatin1String("turn") && scheme != QLatin1String("turns"))
        return {};
    QString login;
    if (server.username && server.credential) {
        login = QString::fromUtf8(QUrl::toPercentEncoding(*server.username)) + QLatin1Char(':')
                + QString::fromUtf8(QUrl::toPercentEncoding(*server.credential)) + QLatin1Char('@');
    }
    return scheme + QStringLiteral("://") + login + rest;
}

} // namespace

struct SupporterWebRTC::Media {
    SupporterWebRTC *owner = nullptr;
    GstElement *pipeline = nullptr;
    GstElement *webrtc = nullptr;
    GstWebRTCDataChannel *channel = nullptr;
    std::shared_ptr<RemoteVideoTrack> track = std::make_shared<RemoteVideoTrack>();

    // The media ids of our offer by line, written on webrtcbin's thread and read on both.
    std::mutex midsMutex;
    std::vector<QString> mids;
    bool videoLinked = false; // media thread only

    // Calls the owner's callback on the main thread while the owner lives. Captures only the owner:
    // a report still queued when stop() has released this object must not reach into it.
    template <typename Fn>
    void toMain(Fn fn)
    {
        QMetaObject::invokeMethod(owner, [owner = owner, fn = std::move(fn)] { fn(owner); }, Qt::QueuedConnection);
    }

    static void onOfferCreated(GstPromise *promise, gpointer user);
    static void onIceCandidate(GstElement *, guint mline, gchar *line, gpointer user);
    static void onIceStateChanged(GObject *webrtc, GParamSpec *, gpointer user);
    static void onPadAdded(GstElement *, GstPad *pad, gpointer user);
    static void onDecodedPad(GstElement *, GstPad *pad, gpointer user);
    static GstFlowReturn onSample(GstAppSink *sink, gpointer user);

    ~Media()
    {
        if (webrtc)
            g_signal_handlers_disconnect_by_data(webrtc, this);
        if (pipeline) {
            // Joins the media threads and webrtcbin's own; no callback runs after this.
            gst_element_set_state(pipeline, GST_STATE_NULL);
            gst_object_unref(pipeline);
        }
        if (channel)
            g_object_unref(channel);
    }
};

void SupporterWebRTC::Media::onOfferCreated(GstPromise *promise, gpointer user)
{
    auto *media = static_cast<Media *>(user);
    GstWebRTCSessionDescription *offer = nullptr;
    if (gst_promise_wait(promise) == GST_PROMISE_RESULT_REPLIED) {
        if (const GstStructure *reply = gst_promise_get_reply(promise))
            gst_structure_get(reply, "offer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &offer, nullptr);
    }
    gst_promise_unref(promise);
    if (!offer) {
        qCWarning(lcServices) << "Fernwartung: kein Angebot erstellt";
        return;
    }
    {
        const std::lock_guard lock(media->midsMutex);
        media->mids.clear();
        for (guint i = 0; i < gst_sdp_message_medias_len(offer->sdp); ++i) {
            const gchar *mid = gst_sdp_media_get_attribute_val(gst_sdp_message_get_media(offer->sdp, i), "mid");
            media->mids.push_back(mid ? QString::fromUtf8(mid) : QString());
        }
    }
    g_signal_emit_by_name(media->webrtc, "set-local-description", offer, nullptr);
    gchar *text = gst_sdp_message_as_text(offer->sdp);
    const QString sdp = QString::fromUtf8(text);
    g_free(text);
    gst_webrtc_session_description_free(offer);
    media->toMain([sdp](SupporterWebRTC *owner) {
        if (owner->onLocalSignal)
            owner->onLocalSignal(WebRTCPayload::offer(sdp));
    });
}

void SupporterWebRTC::Media::onIceCandidate(GstElement *, guint mline, gchar *line, gpointer user)
{
    auto *media = static_cast<Media *>(user);
    std::optional<QString> mid;
    {
        const std::lock_guard lock(media->midsMutex);
        if (mline < media->mids.size() && !media->mids[mline].isEmpty())
            mid = media->mids[mline];
    }
    const nlohmann::json payload = WebRTCPayload::candidate(QString::fromUtf8(line), mline, mid);
    media->toMain([payload](SupporterWebRTC *owner) {
        if (owner->onLocalSignal)
            owner->onLocalSignal(payload);
    });
}

void SupporterWebRTC::Media::onIceStateChanged(GObject *webrtc, GParamSpec *, gpointer user)
{
    auto *media = static_cast<Media *>(user);
    GstWebRTCICEConnectionState state = GST_WEBRTC_ICE_CONNECTION_STATE_NEW;
    g_object_get(webrtc, "ice-connection-state", &state, nullptr);
    switch (state) {
    case GST_WEBRTC_ICE_CONNECTION_STATE_CONNECTED:
    case GST_WEBRTC_ICE_CONNECTION_STATE_COMPLETED:
        media->toMain([](SupporterWebRTC *owner) {
            if (owner->onConnected)
                owner->onConnected();
        });
        break;
    case GST_WEBRTC_ICE_CONNECTION_STATE_FAILED:
    case GST_WEBRTC_ICE_CONNECTION_STATE_DISCONNECTED:
    case GST_WEBRTC_ICE_CONNECTION_STATE_CLOSED:
        media->toMain([](SupporterWebRTC *owner) {
            if (owner->onClosed)
                owner->onClosed();
        });
        break;
    default:
        break;
    }
}

void SupporterWebRTC::Media::onPadAdded(GstElement *, GstPad *pad, gpointer user)
{
    auto *media = static_cast<Media *>(user);
    if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC || media->videoLinked)
        return;
    media->videoLinked = true;
    // decodebin picks the depayloader and decoder for whichever codec the other side chose.
    GstElement *decoder = gst_element_factory_make("decodebin", nullptr);
    if (!decoder) {
        qCWarning(lcServices) << "Fernwartung: decodebin fehlt";
        return;
    }
    g_signal_connect(decoder, "pad-added", G_CALLBACK(onDecodedPad), media);
    gst_bin_add(GST_BIN(media->pipeline), decoder);
    gst_element_sync_state_with_parent(decoder);
    GstPad *sink = gst_element_get_static_pad(decoder, "sink");
    gst_pad_link(pad, sink);
    gst_object_unref(sink);
    std::shared_ptr<RemoteVideoTrack> track = media->track;
    media->toMain([track](SupporterWebRTC *owner) {
        if (owner->onRemoteVideoTrack)
            owner->onRemoteVideoTrack(track);
    });
}

void SupporterWebRTC::Media::onDecodedPad(GstElement *, GstPad *pad, gpointer user)
{
    auto *media = static_cast<Media *>(user);
    GstCaps *caps = gst_pad_get_current_caps(pad);
    if (!caps)
        caps = gst_pad_query_caps(pad, nullptr);
    const bool video = caps && gst_caps_get_size(caps) > 0
                       && g_str_has_prefix(gst_structure_get_name(gst_caps_get_structure(caps, 0)), "video/");
    if (caps)
        gst_caps_unref(caps);
    if (!video)
        return;
    GstElement *queue = gst_element_factory_make("queue", nullptr);
    GstElement *convert = gst_element_factory_make("videoconvert", nullptr);
    GstElement *sink = gst_element_factory_make("appsink", nullptr);
    if (!queue || !convert || !sink) {
        qCWarning(lcServices) << "Fernwartung: Videoelemente fehlen";
        return;
    }
    GstCaps *bgrx = gst_caps_from_string("video/x-raw,format=BGRx");
    // Only the newest picture matters: a late one is dropped rather than shown late.
    g_object_set(sink, "caps", bgrx, "sync", FALSE, "max-buffers", 2, "drop", TRUE, nullptr);
    gst_caps_unref(bgrx);
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = &Media::onSample;
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, media, nullptr);
    gst_bin_add_many(GST_BIN(media->pipeline), queue, convert, sink, nullptr);
    gst_element_link_many(queue, convert, sink, nullptr);
    for (GstElement *element : {sink, convert, queue})
        gst_element_sync_state_with_parent(element);
    GstPad *queueSink = gst_element_get_static_pad(queue, "sink");
    gst_pad_link(pad, queueSink);
    gst_object_unref(queueSink);
}

GstFlowReturn SupporterWebRTC::Media::onSample(GstAppSink *sink, gpointer user)
{
    auto *media = static_cast<Media *>(user);
    GstSample *sample = gst_app_sink_pull_sample(sink);
    if (!sample)
        return GST_FLOW_OK;
    GstVideoInfo info;
    GstVideoFrame frame;
    if (gst_video_info_from_caps(&info, gst_sample_get_caps(sample))
        && gst_video_frame_map(&frame, &info, gst_sample_get_buffer(sample), GST_MAP_READ)) {
        VideoFrame picture;
        picture.data = static_cast<const uchar *>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0));
        picture.width = GST_VIDEO_FRAME_WIDTH(&frame);
        picture.height = GST_VIDEO_FRAME_HEIGHT(&frame);
        picture.stride = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0);
        media->track->deliver(picture);
        gst_video_frame_unmap(&frame);
    }
    gst_sample_unref(sample);
    return GST_FLOW_OK;
}

SupporterWebRTC::SupporterWebRTC(QObject *parent)
    : QObject(parent)
{
}

SupporterWebRTC::~SupporterWebRTC()
{
    stop();
}

void SupporterWebRTC::start(const nlohmann::json &iceServers)
{
    if (m_media)
        return;
    ensureGStreamer();
    auto media = std::make_unique<Media>();
    media->owner = this;
    media->pipeline = gst_pipeline_new(nullptr);
    media->webrtc = gst_element_factory_make("webrtcbin", nullptr);
    if (!media->pipeline || !media->webrtc) {
        qCWarning(lcServices) << "Fernwartung: webrtcbin fehlt";
        if (media->webrtc)
            gst_object_unref(media->webrtc);
        media->webrtc = nullptr;
        m_media = std::move(media);
        return;
    }
    gst_bin_add(GST_BIN(media->pipeline), media->webrtc);
    g_object_set(media->webrtc, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, nullptr);

    bool haveStun = false;
    for (const WebRTCPayload::IceServer &server : WebRTCPayload::iceServers(iceServers)) {
        for (const QString &url : server.urls) {
            const QString uri = gstServerUri(url, server);
            if (uri.startsWith(QLatin1String("stun://"))) {
                // webrtcbin takes a single STUN server: the first one given.
                if (!haveStun)
                    g_object_set(media->webrtc, "stun-server", uri.toUtf8().constData(), nullptr);
                haveStun = true;
            } else if (!uri.isEmpty()) {
                gboolean added = FALSE;
                g_signal_emit_by_name(media->webrtc, "add-turn-server", uri.toUtf8().constData(), &added);
            }
        }
    }

    gst_element_set_state(media->pipeline, GST_STATE_READY);
    GstCaps *caps = gst_caps_from_string(receiveCaps);
    GstWebRTCRTPTransceiver *transceiver = nullptr;
    g_signal_emit_by_name(media->webrtc, "add-transceiver", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY, caps,
                          &transceiver);
    gst_caps_unref(caps);
    if (transceiver)
        gst_object_unref(transceiver);
    // Made before the offer, so that the offer carries the application line the channel needs.
    GstStructure *options = gst_structure_new("options", "ordered", G_TYPE_BOOLEAN, TRUE, nullptr);
    g_signal_emit_by_name(media->webrtc, "create-data-channel", "input", options, &media->channel);
    gst_structure_free(options);

    Media *raw = media.get();
    g_signal_connect(media->webrtc, "on-ice-candidate", G_CALLBACK(Media::onIceCandidate), raw);
    g_signal_connect(media->webrtc, "notify::ice-connection-state", G_CALLBACK(Media::onIceStateChanged), raw);
    g_signal_connect(media->webrtc, "pad-added", G_CALLBACK(Media::onPadAdded), raw);
    gst_element_set_state(media->pipeline, GST_STATE_PLAYING);

    GstPromise *promise = gst_promise_new_with_change_func(&Media::onOfferCreated, raw, nullptr);
    g_signal_emit_by_name(media->webrtc, "create-offer", nullptr, promise);
    m_media = std::move(media);
}

void SupporterWebRTC::handleRemoteSignal(const nlohmann::json &payload)
{
    if (!m_media || !m_media->webrtc)
        return;
    const WebRTCPayload::Remote remote = WebRTCPayload::parseRemote(payload);
    if (const auto *description = std::get_if<WebRTCPayload::Description>(&remote)) {
        GstSDPMessage *sdp = nullptr;
        gst_sdp_message_new(&sdp);
        const QByteArray text = description->sdp.toUtf8();
        if (gst_sdp_message_parse_buffer(reinterpret_cast<const guint8 *>(text.constData()), guint(text.size()), sdp)
            != GST_SDP_OK) {
            gst_sdp_message_free(sdp);
            return;
        }
        using Type = WebRTCPayload::Description::Type;
        const GstWebRTCSDPType type = description->type == Type::answer  ? GST_WEBRTC_SDP_TYPE_ANSWER
                                      : description->type == Type::offer ? GST_WEBRTC_SDP_TYPE_OFFER
                                                                         : GST_WEBRTC_SDP_TYPE_PRANSWER;
        GstWebRTCSessionDescription *remoteDescription = gst_webrtc_session_description_new(type, sdp);
        g_signal_emit_by_name(m_media->webrtc, "set-remote-description", remoteDescription, nullptr);
        gst_webrtc_session_description_free(remoteDescription);
        return;
    }
    if (const auto *candidate = std::get_if<WebRTCPayload::Candidate>(&remote)) {
        {
            // An index past the lines of our offer names no media; webrtcbin is not asked.
            const std::lock_guard lock(m_media->midsMutex);
            if (candidate->mlineIndex >= m_media->mids.size())
                return;
        }
        if (candidate->candidate.isEmpty())
            return;
        g_signal_emit_by_name(m_media->webrtc, "add-ice-candidate", candidate->mlineIndex,
                              candidate->candidate.toUtf8().constData());
    }
}

bool SupporterWebRTC::isChannelOpen() const
{
    if (!m_media || !m_media->channel)
        return false;
    GstWebRTCDataChannelState state = GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED;
    g_object_get(m_media->channel, "ready-state", &state, nullptr);
    return state == GST_WEBRTC_DATA_CHANNEL_STATE_OPEN;
}

bool SupporterWebRTC::send(const RemoteInput &input)
{
    if (!isChannelOpen())
        return false;
    const QByteArray text = SupportInput::encoded(input);
    GError *error = nullptr;
    const bool sent = gst_webrtc_data_channel_send_string_full(m_media->channel, text.constData(), &error);
    if (error)
        g_error_free(error);
    return sent;
}

void SupporterWebRTC::stop()
{
    m_media.reset();
}
