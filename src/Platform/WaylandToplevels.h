#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

struct wl_registry;
struct zwlr_foreign_toplevel_handle_v1;
struct zwlr_foreign_toplevel_manager_v1;

// The top-level windows of every program as a wlroots compositor (sway) tells them through its
// foreign-toplevel management protocol: which one is active, with its app id and title. It binds on
// a connection of its owner's and hears the compositor when the owner dispatches that connection's
// events, in their order among the owner's own answers. GNOME and KDE do not offer the protocol.
class WaylandToplevels {
public:
    WaylandToplevels();
    // Destroys what it bound: before the owner closes the connection.
    ~WaylandToplevels();
    WaylandToplevels(const WaylandToplevels &) = delete;
    WaylandToplevels &operator=(const WaylandToplevels &) = delete;

    // Binds the global when it is the protocol's manager; false for any other.
    bool bind(wl_registry *registry, std::uint32_t name, std::string_view interface, std::uint32_t version);
    // Whether the compositor offers the protocol.
    bool offered() const { return m_manager != nullptr; }

    // One window as the compositor names it. `id` is ours, counted from 1 in the order the windows
    // were announced: it stays with its window and is never given to another.
    struct Toplevel {
        std::uint64_t id = 0;
        QString appId;
        QString title;

        // The app id where it has one, else its title, as plain text of a bounded length.
        QString name() const;
    };
    // The active window; none while no window is (the focus on the desktop's own surfaces).
    std::optional<Toplevel> active() const;
    // Called at each change of the active window, the moment the compositor tells it.
    std::function<void()> onActiveChange;

private:
    struct Handle;
    void announced(zwlr_foreign_toplevel_handle_v1 *handle);
    void setActivated(Handle &handle, bool activated);
    void closed(Handle &handle);

    zwlr_foreign_toplevel_manager_v1 *m_manager = nullptr;
    std::vector<std::unique_ptr<Handle>> m_handles;
    std::uint64_t m_lastID = 0;
    // The handle activated last; a compositor activates one window at a time.
    Handle *m_active = nullptr;
};
