#include "Platform/WaylandVirtualInput.h"

#include "Logging/Logging.h"
#include "Platform/TextKeysyms.h"
#include "Platform/UserKeymap.h"
#include "Platform/WaylandConnection.h"

#include <QDeadlineTimer>
#include <QLoggingCategory>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <memory>
#include <optional>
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
#include <xdg-output-unstable-v1-client-protocol.h>
#include <xkbcommon/xkbcommon-keysyms.h>
#include <xkbcommon/xkbcommon.h>

namespace {

// Any answer of the compositor comes within this; one that takes longer is taken as gone.
constexpr int answerTimeoutMs = 3000;
// How long the focused client gets to take a new keymap before its first key.
constexpr int keymapSettleMs = 20;
// A keymap larger than this is no keyboard's.
constexpr std::uint32_t maxKeymapBytes = 4 << 20;
// How long a key may wait in XWayland's queue before XWayland takes it: another keymap arriving
// meanwhile would change it.
constexpr std::uint32_t queuedKeyMs = 50;
// How long clients get to take up a new pointer of the seat.
constexpr int pointerSettleMs = 150;
// How long the focused client gets to take up a new keyboard of the seat and its first keymap: a
// busy client that takes longer drops the keys before.
constexpr int keyboardSettleMs = 300;

std::uint32_t nowMs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::uint32_t(now.tv_sec * 1000 + now.tv_nsec / 1'000'000);
}

} // namespace

struct WaylandVirtualInput::Connection {
    // One output of the compositor: its current mode's size, its place and size in the layout and
    // its name (from xdg-output; none where the compositor does not offer it).
    struct Output {
        wl_output *output = nullptr;
        zxdg_output_v1 *xdg = nullptr;
        QSize size;
        std::optional<QPoint> position;
        QSize logicalSize;
        QString name;
    };

    // First: closed last, after everything bound on it.
    WaylandConnection link;
    // Which window is active, where the compositor tells it.
    WaylandToplevels toplevels;
    // The keys whose answers (a sync after each) have come back, how many had when the active
    // window last changed while that was watched, and the answers still awaited, oldest first: the
    // compositor handles requests and sends its events in one order, so a key answered before the
    // change reached the window that was active until then.
    std::uint64_t keysAnswered = 0;
    std::optional<std::uint64_t> answeredAtChange;
    std::deque<wl_callback *> keyAnswers;
    wl_display *display = nullptr;
    wl_seat *seat = nullptr;
    // The seat's keyboard as every client has it: the compositor hands it the keymap of whichever
    // keyboard the seat takes up, ours or the user's.
    wl_keyboard *seatKeyboard = nullptr;
    // The keymap of the user's keyboard as the compositor last handed it out, how many the seat
    // took up so far, and when the last one came (our clock, ms).
    std::string userKeymap;
    std::uint64_t userKeymaps = 0;
    std::uint32_t userKeymapAtMs = 0;
    // The user's keymap compiled, and which of the user's keymaps it is: kept from one text to the
    // next (the phone sends each key as a text of its own).
    std::unique_ptr<UserKeymap> userLayout;
    std::uint64_t userLayoutOf = 0;
    // Our keyboard is being made: the keymaps the seat hands out meanwhile are its.
    bool settingUp = false;
    std::vector<std::unique_ptr<Output>> outputs;
    // The output the pointer is bound to and places are on: the first one unless chosen.
    Output *output = nullptr;
    zxdg_output_manager_v1 *outputManager = nullptr;
    zwp_virtual_keyboard_manager_v1 *keyboardManager = nullptr;
    zwlr_virtual_pointer_manager_v1 *pointerManager = nullptr;
    std::uint32_t pointerManagerVersion = 0;
    zwp_virtual_keyboard_v1 *keyboard = nullptr;
    zwlr_virtual_pointer_v1 *pointer = nullptr;
    // A keyboard new to the seat, whose first keymap the clients take up like a new device.
    bool freshKeyboard = false;
    // A wait that ran out leaves the connection in an unknown state: it is not used again.
    bool broken = false;

