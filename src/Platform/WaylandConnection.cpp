/*
 * Opens a separate compositor connection and forwards each announced global to the owner's
 * callback. Nothing here waits or dispatches: announcements and sync answers arrive only while the
 * owner dispatches the display's events, so this object and the flag given to sync() must live
 * until then.
 */
#include "Platform/WaylandConnection.h"

#include <wayland-client.h>

WaylandConnection::WaylandConnection(const QByteArray &display, Global global)
    : m_global(std::move(global))
{
    m_display = wl_display_connect(display.isEmpty() ? nullptr : display.constData());
    if (!m_display)
        return;
    static constexpr wl_registry_listener listener{
        [](void *data, wl_registry *registry, std::uint32_t name, const char *interface, std::uint32_t version) {
            static_cast<WaylandConnection *>(data)->m_global(registry, name, interface, version);
        },
        [](void *, wl_registry *, std::uint32_t) {},
    };
    m_registry = wl_display_get_registry(m_display);
    wl_registry_add_listener(m_registry, &listener, this);
}

WaylandConnection::~WaylandConnection()
{
    if (!m_display)
        return;
    // The registry proxy belongs to the display and goes before it. The flush sends requests still
    // buffered, such as the owner's last destroy requests, before the socket closes.
    wl_registry_destroy(m_registry);
    wl_display_flush(m_display);
    wl_display_disconnect(m_display);
}

bool WaylandConnection::usable() const
{
    return m_display && wl_display_get_error(m_display) == 0;
}

void WaylandConnection::sync(bool *answered)
{
    static constexpr wl_callback_listener listener{[](void *data, wl_callback *callback, std::uint32_t) {
        *static_cast<bool *>(data) = true;
        wl_callback_destroy(callback);
    }};
    wl_callback_add_listener(wl_display_sync(m_display), &listener, answered);
}
