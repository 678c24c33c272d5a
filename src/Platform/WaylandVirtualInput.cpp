#include "Platform/WaylandVirtualInput.h"

#include "Platform/TextKeysyms.h"

#include <QDeadlineTimer>
#include <QLoggingCategory>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <string_view>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <linux/input-event-codes.h>
#include <virtual-keyboard-unstable-v1-client-protocol.h>
#include <wayland-client.h>
#include <wlr-virtual-pointer-unstable-v1-client-protocol.h>
#include <xkbcommon/xkbcommon.h>

namespace {

Q_LOGGING_CATEGORY(lcVirtualInput, "quorvane.wayland.input")

// Any answer of the compositor comes within this; one that takes longer is taken as gone.
constexpr int answerTimeoutMs = 3000;
// How long a client gets to take a new keymap before its first key.
constexpr int keymapSettleMs = 20;
// How long clients get to take up a new pointer or keyboard of the seat.
constexpr int pointerSettleMs = 150;

std::uint32_t nowMs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::uint32_t(now.tv_sec * 1000 + now.tv_nsec / 1'000'000);
}

} // namespace

struct WaylandVirtualInput::Connection {
    wl_display *display = nullptr;
    wl_registry *registry = nullptr;
    wl_seat *seat = nullptr;
    wl_output *output = nullptr;
    zwp_virtual_keyboard_manager_v1 *keyboardManager = nullptr;
    zwlr_virtual_pointer_manager_v1 *pointerManager = nullptr;
    std::uint32_t pointerManagerVersion = 0;
    zwp_virtual_keyboard_v1 *keyboard = nullptr;
    zwlr_virtual_pointer_v1 *pointer = nullptr;
    QSize outputSize;
    // A keyboard new to the seat, whose first keymap the clients take up like a new device.
    bool freshKeyboard = false;
    // A wait that ran out leaves the connection in an unknown state: it is not used again.
    bool broken = false;

    ~Connection()
    {
        if (!display)
            return;
        if (keyboard)
            zwp_virtual_keyboard_v1_destroy(keyboard);
        if (pointer)
            zwlr_virtual_pointer_v1_destroy(pointer);
        if (keyboardManager)
            zwp_virtual_keyboard_manager_v1_destroy(keyboardManager);
        if (pointerManager)
            zwlr_virtual_pointer_manager_v1_destroy(pointerManager);
        if (output)
            wl_output_destroy(output);
        if (seat)
            wl_seat_destroy(seat);
        if (registry)
            wl_registry_destroy(registry);
        wl_display_flush(display);
        wl_display_disconnect(display);
    }

    bool usable() const { return display && !broken && wl_display_get_error(display) == 0; }

    // Sends what is queued and waits until the compositor handled it, at most the answer timeout.
    bool roundtrip()
    {
        if (!usable())
            return false;
        bool done = false;
        static const wl_callback_listener listener{[](void *data, wl_callback *callback, std::uint32_t) {
            *static_cast<bool *>(data) = true;
            wl_callback_destroy(callback);
        }};
        wl_callback_add_listener(wl_display_sync(display), &listener, &done);
        const QDeadlineTimer deadline(answerTimeoutMs);
        const int fd = wl_display_get_fd(display);
        while (!done) {
            if (wl_display_dispatch_pending(display) < 0)
                break;
            if (done)
                return true;
            while (wl_display_flush(display) < 0) {
                pollfd out{fd, POLLOUT, 0};
                if (errno != EAGAIN || poll(&out, 1, int(deadline.remainingTime())) <= 0)
                    return fail("sending");
            }
            if (wl_display_prepare_read(display) != 0)
                continue;
            pollfd in{fd, POLLIN, 0};
            if (poll(&in, 1, int(deadline.remainingTime())) <= 0) {
                wl_display_cancel_read(display);
                return fail("no answer in time");
            }
            if (wl_display_read_events(display) < 0)
                break;
        }
        return done || fail("connection lost");
    }

    bool fail(const char *what)
    {
        qCWarning(lcVirtualInput) << "wayland virtual input:" << what << "error" << wl_display_get_error(display);
        broken = true;
        return false;
    }

