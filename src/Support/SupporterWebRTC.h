#pragma once

#include "Services/RemoteInput.h"

#include <QObject>

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>

class RemoteVideoTrack;

// The supporter's WebRTC peer: it offers to receive one video stream (the other computer's screen)
// and opens the ordered data channel "input" that carries SupportInput records; it sends no media of
// its own. Offer and ICE candidates leave as JSON payloads for the signalling service; the answer and
// the remote candidates come back through handleRemoteSignal(). Every report reaches the owner on
// the main thread. One peer per session; main thread only.
class SupporterWebRTC : public QObject {
    Q_OBJECT

public:
    explicit SupporterWebRTC(QObject *parent = nullptr);
    ~SupporterWebRTC() override;

    std::function<void(const nlohmann::json &payload)> onLocalSignal;
    std::function<void(std::shared_ptr<RemoteVideoTrack> track)> onRemoteVideoTrack;
    std::function<void()> onConnected;
    std::function<void()> onClosed;

    // Builds the connection with these ICE-server entries, the receive-only video transceiver and
    // the "input" channel, then makes the offer. Call once, after the callbacks are set.
    void start(const nlohmann::json &iceServers);
    void handleRemoteSignal(const nlohmann::json &payload);
    // Sends the record while the channel is open; otherwise it is dropped (there is no queue).
    bool send(const RemoteInput &input);
    bool isChannelOpen() const;
    // Ends media, channel and ICE; the peer is not used again.
    void stop();

private:
    struct Media;
    std::unique_ptr<Media> m_media;
};
