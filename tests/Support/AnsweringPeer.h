#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QString>

#include <nlohmann/json.hpp>

#include <functional>
#include <mutex>

typedef struct _GstElement GstElement;

// The other person's side for tests: a second webrtcbin that answers the supporter's offer, sends
// a videotestsrc picture as VP8 and reads the "input" channel. Reports reach the test on the main
// thread.
class AnsweringPeer : public QObject {
public:
    AnsweringPeer(int width, int height, int fps);
    ~AnsweringPeer() override;

    // Answers and candidates for the signalling service to relay.
    std::function<void(const nlohmann::json &)> onLocalSignal;

    bool start();
    void handleRemoteSignal(const nlohmann::json &payload);

    struct Message {
        QString text;
        qint64 arrivedNs; // on the clock of elapsed()
    };
    QList<Message> messages() const;
    qint64 nowNs() const { return m_clock.nsecsElapsed(); }

private:
    static void onIceCandidate(GstElement *, unsigned mline, char *line, void *user);
    static void onDataChannel(GstElement *, void *channel, void *user);
    static void onMessage(void *channel, char *text, void *user);

    int m_width, m_height, m_fps;
    GstElement *m_pipeline = nullptr;
    GstElement *m_webrtc = nullptr;
    QElapsedTimer m_clock;
    mutable std::mutex m_mutex;
    QList<Message> m_messages;
};
