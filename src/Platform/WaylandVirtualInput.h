#pragma once

#include "Platform/WaylandToplevels.h"

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QSocketNotifier;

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
//
// The user's own keyboard stays in use meanwhile. Each time the seat changes from one keyboard to
// the other, the compositor hands every client that keyboard's keymap, and XWayland applies a
// keymap the moment it reads it, while keys it read just before still wait in its input queue: they
// are then taken with the other keymap, and X programs read their keymap again only when they next
// look a key up. So where the user's keymap is known (the compositor tells it to every client of
// the seat), ours is that very keymap with the symbols it lacks on keys it leaves empty: a key taken
// with either keymap is the same character, except one of those few added symbols. While the
// user's keyboard is in use, typing pauses, so XWayland compiles no keymap after every key.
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

    // How a typing ended: every key went out; every key went out, but the user's keyboard came
    // into use while a key of a symbol the user's layout lacks was on its way, which a program
    // behind XWayland may then have missed; another window became the active one, and the typing
    // stopped (see interruption()); or the compositor does not offer a keyboard or the connection
    // broke.
    enum class Typed { whole, uncertain, focusMoved, broken };

    // Where the keys of a typing stopped by a change of the active window went: the first `typed`
    // keys reached the window active at the start (`into`), the next `strayed` ones the window
    // active after the change (`movedTo`); none where no window was active.
    struct Interruption {
        std::size_t typed = 0;
        std::size_t strayed = 0;
        std::optional<WaylandToplevels::Toplevel> into;
        std::optional<WaylandToplevels::Toplevel> movedTo;
    };

    // Presses and releases each key symbol (TextKeysyms, shiftReturn included) in turn into
    // whatever has the keyboard focus, and returns when the compositor has them all. For a few keys.
    Typed typeKeysyms(const std::vector<std::uint32_t> &keysyms);
    // The same in steps of the calling thread's event loop, which stays free between the keys;
    // `done` hears how it ended. Where the compositor tells which window is active, the typing
    // stops when another window becomes the active one: the user's own keys go there, and ours must
    // not join them (`done` hears focusMoved, and interruption() where the keys went). A second
    // call while one types ends as broken at once. Destroying this object ends the typing without
    // calling `done`.
    void typeKeysymsInSteps(std::vector<std::uint32_t> keysyms, std::function<void(Typed)> done);
    bool isTyping() const;
    // Where the keys of the last typing in steps went, when a change of the active window stopped it.
    const std::optional<Interruption> &interruption() const { return m_interruption; }

    // The size in pixels (its current mode) of the output that places are on: the first one unless
    // useOutputShowing() chose another; empty before the compositor named one.
    QSize outputSize() const;
    // The name of that output (HEADLESS-1, DP-2), where the compositor tells it.
    QString outputName() const;
    // Places go on the output that a screen-cast stream shows, from the stream's place in the
    // layout and its size as the portal says them (see outputShowing()); false, and the output
    // stays, where none fits or several do (then `ambiguous` is set).
    bool useOutputShowing(QRect stream, bool *ambiguous = nullptr);

    // What the compositor tells of one output: its current mode's size in pixels, and, where it
    // offers xdg-output, its place and size in the layout (logical pixels, its scale applied).
    struct OutputPlace {
        QSize pixels;
        std::optional<QPoint> position;
        QSize logicalSize;
    };
    // Which of the outputs the stream shows. The wlroots portal (0.7) says every stream lies at
    // 0,0, so its size decides: the one output that has it, in layout or in mode pixels. Where
    // several have it, none, and `ambiguous` is set: the wlroots portal leaves no way to tell
    // outputs of one size apart, and a guess would put the pointer on the wrong one. Where none has
    // it (a rotated output), the one at the stream's place. None where nothing fits.
    static std::optional<std::size_t> outputShowing(const std::vector<OutputPlace> &outputs, QRect stream,
                                                    bool *ambiguous = nullptr);

    // The pointer to a place of that output: x of `extent`'s width, y of its height (the output's
    // size in pixels where empty).
    bool moveTo(std::uint32_t x, std::uint32_t y, QSize extent = {});
    // An evdev button code (BTN_LEFT = 0x110).
    bool button(std::uint32_t code, bool pressed);
    // Wheel steps: axis 0 vertical, 1 horizontal; positive steps scroll down or right.
    bool axisDiscrete(std::uint32_t axis, int steps);

    // The keymap text (xkb format) whose key i (keymap code 9 + i) carries keysyms[i].
    static std::string keymapText(const std::vector<std::uint32_t> &keysyms);
    // How many symbols one keymap carries.
    static constexpr std::size_t keysPerKeymap = 240;
    // The keymap's Shift key.
    static constexpr std::uint32_t shiftKeycode = 255;

    // The pause after each key.
    static constexpr int keyPauseUs = 1500;
    // How long typing waits after the user's keyboard was last taken up by the seat.
    static constexpr int userKeyboardPauseMs = 150;

private:
    struct Connection;
    struct Typing;
    std::unique_ptr<Connection> m_wl;
    std::unique_ptr<QSocketNotifier> m_events;
    std::unique_ptr<Typing> m_typing;
    std::optional<Interruption> m_interruption;
};