    ~Connection()
    {
        if (!display)
            return;
        for (wl_callback *answer : keyAnswers)
            wl_callback_destroy(answer);
        if (seatKeyboard)
            wl_keyboard_destroy(seatKeyboard);
        if (keyboard)
            zwp_virtual_keyboard_v1_destroy(keyboard);
        if (pointer)
            zwlr_virtual_pointer_v1_destroy(pointer);
        if (keyboardManager)
            zwp_virtual_keyboard_manager_v1_destroy(keyboardManager);
        if (pointerManager)
            zwlr_virtual_pointer_manager_v1_destroy(pointerManager);
        for (const std::unique_ptr<Output> &each : outputs) {
            if (each->xdg)
                zxdg_output_v1_destroy(each->xdg);
            wl_output_destroy(each->output);
        }
        if (outputManager)
            zxdg_output_manager_v1_destroy(outputManager);
        if (seat)
            wl_seat_destroy(seat);
    }

    bool usable() const { return !broken && link.usable(); }

    // Sends what is queued and waits until the compositor handled it, at most the answer timeout.
    bool roundtrip()
    {
        if (!usable())
            return false;
        bool done = false;
        link.sync(&done);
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

    // Hands what is queued to the compositor and takes what it sent so far, without waiting.
    bool pump()
    {
        if (!flush())
            return false;
        while (wl_display_prepare_read(display) != 0) {
            if (wl_display_dispatch_pending(display) < 0)
                return fail("connection lost");
        }
        pollfd in{wl_display_get_fd(display), POLLIN, 0};
        if (poll(&in, 1, 0) > 0) {
            if (wl_display_read_events(display) < 0)
                return fail("connection lost");
        } else {
            wl_display_cancel_read(display);
        }
        return wl_display_dispatch_pending(display) >= 0 || fail("connection lost");
    }

    // Hands what is queued to the compositor, waiting (bounded) while its socket is full.
    bool flush()
    {
        if (!usable())
            return false;
        const QDeadlineTimer deadline(answerTimeoutMs);
        while (wl_display_flush(display) < 0) {
            pollfd out{wl_display_get_fd(display), POLLOUT, 0};
            if (errno != EAGAIN || poll(&out, 1, int(deadline.remainingTime())) <= 0)
                return fail("sending");
        }
        return true;
    }

    bool fail(const char *what)
    {
        qCWarning(lcVirtualInput) << "wayland virtual input:" << what << "error" << wl_display_get_error(display);
        broken = true;
        return false;
    }

    explicit Connection(const QByteArray &name)
        : link(name, [this](wl_registry *registry, std::uint32_t global, std::string_view kind,
                            std::uint32_t version) { bind(registry, global, kind, version); })
        , display(link.display())
    {
        toplevels.onActiveChange = [this] {
            if (!answeredAtChange)
                answeredAtChange = keysAnswered;
        };
    }

    // Asks the compositor to answer once it has handled the key just sent.
    void awaitKeyAnswer()
    {
        static constexpr wl_callback_listener answered{[](void *data, wl_callback *answer, std::uint32_t) {
            auto *self = static_cast<Connection *>(data);
            // Answers come in the order they were asked for.
            if (!self->keyAnswers.empty() && self->keyAnswers.front() == answer)
                self->keyAnswers.pop_front();
            wl_callback_destroy(answer);
            ++self->keysAnswered;
        }};
        wl_callback *answer = wl_display_sync(display);
        wl_callback_add_listener(answer, &answered, this);
        keyAnswers.push_back(answer);
    }

    void bind(wl_registry *registry, std::uint32_t name, std::string_view kind, std::uint32_t version)
    {
        if (toplevels.bind(registry, name, kind, version))
            return;
        if (kind == wl_seat_interface.name && !seat) {
            seat = static_cast<wl_seat *>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
            wl_seat_add_listener(seat, &seatListener, this);
        } else if (kind == wl_output_interface.name) {
            auto added = std::make_unique<Output>();
            added->output = static_cast<wl_output *>(
                wl_registry_bind(registry, name, &wl_output_interface, std::min<std::uint32_t>(version, 2)));
            wl_output_add_listener(added->output, &outputListener, added.get());
            if (!output)
                output = added.get();
            outputs.push_back(std::move(added));
            watchPosition(*outputs.back());
        } else if (kind == zxdg_output_manager_v1_interface.name) {
            // Version 2 names the outputs.
            outputManager = static_cast<zxdg_output_manager_v1 *>(wl_registry_bind(
                registry, name, &zxdg_output_manager_v1_interface, std::min<std::uint32_t>(version, 2)));
            for (const std::unique_ptr<Output> &output : outputs)
                watchPosition(*output);
        } else if (kind == zwp_virtual_keyboard_manager_v1_interface.name) {
            keyboardManager = static_cast<zwp_virtual_keyboard_manager_v1 *>(
                wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
        } else if (kind == zwlr_virtual_pointer_manager_v1_interface.name) {
            pointerManagerVersion = std::min<std::uint32_t>(version, 2);
            pointerManager = static_cast<zwlr_virtual_pointer_manager_v1 *>(
                wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface, pointerManagerVersion));
        }
    }

    // Whether a keymap carries our name on its keycodes.
    static bool isOurs(std::string_view keymap)
    {
        constexpr std::string_view keycodes = "xkb_keycodes \"";
        const std::size_t at = keymap.find(keycodes);
        if (at == std::string_view::npos)
            return false;
        const std::string_view name = keymap.substr(at + keycodes.size());
        return name.starts_with(UserKeymap::ourName) &&
               name.substr(std::string_view(UserKeymap::ourName).size()).starts_with('"');
    }

    // The seat took up a keyboard (or its keymap changed): ours, whose keymaps carry our name, or
    // the user's.
    void tookKeymap(std::uint32_t format, std::int32_t fd, std::uint32_t size)
    {
        std::string text;
        if (format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 && size > 0 && size <= maxKeymapBytes) {
            void *map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
            if (map != MAP_FAILED) {
                const auto *begin = static_cast<const char *>(map);
                text.assign(begin, strnlen(begin, size));
                munmap(map, size);
            }
        }
        ::close(fd);
        if (text.empty() || settingUp || isOurs(text))
            return;
        userKeymap = std::move(text);
        ++userKeymaps;
        userKeymapAtMs = nowMs();
    }

    // Of the seat's keyboard only its keymap counts: no surface of ours ever has the focus.
    static constexpr wl_keyboard_listener keyboardListener{
        [](void *data, wl_keyboard *, std::uint32_t format, std::int32_t fd, std::uint32_t size) {
            static_cast<Connection *>(data)->tookKeymap(format, fd, size);
        },
        [](void *, wl_keyboard *, std::uint32_t, wl_surface *, wl_array *) {},
        [](void *, wl_keyboard *, std::uint32_t, wl_surface *) {},
        [](void *, wl_keyboard *, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {},
        [](void *, wl_keyboard *, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {},
        [](void *, wl_keyboard *, std::int32_t, std::int32_t) {},
    };

    // The seat's keyboard can be asked for once the seat has one (asking before is an error that
    // ends the connection).
    static constexpr wl_seat_listener seatListener{
        [](void *data, wl_seat *seat, std::uint32_t capabilities) {
            auto *self = static_cast<Connection *>(data);
            if ((capabilities & WL_SEAT_CAPABILITY_KEYBOARD) && !self->seatKeyboard) {
                self->seatKeyboard = wl_seat_get_keyboard(seat);
                wl_keyboard_add_listener(self->seatKeyboard, &keyboardListener, self);
            }
        },
        [](void *, wl_seat *, const char *) {},
    };
    static constexpr wl_output_listener outputListener{
        [](void *, wl_output *, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t, const char *,
           const char *, std::int32_t) {},
        [](void *data, wl_output *, std::uint32_t flags, std::int32_t width, std::int32_t height, std::int32_t) {
            if (flags & WL_OUTPUT_MODE_CURRENT)
                static_cast<Output *>(data)->size = QSize(width, height);
        },
        [](void *, wl_output *) {},
        [](void *, wl_output *, std::int32_t) {},
        nullptr,
        nullptr,
    };

    static constexpr zxdg_output_v1_listener positionListener{
        [](void *data, zxdg_output_v1 *, std::int32_t x, std::int32_t y) {
            static_cast<Output *>(data)->position = QPoint(x, y);
        },
        [](void *data, zxdg_output_v1 *, std::int32_t width, std::int32_t height) {
            static_cast<Output *>(data)->logicalSize = QSize(width, height);
        },
        [](void *, zxdg_output_v1 *) {},
        [](void *data, zxdg_output_v1 *, const char *name) {
            static_cast<Output *>(data)->name = QString::fromUtf8(name).left(256);
        },
        [](void *, zxdg_output_v1 *, const char *) {},
    };

    // Asks where the output lies, once the compositor offers to tell.
    void watchPosition(Output &output)
    {
        if (!outputManager || output.xdg)
            return;
        output.xdg = zxdg_output_manager_v1_get_xdg_output(outputManager, output.output);
        zxdg_output_v1_add_listener(output.xdg, &positionListener, &output);
    }

    zwp_virtual_keyboard_v1 *ensureKeyboard()
    {
        if (!keyboard && keyboardManager && seat && usable()) {
            // The seat gives a new keyboard a keymap of its own until ours comes, and a seat that had
            // no keyboard gains one: neither keymap is the user's.
            settingUp = true;
            keyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(keyboardManager, seat);
            freshKeyboard = true;
            sendKeymap(keymapText({}));
            // A compositor that lets this client make no keyboard ends the connection here.
            const bool made = roundtrip() && roundtrip();
            settingUp = false;
            if (!made)
                return nullptr;
        }
        return usable() ? keyboard : nullptr;
    }

    zwlr_virtual_pointer_v1 *ensurePointer()
    {
        if (!pointer && pointerManager && usable()) {
            pointer = pointerManagerVersion >= 2 && output
                          ? zwlr_virtual_pointer_manager_v1_create_virtual_pointer_with_output(pointerManager, seat,
                                                                                               output->output)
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
    : m_wl(std::make_unique<Connection>(display.toLocal8Bit()))
{
    if (!m_wl->display)
        return;
    // The globals first, then what the bound outputs and the seat tell about themselves, then the
    // keymap of the keyboard the seat has now (the user's, where the user typed last).
    if (m_wl->roundtrip() && m_wl->roundtrip() && m_wl->seatKeyboard)
        m_wl->roundtrip();
    if (!m_wl->usable())
        return;
    // The compositor's events are taken as they come, also between typings: it drops a client that
    // leaves its events unread until the buffer is full, and window titles change with every
    // command in a terminal.
    m_events = std::make_unique<QSocketNotifier>(wl_display_get_fd(m_wl->display), QSocketNotifier::Read);
    QObject::connect(m_events.get(), &QSocketNotifier::activated, [this] {
        if (!m_wl->pump())
            m_events->setEnabled(false);
    });
}

WaylandVirtualInput::~WaylandVirtualInput() = default;

bool WaylandVirtualInput::isConnected() const { return m_wl->usable(); }

bool WaylandVirtualInput::offersKeyboard() const { return m_wl->usable() && m_wl->keyboardManager && m_wl->seat; }

bool WaylandVirtualInput::offersPointer() const { return m_wl->usable() && m_wl->pointerManager; }

QSize WaylandVirtualInput::outputSize() const
{
    return m_wl->output ? m_wl->output->size : QSize();
}

QString WaylandVirtualInput::outputName() const
{
    return m_wl->output ? m_wl->output->name : QString();
}

std::optional<std::size_t> WaylandVirtualInput::outputShowing(const std::vector<OutputPlace> &outputs, QRect stream,
                                                              bool *ambiguous)
{
    if (ambiguous)
        *ambiguous = false;
    std::vector<std::size_t> sized;
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        const OutputPlace &output = outputs[i];
        if (!stream.size().isEmpty() && (output.logicalSize == stream.size() || output.pixels == stream.size()))
            sized.push_back(i);
    }
    if (sized.size() == 1)
        return sized.front();
    if (!sized.empty()) {
        if (ambiguous)
            *ambiguous = true;
        return std::nullopt;
    }
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        if (outputs[i].position == stream.topLeft())
            return i;
    }
    return std::nullopt;
}

bool WaylandVirtualInput::useOutputShowing(QRect stream, bool *ambiguous)
{
    std::vector<OutputPlace> places;
    for (const std::unique_ptr<Connection::Output> &output : m_wl->outputs)
        places.push_back({output->size, output->position, output->logicalSize});
    const std::optional<std::size_t> found = outputShowing(places, stream, ambiguous);
    if (!found)
        return false;
    Connection::Output *output = m_wl->outputs[*found].get();
    if (output != m_wl->output) {
        m_wl->output = output;
        // A pointer bound to another output is made anew, bound to this one, when next used.
        if (m_wl->pointer) {
            zwlr_virtual_pointer_v1_destroy(m_wl->pointer);
            m_wl->pointer = nullptr;
        }
    }
    return true;
}

namespace {

// The key types and the compatibility map of a whole keymap, as libxkbcommon writes them out for
// the standard layout: what every client's XKB (XWayland's included) gets for a real keyboard.
// Without the description files of the keyboard layouts, the canonical types and the modifier
// keys' actions.
struct KeymapSections {
    std::string types;
    std::string compatibility;
};

std::string section(const std::string &keymap, const std::string &name)
{
    const std::size_t begin = keymap.find("\n" + name + " ");
    if (begin == std::string::npos)
        return {};
    const std::size_t end = keymap.find("\n};\n", begin);
    return end == std::string::npos ? std::string() : keymap.substr(begin + 1, end + 4 - begin - 1);
}

KeymapSections standardSections()
{
    KeymapSections sections;
    if (xkb_context *context = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES)) {
        const xkb_rule_names names{"evdev", "pc105", "us", "", ""};
        if (xkb_keymap *keymap = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS)) {
            if (char *text = xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1)) {
                const std::string whole(text);
                free(text);
                sections.types = section(whole, "xkb_types");
                sections.compatibility = section(whole, "xkb_compatibility");
            }
            xkb_keymap_unref(keymap);
        }
        xkb_context_unref(context);
    }
    if (sections.types.empty() || sections.compatibility.empty()) {
        sections.types = "xkb_types \"quorvane\" {\n"
                         "    virtual_modifiers NumLock;\n"
                         "    type \"ONE_LEVEL\" { modifiers = none; level_name[Level1] = \"Any\"; };\n"
                         "    type \"TWO_LEVEL\" { modifiers = Shift; map[Shift] = Level2;\n"
                         "        level_name[Level1] = \"Base\"; level_name[Level2] = \"Shift\"; };\n"
                         "    type \"ALPHABETIC\" { modifiers = Shift+Lock; map[Shift] = Level2; map[Lock] = Level2;\n"
                         "        level_name[Level1] = \"Base\"; level_name[Level2] = \"Caps\"; };\n"
                         "    type \"KEYPAD\" { modifiers = Shift+NumLock; map[None] = Level1; map[Shift] = Level2;\n"
                         "        map[NumLock] = Level2; map[Shift+NumLock] = Level1;\n"
                         "        level_name[Level1] = \"Base\"; level_name[Level2] = \"Number\"; };\n"
                         "};\n";
        sections.compatibility = "xkb_compatibility \"quorvane\" {\n"
                                 "    virtual_modifiers NumLock;\n"
                                 "    interpret.useModMapMods = AnyLevel;\n"
                                 "    interpret.repeat = False;\n"
                                 "    interpret Shift_L+AnyOf(all) { action = SetMods(modifiers=Shift,clearLocks); };\n"
                                 "    interpret Any+AnyOf(all) { action = SetMods(modifiers=modMapMods,clearLocks); };\n"
                                 "    indicator \"Shift Lock\" { !allowExplicit; whichModState = Locked; modifiers = Shift; };\n"
                                 "};\n";
    }
    return sections;
}

} // namespace

std::string WaylandVirtualInput::keymapText(const std::vector<std::uint32_t> &keysyms)
{
    static const KeymapSections sections = standardSections();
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
    // The keycodes carry our name (spelt out: GCC 12 warns wrongly about the joined string).
    static_assert(std::string_view(UserKeymap::ourName) == "quorvane");
    return "xkb_keymap {\n"
           "xkb_keycodes \"quorvane\" {\n    minimum = 8;\n    maximum = 255;\n" +
           keycodes + "    <LFSH> = " + std::to_string(shiftKeycode) + ";\n};\n" + sections.types +
           sections.compatibility + "xkb_symbols \"quorvane\" {\n" + symbols +
           "    key <LFSH> { [ Shift_L ] };\n    modifier_map Shift { <LFSH> };\n};\n};\n";
}

// One text on its way out, key by key: each part of it begins with its keymap, which carries all
// the part's symbols.
struct WaylandVirtualInput::Typing {
    std::vector<std::uint32_t> keysyms;
    std::size_t next = 0;
    // The current part: where it begins and ends, the place of each of its keys (in text order),
    // and whether another keymap would change that key.
    std::size_t partStart = 0;
    std::size_t partEnd = 0;
    std::vector<UserKeymap::KeyPlace> places;
    std::vector<bool> exposed;
    std::uint32_t shiftMask = 1;
    // The user's keymaps seen so far, the end of the pause the last one began, and when the last
    // key that another keymap would change went out.
    std::uint64_t userKeymapsSeen = 0;
    std::optional<std::uint32_t> pauseUntilMs;
    std::optional<std::uint32_t> exposedAtMs;
    bool uncertain = false;
    // Where a change of the active window stops the typing: the window active at its start, and
    // how many keys were answered then.
    bool watchesFocus = false;
    std::optional<WaylandToplevels::Toplevel> into;
    std::uint64_t answeredAtStart = 0;
    std::function<void(Typed)> done;
    std::unique_ptr<QTimer> timer = std::make_unique<QTimer>();

