#pragma once

#include <QByteArray>

#include <cstdint>
#include <functional>
#include <string_view>

struct wl_display;
struct wl_registry;

// A connection of our own to the compositor, apart from the toolkit's: opened by the compositor's
// name, with its registry, whose globals go to the owner as they are announced. Its owner destroys
// what it bound before this closes the connection.
class WaylandConnection {
public:
    // Hears each global the compositor announces; the owner binds what it needs.
    using Global = std::function<void(wl_registry *registry, std::uint32_t name, std::string_view interface,
                                      std::uint32_t version)>;

    // Connects to the compositor named (a socket name or path; empty: WAYLAND_DISPLAY) and asks for
    // its globals.
    WaylandConnection(const QByteArray &display, Global global);
    ~WaylandConnection();
    WaylandConnection(const WaylandConnection &) = delete;
    WaylandConnection &operator=(const WaylandConnection &) = delete;

    // None where no compositor answered the connect.
    wl_display *display() const { return m_display; }
    // Connected, and the compositor reported no protocol error.
    bool usable() const;
    // Asks the compositor to answer once it has handled everything sent before: `*answered` turns
    // true when the answer has been dispatched. The caller sends and waits in its own way.
    void sync(bool *answered);

private:
    wl_display *m_display = nullptr;
    wl_registry *m_registry = nullptr;
    Global m_global;
};
