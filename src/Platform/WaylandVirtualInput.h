#pragma once

#include <QPoint>
#include <QSize>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// Synthetic keyboard and pointer input through the compositor's virtual input protocols
// (zwp_virtual_keyboard_manager_v1, zwlr_virtual_pointer_manager_v1), which wlroots compositors
// such as sway offer; GNOME and KDE offer the RemoteDesktop portal instead. A connection of its own
// to the compositor, apart from the toolkit's, every wait on it bounded.
//
// Typing brings its own keymap: each key carries one symbol the text needs, so every character
// arrives as itself whatever layout the user has; a text with more distinct symbols than keys is
// typed in parts, each with its keymap. The keymap is a whole one (key types, compatibility, a
// Shift key), which XWayland's XKB compiles as well as libxkbcommon does. Keys go out one at a
// time, each flushed and followed by a short pause: a burst overflows the connection of a slow
// client (XWayland, and every X program behind it), which the compositor then drops.
class WaylandVirtualInput {
public:
    // Connects to the compositor named (a socket name or path); empty: WAYLAND_DISPLAY.
    explicit WaylandVirtualInput(const QString &display = {});
    ~WaylandVirtualInput();
    WaylandVirtualInput(const WaylandVirtualInput &) = delete;
    WaylandVirtualInput &operator=(const WaylandVirtualInput &) = delete;

    bool isConnected() const;
    // Whether the compositor offers a virtual keyboard, a virtual pointer.
    bool offersKeyboard() const;
    bool offersPointer() const;

    // Presses and releases each key symbol (TextKeysyms, shiftReturn included) in turn into
    // whatever has the keyboard focus, and returns when the compositor has them all; false when
    // the compositor does not offer a keyboard or the connection broke. For a few keys.
    bool typeKeysyms(const std::vector<std::uint32_t> &keysyms);
    // The same in steps of the calling thread's event loop, which stays free between the keys;
    // `done` hears whether all of them went out. A second call while one types fails at once.
    // Destroying this object ends the typing without calling `done`.
    void typeKeysymsInSteps(std::vector<std::uint32_t> keysyms, std::function<void(bool)> done);
    bool isTyping() const;

    // The size in pixels (its current mode) of the output that places are on: the first one unless
    // useOutputAt() chose another; empty before the compositor named one.
    QSize outputSize() const;
    // Places go on the output that lies at that place of the compositor's layout (its top left
    // corner, in layout pixels); false, and the output stays, where none lies there or the
    // compositor does not tell where its outputs lie.
    bool useOutputAt(QPoint position);
    // The pointer to a place of that output, in its pixels.
    bool moveTo(std::uint32_t x, std::uint32_t y);
    // An evdev button code (BTN_LEFT = 0x110).
    bool button(std::uint32_t code, bool pressed);
    // Wheel steps: axis 0 vertical, 1 horizontal; positive steps scroll down or right.
    bool axisDiscrete(std::uint32_t axis, int steps);

    // The keymap text (xkb format) whose key i (keymap code 9 + i) carries keysyms[i].
    static std::string keymapText(const std::vector<std::uint32_t> &keysyms);
    // How many symbols one keymap carries.
    static constexpr std::size_t keysPerKeymap = 240;
    // The keymap's Shift key (held for shiftReturn).
    static constexpr std::uint32_t shiftKeycode = 255;
    // The pause after each key.
    static constexpr int keyPauseUs = 1500;

private:
    struct Connection;
    struct Typing;
    std::unique_ptr<Connection> m_wl;
    std::unique_ptr<Typing> m_typing;
};