    // What happens next: wait that many microseconds, or the end (finished, failed, or stopped by
    // a change of the active window).
    static constexpr long finished = -1;
    static constexpr long failed = -2;
    static constexpr long focusMoved = -3;

    Typing(std::vector<std::uint32_t> text, const Connection &wl)
        : keysyms(std::move(text))
        , userKeymapsSeen(wl.userKeymaps)
    {}

    // From now on a change of the active window stops the typing. The compositor's answer to
    // everything before comes first: the window active now, and no key answer of an earlier typing
    // still on its way.
    bool watchFocus(Connection &wl)
    {
        if (!wl.toplevels.offered())
            return true;
        if (!wl.roundtrip())
            return false;
        watchesFocus = true;
        into = wl.toplevels.active();
        answeredAtStart = wl.keysAnswered;
        wl.answeredAtChange.reset();
        return true;
    }

    // Whether the active window changed before the key `sent` (counted from the start) was handled.
    bool movedBefore(const Connection &wl, std::size_t sent) const
    {
        return watchesFocus && wl.answeredAtChange && *wl.answeredAtChange - answeredAtStart < sent;
    }

    Interruption interruption(const Connection &wl) const
    {
        const auto typed = std::size_t(wl.answeredAtChange.value_or(wl.keysAnswered) - answeredAtStart);
        return {typed, next - typed, into, wl.toplevels.active()};
    }

