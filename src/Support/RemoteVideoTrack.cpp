/*
 * Hands each plausible frame to the registered renderers under one mutex, so adding or removing
 * one waits for a running delivery.
 */
#include "Support/RemoteVideoTrack.h"

int RemoteVideoTrack::addRenderer(Renderer renderer)
{
    const std::lock_guard lock(m_mutex);
    const int id = m_nextId++;
    m_renderers.emplace(id, std::move(renderer));
    return id;
}

void RemoteVideoTrack::removeRenderer(int id)
{
    const std::lock_guard lock(m_mutex);
    m_renderers.erase(id);
}

void RemoteVideoTrack::deliver(const VideoFrame &frame)
{
    if (!frame.data || frame.width <= 0 || frame.height <= 0 || frame.width > maxSide || frame.height > maxSide
        || frame.stride < frame.width * 4)
        return;
    m_delivered.fetch_add(1);
    // Held while the renderers run; one that adds or removes a renderer from its call would lock
    // this non-recursive mutex twice.
    const std::lock_guard lock(m_mutex);
    for (const auto &[id, renderer] : m_renderers)
        renderer(frame);
}
