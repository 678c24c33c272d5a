/*
 * Follows the compositor's window events to know which window is active. bind() takes the manager,
 * each announced window gets a Handle that is also its listener's data, and state or close events
 * move m_active among these. onActiveChange runs inside the owner's dispatch, after m_active is
 * updated, so the callback can read active() at once. The listeners hold this object's address, so
 * it has to stay alive while events are dispatched.
 */
#include "Platform/WaylandToplevels.h"

#include <algorithm>
#include <cstring>

#include <wayland-client.h>
#include <wlr-foreign-toplevel-management-unstable-v1-client-protocol.h>

namespace {

// What a window's name may take of a message.
constexpr qsizetype maxNameLength = 80;
// What is kept of a name the compositor sends; longer ones are no window's.
constexpr std::size_t maxNameBytes = 4096;

QString boundedName(const char *text)
{
    // The bound counts bytes, so a cut may split a UTF-8 sequence; the decoder then puts a
    // replacement character at the end.
    return QString::fromUtf8(text, qsizetype(strnlen(text, maxNameBytes)));
}

} // namespace

struct WaylandToplevels::Handle {
    WaylandToplevels *owner = nullptr;
    zwlr_foreign_toplevel_handle_v1 *handle = nullptr;
    Toplevel toplevel;
    // The last state heard for this window, kept so that a state event changing something else,
    // such as maximizing, is not reported as a change of focus.
    bool activated = false;
};

QString WaylandToplevels::Toplevel::name() const
{
    const QString &raw = appId.isEmpty() ? title : appId;
    QString shown;
    for (const QChar c : raw) {
        // Reached only when another unit follows: a name of exactly 80 UTF-16 units stays whole,
        // while one of 81 becomes 80 units plus the ellipsis, or 79 plus the ellipsis when the
        // 80th is a high surrogate.
        if (shown.size() >= maxNameLength) {
            // Never half a character.
            if (shown.back().isHighSurrogate())
                shown.chop(1);
            shown += QChar(0x2026);
            break;
        }
        // A control, a direction mark or a line break would hide or rearrange the message.
        const QChar::Category category = c.category();
        const bool hidden = category == QChar::Other_Control || category == QChar::Other_Format ||
                            category == QChar::Separator_Line || category == QChar::Separator_Paragraph;
        shown += hidden ? QChar(QChar::ReplacementCharacter) : c;
    }
    return shown;
}

WaylandToplevels::WaylandToplevels() = default;

WaylandToplevels::~WaylandToplevels()
{
    // The proxies are destroyed directly rather than through closed(), so teardown neither changes
    // m_handles during the loop nor calls onActiveChange.
    for (const std::unique_ptr<Handle> &each : m_handles)
        zwlr_foreign_toplevel_handle_v1_destroy(each->handle);
    if (m_manager)
        zwlr_foreign_toplevel_manager_v1_destroy(m_manager);
}

bool WaylandToplevels::bind(wl_registry *registry, std::uint32_t name, std::string_view interface,
                            std::uint32_t version)
{
    if (interface != zwlr_foreign_toplevel_manager_v1_interface.name || m_manager)
        return false;
    // Version 1 says all this needs; the later ones add requests and the parent of a window.
    m_manager = static_cast<zwlr_foreign_toplevel_manager_v1 *>(wl_registry_bind(
        registry, name, &zwlr_foreign_toplevel_manager_v1_interface, std::min<std::uint32_t>(version, 1)));
    static constexpr zwlr_foreign_toplevel_manager_v1_listener managerListener{
        [](void *data, zwlr_foreign_toplevel_manager_v1 *, zwlr_foreign_toplevel_handle_v1 *handle) {
            static_cast<WaylandToplevels *>(data)->announced(handle);
        },
        [](void *, zwlr_foreign_toplevel_manager_v1 *) {},
    };
    zwlr_foreign_toplevel_manager_v1_add_listener(m_manager, &managerListener, this);
    return true;
}

void WaylandToplevels::announced(zwlr_foreign_toplevel_handle_v1 *handle)
{
    auto added = std::make_unique<Handle>();
    added->owner = this;
    added->handle = handle;
    added->toplevel.id = ++m_lastID;
    static constexpr zwlr_foreign_toplevel_handle_v1_listener listener{
        [](void *data, zwlr_foreign_toplevel_handle_v1 *, const char *title) {
            static_cast<Handle *>(data)->toplevel.title = boundedName(title);
        },
        [](void *data, zwlr_foreign_toplevel_handle_v1 *, const char *appId) {
            static_cast<Handle *>(data)->toplevel.appId = boundedName(appId);
        },
        [](void *, zwlr_foreign_toplevel_handle_v1 *, wl_output *) {},
        [](void *, zwlr_foreign_toplevel_handle_v1 *, wl_output *) {},
        [](void *data, zwlr_foreign_toplevel_handle_v1 *, wl_array *states) {
            auto *each = static_cast<Handle *>(data);
            bool activated = false;
            const auto *state = static_cast<const std::uint32_t *>(states->data);
            // The array's size is in bytes: 8 bytes hold two states. An empty array leaves the
            // flag false, which is how a window without any state is seen as deactivated.
            for (std::size_t i = 0; i < states->size / sizeof *state; ++i)
                activated = activated || state[i] == ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_ACTIVATED;
            each->owner->setActivated(*each, activated);
        },
        [](void *, zwlr_foreign_toplevel_handle_v1 *) {},
        [](void *data, zwlr_foreign_toplevel_handle_v1 *) {
            auto *each = static_cast<Handle *>(data);
            each->owner->closed(*each);
        },
        [](void *, zwlr_foreign_toplevel_handle_v1 *, zwlr_foreign_toplevel_handle_v1 *) {},
    };
    // The listener gets the Handle's heap address, which stays valid when m_handles grows and
    // moves its pointers. It is attached while the announcement is being handled, before the
    // window's own events are dispatched.
    zwlr_foreign_toplevel_handle_v1_add_listener(handle, &listener, added.get());
    m_handles.push_back(std::move(added));
}

void WaylandToplevels::setActivated(Handle &handle, bool activated)
{
    // Taken as it comes, not at the `done` that closes the batch: wlroots sends `done` only when its
    // event loop is idle, after answers to requests it handled meanwhile, while the keyboard focus
    // moved with this very event.
    if (handle.activated == activated)
        return;
    handle.activated = activated;
    // Either order of events ends right. If B is activated before A is deactivated, m_active is
    // already B and A's event leaves it alone; in the other order it is null in between. The
    // callback runs for both events, so it may find the same window active twice, or none for a
    // moment.
    if (activated)
        m_active = &handle;
    else if (m_active == &handle)
        m_active = nullptr;
    if (onActiveChange)
        onActiveChange();
}

void WaylandToplevels::closed(Handle &handle)
{
    // Remembered now because the erase below frees the Handle, after which `handle` must not be
    // read. The callback comes last, when active() already returns none and the list no longer
    // holds the window.
    const bool wasActive = m_active == &handle;
    if (wasActive)
        m_active = nullptr;
    zwlr_foreign_toplevel_handle_v1_destroy(handle.handle);
    std::erase_if(m_handles, [&handle](const std::unique_ptr<Handle> &each) { return each.get() == &handle; });
    if (wasActive && onActiveChange)
        onActiveChange();
}

std::optional<WaylandToplevels::Toplevel> WaylandToplevels::active() const
{
    if (!m_active)
        return std::nullopt;
    // Returned as a copy, so the caller's id and names outlast the window's closing and do not
    // follow later title changes.
    return m_active->toplevel;
}