    static long waitUntil(std::uint32_t ms)
    {
        const auto left = std::int32_t(ms - nowMs());
        return left > 0 ? left * 1000L : 0;
    }

    long step(Connection &wl)
    {
        if (!wl.pump())
            return failed;
        // The user's keys go to the window that became active now; ours must not join them.
        if (watchesFocus && wl.answeredAtChange)
            return (movedBefore(wl, next) || next < keysyms.size()) ? focusMoved : finished;
        if (wl.userKeymaps != userKeymapsSeen) {
            userKeymapsSeen = wl.userKeymaps;
            // A key that the user's keymap turns into another character, or none, may still have
            // waited in XWayland's queue.
            if (exposedAtMs && wl.userKeymapAtMs - *exposedAtMs < queuedKeyMs)
                uncertain = true;
            // The user types: we wait, and go on with a keymap on the user's keymap as it is now.
            pauseUntilMs = wl.userKeymapAtMs + userKeyboardPauseMs;
            partEnd = next;
        }
        if (pauseUntilMs) {
            if (const long wait = waitUntil(*pauseUntilMs); wait > 0)
                return wait;
            pauseUntilMs.reset();
        }
        if (next == keysyms.size()) {
            // The user's keyboard taken up right after the last key still changes that key.
            if (exposedAtMs) {
                if (const long wait = waitUntil(*exposedAtMs + queuedKeyMs); wait > 0)
                    return wait;
                exposedAtMs.reset();
            }
            if (!wl.roundtrip())
                return failed;
            return movedBefore(wl, next) ? focusMoved : finished;
        }
        if (next == partEnd)
            return startPart(wl);
        // Evdev codes are the keymap's codes less 8.
        const UserKeymap::KeyPlace place = places[next - partStart];
        const std::uint32_t modifiers = place.modifiers | (keysyms[next] == TextKeysyms::shiftReturn ? shiftMask : 0);
        if (modifiers)
            zwp_virtual_keyboard_v1_modifiers(wl.keyboard, modifiers, 0, 0, 0);
        zwp_virtual_keyboard_v1_key(wl.keyboard, nowMs(), place.keycode - 8, WL_KEYBOARD_KEY_STATE_PRESSED);
        zwp_virtual_keyboard_v1_key(wl.keyboard, nowMs(), place.keycode - 8, WL_KEYBOARD_KEY_STATE_RELEASED);
        if (modifiers)
            zwp_virtual_keyboard_v1_modifiers(wl.keyboard, 0, 0, 0, 0);
        if (watchesFocus)
            wl.awaitKeyAnswer();
        if (exposed[next - partStart])
            exposedAtMs = nowMs();
        ++next;
        // Now and then the compositor catches up, so no buffer on the way fills.
        if (!(next % 64 == 0 ? wl.roundtrip() : wl.flush()))
            return failed;
        return keyPauseUs;
    }