    static void global(void *data, wl_registry *registry, std::uint32_t name, const char *interface,
                       std::uint32_t version)
    {
        auto *self = static_cast<Connection *>(data);
        const std::string_view kind(interface);
        if (kind == wl_seat_interface.name && !self->seat) {
            self->seat = static_cast<wl_seat *>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
        } else if (kind == wl_output_interface.name && !self->output) {
            self->output = static_cast<wl_output *>(
                wl_registry_bind(registry, name, &wl_output_interface, std::min<std::uint32_t>(version, 2)));
            wl_output_add_listener(self->output, &outputListener, self);
        } else if (kind == zwp_virtual_keyboard_manager_v1_interface.name) {
            self->keyboardManager = static_cast<zwp_virtual_keyboard_manager_v1 *>(
                wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
        } else if (kind == zwlr_virtual_pointer_manager_v1_interface.name) {
            self->pointerManagerVersion = std::min<std::uint32_t>(version, 2);
            self->pointerManager = static_cast<zwlr_virtual_pointer_manager_v1 *>(wl_registry_bind(
                registry, name, &zwlr_virtual_pointer_manager_v1_interface, self->pointerManagerVersion));
        }
    }

    static constexpr wl_registry_listener registryListener{&Connection::global,
                                                           [](void *, wl_registry *, std::uint32_t) {}};
    static constexpr wl_output_listener outputListener{
        [](void *, wl_output *, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t, const char *,
           const char *, std::int32_t) {},
        [](void *data, wl_output *, std::uint32_t flags, std::int32_t width, std::int32_t height, std::int32_t) {
            if (flags & WL_OUTPUT_MODE_CURRENT)
                static_cast<Connection *>(data)->outputSize = QSize(width, height);
        },
        [](void *, wl_output *) {},
        [](void *, wl_output *, std::int32_t) {},
        nullptr,
        nullptr,
    };

    zwp_virtual_keyboard_v1 *ensureKeyboard()
    {
        if (!keyboard && keyboardManager && seat && usable()) {
            keyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(keyboardManager, seat);
            freshKeyboard = true;
            // A compositor that lets this client make no keyboard ends the connection here.
            if (!roundtrip())
                return nullptr;
        }
        return usable() ? keyboard : nullptr;
    }

    zwlr_virtual_pointer_v1 *ensurePointer()
    {
        if (!pointer && pointerManager && usable()) {
            pointer = pointerManagerVersion >= 2 && output
                          ? zwlr_virtual_pointer_manager_v1_create_virtual_pointer_with_output(pointerManager, seat,
                                                                                               output)
                          : zwlr_virtual_pointer_manager_v1_create_virtual_pointer(pointerManager, seat);
            if (!roundtrip())
                return nullptr;
            // A seat without a pointer until now gains one: clients take up theirs as they hear of
            // it, and events before that would be lost.
            QThread::msleep(pointerSettleMs);
            roundtrip();
        }
        return usable() ? pointer : nullptr;
    }

    // Hands the keymap to the compositor in a sealed memory file.
    bool sendKeymap(const std::string &text)
    {
        const int fd = memfd_create("quorvane-keymap", MFD_CLOEXEC | MFD_ALLOW_SEALING);
        if (fd < 0)
            return false;
        // The size counts the closing NUL, which receivers expect at the end of the text.
        const std::size_t size = text.size() + 1;
        bool written = true;
        for (std::size_t offset = 0; written && offset < size;) {
            const ssize_t n = ::write(fd, text.c_str() + offset, size - offset);
            written = n > 0;
            offset += written ? std::size_t(n) : 0;
        }
        if (written) {
            fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
            zwp_virtual_keyboard_v1_keymap(keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd, std::uint32_t(size));
            zwp_virtual_keyboard_v1_modifiers(keyboard, 0, 0, 0, 0);
        }
        ::close(fd);
        return written;
    }
};

WaylandVirtualInput::WaylandVirtualInput(const QString &display)
    : m_wl(std::make_unique<Connection>())
{
    const QByteArray name = display.toLocal8Bit();
    m_wl->display = wl_display_connect(name.isEmpty() ? nullptr : name.constData());
    if (!m_wl->display)
        return;
    m_wl->registry = wl_display_get_registry(m_wl->display);
    wl_registry_add_listener(m_wl->registry, &Connection::registryListener, m_wl.get());
    // The globals first, then what the bound output tells about itself.
    if (m_wl->roundtrip())
        m_wl->roundtrip();
}

WaylandVirtualInput::~WaylandVirtualInput() = default;

bool WaylandVirtualInput::isConnected() const { return m_wl->usable(); }

bool WaylandVirtualInput::offersKeyboard() const { return m_wl->usable() && m_wl->keyboardManager && m_wl->seat; }

bool WaylandVirtualInput::offersPointer() const { return m_wl->usable() && m_wl->pointerManager; }

QSize WaylandVirtualInput::outputSize() const { return m_wl->outputSize; }

std::string WaylandVirtualInput::keymapText(const std::vector<std::uint32_t> &keysyms)
{
    std::string keycodes;
    std::string symbols;
    char name[64];
    for (std::size_t i = 0; i < keysyms.size() && i < keysPerKeymap; ++i) {
        const std::string key = "<K" + std::to_string(i) + ">";
        keycodes += "    " + key + " = " + std::to_string(9 + i) + ";\n";
        if (xkb_keysym_get_name(keysyms[i], name, sizeof name) <= 0)
            std::snprintf(name, sizeof name, "0x%08x", keysyms[i]);
        symbols += "    key " + key + " { [ " + name + " ] };\n";
    }
    return "xkb_keymap {\n"
           "xkb_keycodes \"quorvane\" {\n    minimum = 8;\n    maximum = 255;\n" +
           keycodes +
           "};\n"
           "xkb_types \"quorvane\" {\n"
           "    type \"ONE_LEVEL\" { modifiers = none; level_name[Level1] = \"Any\"; };\n"
           "};\n"
           "xkb_compatibility \"quorvane\" {\n};\n"
           "xkb_symbols \"quorvane\" {\n" +
           symbols + "};\n};\n";
}

bool WaylandVirtualInput::typeText(const QString &text) { return typeKeysyms(TextKeysyms::of(text)); }

bool WaylandVirtualInput::typeKeysyms(const std::vector<std::uint32_t> &keysyms)
{
    if (!m_wl->ensureKeyboard())
        return false;
    std::size_t start = 0;
    while (start < keysyms.size()) {
        // The longest run of the text whose distinct symbols fit one keymap.
        std::vector<std::uint32_t> keys;
        std::vector<std::size_t> codes;
        std::size_t end = start;
        for (; end < keysyms.size(); ++end) {
            const auto found = std::find(keys.begin(), keys.end(), keysyms[end]);
            if (found == keys.end() && keys.size() == keysPerKeymap)
                break;
            codes.push_back(found == keys.end() ? keys.size() : std::size_t(found - keys.begin()));
            if (found == keys.end())
                keys.push_back(keysyms[end]);
        }
        // The focused client reads a new keymap only as it comes: a key sent right behind it gets
        // lost in some toolkits, so the compositor takes the keymap and the client gets a moment.
        if (!m_wl->sendKeymap(keymapText(keys)) || !m_wl->roundtrip())
            return false;
        QThread::msleep(std::exchange(m_wl->freshKeyboard, false) ? pointerSettleMs : keymapSettleMs);
        for (std::size_t i = 0; i < codes.size(); ++i) {
            // Evdev codes are the keymap's codes less 8.
            const auto key = std::uint32_t(codes[i] + 1);
            zwp_virtual_keyboard_v1_key(m_wl->keyboard, nowMs(), key, WL_KEYBOARD_KEY_STATE_PRESSED);
            zwp_virtual_keyboard_v1_key(m_wl->keyboard, nowMs(), key, WL_KEYBOARD_KEY_STATE_RELEASED);
            // Now and then the compositor catches up, so the socket's buffer never fills.
            if (i % 64 == 63 && !m_wl->roundtrip())
                return false;
        }
        if (!m_wl->roundtrip())
            return false;
        start = end;
    }
    return m_wl->usable();
}

bool WaylandVirtualInput::moveTo(std::uint32_t x, std::uint32_t y)
{
    zwlr_virtual_pointer_v1 *pointer = m_wl->ensurePointer();
    const QSize size = m_wl->outputSize;
    if (!pointer || size.isEmpty())
        return false;
    zwlr_virtual_pointer_v1_motion_absolute(pointer, nowMs(), std::min<std::uint32_t>(x, size.width() - 1),
                                            std::min<std::uint32_t>(y, size.height() - 1),
                                            std::uint32_t(size.width()), std::uint32_t(size.height()));
    zwlr_virtual_pointer_v1_frame(pointer);
    return m_wl->roundtrip();
}

bool WaylandVirtualInput::button(std::uint32_t code, bool pressed)
{
    zwlr_virtual_pointer_v1 *pointer = m_wl->ensurePointer();
    if (!pointer)
        return false;
    zwlr_virtual_pointer_v1_button(pointer, nowMs(), code,
                                   pressed ? WL_POINTER_BUTTON_STATE_PRESSED : WL_POINTER_BUTTON_STATE_RELEASED);
    zwlr_virtual_pointer_v1_frame(pointer);
    return m_wl->roundtrip();
}

bool WaylandVirtualInput::axisDiscrete(std::uint32_t axis, int steps)
{
    zwlr_virtual_pointer_v1 *pointer = m_wl->ensurePointer();
    if (!pointer || axis > WL_POINTER_AXIS_HORIZONTAL_SCROLL)
        return false;
    // More than a wheel turns at once is a fault of the sender.
    steps = std::clamp(steps, -1000, 1000);
    if (steps == 0)
        return true;
    // A wheel step moves 15 units, as wheels of evdev devices do.
    zwlr_virtual_pointer_v1_axis_source(pointer, WL_POINTER_AXIS_SOURCE_WHEEL);
    zwlr_virtual_pointer_v1_axis_discrete(pointer, nowMs(), axis, wl_fixed_from_int(15 * steps), steps);
    zwlr_virtual_pointer_v1_frame(pointer);
    return m_wl->roundtrip();
}
