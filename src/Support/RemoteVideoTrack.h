#pragma once

#include <QtGlobal>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>

// One decoded picture of the remote screen: 32-bit pixels in memory order B, G, R, x (what QImage
// calls RGB32), valid only during the renderer call.
struct VideoFrame {
    const uchar *data = nullptr;
    int width = 0;
    int height = 0;
    int stride = 0; // bytes per row, at least 4 × width
};

// The other computer's screen as it arrives. Frames are delivered on the media thread; a renderer
// copies what it needs and hands the result to its own thread. Removing a renderer waits for a
// delivery in progress, so a view that removes itself in its destructor is never called after.
class RemoteVideoTrack {
public:
    using Renderer = std::function<void(const VideoFrame &)>;

    int addRenderer(Renderer renderer);
    void removeRenderer(int id);

    // Media thread. Frames of an implausible size are dropped here, before any renderer sees them.
    void deliver(const VideoFrame &frame);

    // Frames that reached deliver() with a usable size, for the picture rate measurements.
    quint64 framesDelivered() const { return m_delivered.load(); }

    // The largest picture side taken; larger ones are a broken or hostile stream.
    static constexpr int maxSide = 16384;

private:
    std::mutex m_mutex;
    std::map<int, Renderer> m_renderers;
    int m_nextId = 1;
    std::atomic<quint64> m_delivered{0};
};