    // The longest run of the text that one keymap carries: on the user's keymap where it is known
    // (only the symbols it lacks are exposed to a change of keymap), else on our own.
    long startPart(Connection &wl)
    {
        const auto symbol = [](std::uint32_t keysym) {
            return keysym == TextKeysyms::shiftReturn ? std::uint32_t(XKB_KEY_Return) : keysym;
        };
        partStart = next;
        places.clear();
        exposed.clear();
        std::string keymap;
        std::size_t end = next;
        if (!wl.userKeymap.empty()) {
            if (!wl.userLayout || wl.userLayoutOf != wl.userKeymaps) {
                wl.userLayout = std::make_unique<UserKeymap>(wl.userKeymap);
                wl.userLayoutOf = wl.userKeymaps;
            }
            const UserKeymap *layout = wl.userLayout.get();
            std::vector<std::uint32_t> distinct;
            std::size_t lacking = 0;
            for (; end < keysyms.size(); ++end) {
                const std::uint32_t keysym = symbol(keysyms[end]);
                if (std::find(distinct.begin(), distinct.end(), keysym) != distinct.end())
                    continue;
                if (!layout->place(keysym)) {
                    if (lacking == layout->emptyKeys())
                        break;
                    ++lacking;
                }
                distinct.push_back(keysym);
            }
            if (const std::optional<UserKeymap::Placed> placed = end > next ? layout->with(distinct) : std::nullopt) {
                keymap = placed->text;
                shiftMask = layout->shiftMask();
                for (std::size_t i = next; i < end; ++i) {
                    const std::uint32_t keysym = symbol(keysyms[i]);
                    const auto at = std::size_t(std::find(distinct.begin(), distinct.end(), keysym) - distinct.begin());
                    places.push_back(placed->places[at]);
                    exposed.push_back(!layout->place(keysym));
                }
            }
        }
        if (keymap.empty()) {
            std::vector<std::uint32_t> keys;
            for (end = next; end < keysyms.size(); ++end) {
                const std::uint32_t keysym = symbol(keysyms[end]);
                const auto found = std::find(keys.begin(), keys.end(), keysym);
                if (found == keys.end() && keys.size() == keysPerKeymap)
                    break;
                places.push_back({std::uint32_t(9 + (found - keys.begin())), 0});
                if (found == keys.end())
                    keys.push_back(keysym);
            }
            // Every key of our own keymap is another character on the user's.
            exposed.assign(end - next, true);
            keymap = keymapText(keys);
            shiftMask = 1;
        }
        partEnd = end;
        // The focused client reads a new keymap only as it comes: a key sent right behind it gets
        // lost in some toolkits, and XWayland compiles it first. The seat takes our keyboard up
        // at a change of its modifiers, so the keymap reaches the clients now, not with the first
        // key, and the client gets a moment.
        if (!wl.sendKeymap(keymap))
            return failed;
        zwp_virtual_keyboard_v1_modifiers(wl.keyboard, shiftMask, 0, 0, 0);
        zwp_virtual_keyboard_v1_modifiers(wl.keyboard, 0, 0, 0, 0);
        if (!wl.roundtrip())
            return failed;
        return (std::exchange(wl.freshKeyboard, false) ? keyboardSettleMs : keymapSettleMs) * 1000L;
    }

