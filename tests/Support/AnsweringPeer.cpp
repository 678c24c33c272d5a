/*
 * Runs a GStreamer pipeline that encodes a moving test picture as VP8 and sends it through a
 * webrtcbin. start() has to succeed before handleRemoteSignal(), which emits its signals on
 * m_webrtc. Descriptions and candidates of the other side come in through handleRemoteSignal();
 * the answer leaves through onLocalSignal within that call, while local candidates take a detour
 * through the Qt event loop. Channel texts are stored with their arrival time under m_mutex, which
 * messages() takes as well.
 */
#include "AnsweringPeer.h"

#include <QMetaObject>

#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#define GST_USE_UNSTABLE_API
#include <gst/webrtc/webrtc.h>

AnsweringPeer::AnsweringPeer(int width, int height, int fps)
    : m_width(width)
    , m_height(height)
    , m_fps(fps)
{
    // Started once here, so arrivedNs and nowNs() count from the same moment and can be
    // subtracted.
    m_clock.start();
}

AnsweringPeer::~AnsweringPeer()
{
    if (m_webrtc) {
        // The handlers connected in start() carry this as user data, so they are cut before the
        // object goes away.
        g_signal_handlers_disconnect_by_data(m_webrtc, this);
        gst_object_unref(m_webrtc);
    }
    if (m_pipeline) {
        // GStreamer wants an element in the NULL state before its last reference is dropped; this
        // also stops the streaming.
        gst_element_set_state(m_pipeline, GST_STATE_NULL);
        gst_object_unref(m_pipeline);
    }
}

bool AnsweringPeer::start()
{
    gst_init(nullptr, nullptr);
    const QString description =
        QStringLiteral("videotestsrc is-live=true pattern=ball ! video/x-raw,width=%1,height=%2,framerate=%3/1 ! "
                       "videoconvert ! queue ! vp8enc deadline=1 cpu-used=16 threads=2 target-bitrate=2000000 ! "
                       "rtpvp8pay ! application/x-rtp,media=video,encoding-name=VP8,payload=96 ! "
                       "webrtcbin name=answer bundle-policy=max-bundle")
            .arg(m_width)
            .arg(m_height)
            .arg(m_fps);
    GError *error = nullptr;
    m_pipeline = gst_parse_launch(description.toUtf8().constData(), &error);
    // The parser can report an error and still return a pipeline. That counts as a failure too,
    // and the destructor releases whatever was returned.
    if (error) {
        g_error_free(error);
        return false;
    }
    // Returns a reference of its own, hence the separate unref in the destructor.
    m_webrtc = gst_bin_get_by_name(GST_BIN(m_pipeline), "answer");
    g_signal_connect(m_webrtc, "on-ice-candidate", G_CALLBACK(&AnsweringPeer::onIceCandidate), this);
    g_signal_connect(m_webrtc, "on-data-channel", G_CALLBACK(&AnsweringPeer::onDataChannel), this);
    return gst_element_set_state(m_pipeline, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE;
}

void AnsweringPeer::onIceCandidate(GstElement *, unsigned mline, char *line, void *user)
{
    auto *peer = static_cast<AnsweringPeer *>(user);
    const nlohmann::json payload = {{"candidate", {{"candidate", line}, {"sdpMLineIndex", mline}, {"sdpMid", nullptr}}}};
    // webrtcbin emits candidates from a thread of its own. The queued call runs on the peer's
    // thread and is dropped if the peer is destroyed first; the payload is captured by value
    // because line only lasts for the emission.
    QMetaObject::invokeMethod(peer, [peer, payload] {
        if (peer->onLocalSignal)
            peer->onLocalSignal(payload);
    }, Qt::QueuedConnection);
}

void AnsweringPeer::onDataChannel(GstElement *, void *channel, void *user)
{
    g_signal_connect(channel, "on-message-string", G_CALLBACK(&AnsweringPeer::onMessage), user);
}

void AnsweringPeer::onMessage(void *, char *text, void *user)
{
    auto *peer = static_cast<AnsweringPeer *>(user);
    const std::lock_guard lock(peer->m_mutex);
    // The clock is read under the lock, so the order of the list agrees with the arrival times.
    peer->m_messages.append({QString::fromUtf8(text), peer->m_clock.nsecsElapsed()});
}

QList<AnsweringPeer::Message> AnsweringPeer::messages() const
{
    const std::lock_guard lock(m_mutex);
    return m_messages;
}

void AnsweringPeer::handleRemoteSignal(const nlohmann::json &payload)
{
    if (payload.contains("sdp")) {
        const std::string text = payload["sdp"]["sdp"];
        GstSDPMessage *sdp = nullptr;
        gst_sdp_message_new_from_text(text.c_str(), &sdp);
        // The description takes ownership of sdp, so freeing offer frees both.
        GstWebRTCSessionDescription *offer = gst_webrtc_session_description_new(GST_WEBRTC_SDP_TYPE_OFFER, sdp);
        GstPromise *applied = gst_promise_new();
        g_signal_emit_by_name(m_webrtc, "set-remote-description", offer, applied);
        // Blocks until the offer is applied, since an answer can only be created against a remote
        // description.
        gst_promise_wait(applied);
        gst_promise_unref(applied);
        gst_webrtc_session_description_free(offer);

        GstPromise *created = gst_promise_new();
        g_signal_emit_by_name(m_webrtc, "create-answer", nullptr, created);
        gst_promise_wait(created);
        GstWebRTCSessionDescription *answer = nullptr;
        // The reply belongs to the promise, but gst_structure_get hands out a copy of the answer,
        // which outlives the unref below.
        if (const GstStructure *reply = gst_promise_get_reply(created))
            gst_structure_get(reply, "answer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &answer, nullptr);
        gst_promise_unref(created);
        if (!answer)
            return;
        g_signal_emit_by_name(m_webrtc, "set-local-description", answer, nullptr);
        gchar *answerText = gst_sdp_message_as_text(answer->sdp);
        const nlohmann::json reply = {{"sdp", {{"type", "answer"}, {"sdp", answerText}}}};
        g_free(answerText);
        gst_webrtc_session_description_free(answer);
        if (onLocalSignal)
            onLocalSignal(reply);
        return;
    }
    if (payload.contains("candidate")) {
        const nlohmann::json &candidate = payload["candidate"];
        const std::string line = candidate["candidate"];
        g_signal_emit_by_name(m_webrtc, "add-ice-candidate", candidate.value("sdpMLineIndex", 0u), line.c_str());
    }
}