    Typed result(long end) const
    {
        if (end == failed)
            return Typed::broken;
        if (end == focusMoved)
            return Typed::focusMoved;
        return uncertain ? Typed::uncertain : Typed::whole;
    }
};

bool WaylandVirtualInput::isTyping() const { return m_typing != nullptr; }

WaylandVirtualInput::Typed WaylandVirtualInput::typeKeysyms(const std::vector<std::uint32_t> &keysyms)
{
    if (m_typing || !m_wl->ensureKeyboard())
        return Typed::broken;
    Typing typing(keysyms, *m_wl);
    for (;;) {
        const long wait = typing.step(*m_wl);
        if (wait < 0)
            return m_wl->usable() ? typing.result(wait) : Typed::broken;
        QThread::usleep(std::uint64_t(wait));
    }
}

void WaylandVirtualInput::typeKeysymsInSteps(std::vector<std::uint32_t> keysyms, std::function<void(Typed)> done)
{
    if (m_typing || !m_wl->ensureKeyboard()) {
        done(Typed::broken);
        return;
    }
    m_interruption.reset();
    m_typing = std::make_unique<Typing>(std::move(keysyms), *m_wl);
    if (!m_typing->watchFocus(*m_wl)) {
        m_typing.reset();
        done(Typed::broken);
        return;
    }
    m_typing->done = std::move(done);
    QTimer *timer = m_typing->timer.get();
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer, &QTimer::timeout, [this, timer] {
        const long wait = m_typing->step(*m_wl);
        if (wait >= 0) {
            // Below a millisecond the pause is the event loop's own turn.
            timer->start(int(wait / 1000));
            return;
        }
        // The timer goes once its signal is over; the next typing may start from `done`.
        std::unique_ptr<Typing> typing = std::move(m_typing);
        typing->timer.release()->deleteLater();
        if (wait == Typing::focusMoved)
            m_interruption = typing->interruption(*m_wl);
        typing->done(m_wl->usable() ? typing->result(wait) : Typed::broken);
    });
    timer->start(0);
}

bool WaylandVirtualInput::moveTo(std::uint32_t x, std::uint32_t y, QSize extent)
{
    zwlr_virtual_pointer_v1 *pointer = m_wl->ensurePointer();
    const QSize size = extent.isEmpty() ? outputSize() : extent;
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
