/*
 * Builds a complete light or dark palette for the standard controls, and reads and writes window
 * properties that X11 window managers look at. The palette part is plain table data and needs no
 * display. The property functions borrow the xcb connection that Qt already holds, so nothing here
 * may close it. They first check for the xcb platform and a native handle, then turn property
 * names into atoms, each name costing a round trip to the server. Changes go out on that shared
 * connection and are flushed at once.
 */
#include "Platform/WindowAppearance.h"

#include <QApplication>
#include <QGuiApplication>
#include <QList>
#include <QWindow>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <iterator>

namespace WindowAppearance {

QPalette palette(bool dark)
{
    // Every role of every group is ours. A role left out comes from the desktop: Qt's GTK platform
    // theme under a dark GTK theme hands over dark faces for buttons, menus and the menu bar, and
    // the light look drew its dark text on them. The light look is Fusion's own light palette, the
    // dark one the same style's surfaces darkened with the accent kept readable.
    struct Role {
        // The two plain colours serve both the active and the inactive group; the Disabled ones
        // serve only the disabled group.
        QPalette::ColorRole role;
        QRgb light;
        QRgb lightDisabled;
        QRgb dark;
        QRgb darkDisabled;
    };
    static constexpr Role roles[] = {
        {QPalette::WindowText, 0xff000000, 0xffbebebe, 0xffececec, 0xff7f7f7f},
        {QPalette::Button, 0xffefefef, 0xffefefef, 0xff2d2d30, 0xff2d2d30},
        {QPalette::Light, 0xffffffff, 0xffffffff, 0xff46464a, 0xff46464a},
        {QPalette::Midlight, 0xffcacaca, 0xffcacaca, 0xff3a3a3e, 0xff3a3a3e},
        {QPalette::Dark, 0xff9f9f9f, 0xffbebebe, 0xff161618, 0xff161618},
        {QPalette::Mid, 0xffb8b8b8, 0xffb8b8b8, 0xff262628, 0xff262628},
        {QPalette::Text, 0xff000000, 0xffbebebe, 0xffececec, 0xff7f7f7f},
        {QPalette::BrightText, 0xffffffff, 0xffffffff, 0xffff0000, 0xffff0000},
        {QPalette::ButtonText, 0xff000000, 0xffbebebe, 0xffececec, 0xff7f7f7f},
        {QPalette::Base, 0xffffffff, 0xffefefef, 0xff1e1e20, 0xff1e1e20},
        {QPalette::Window, 0xffefefef, 0xffefefef, 0xff2d2d30, 0xff2d2d30},
        {QPalette::Shadow, 0xff767676, 0xffb1b1b1, 0xff000000, 0xff000000},
        {QPalette::Highlight, 0xff308cc6, 0xff919191, 0xff2a82da, 0xff505050},
        {QPalette::HighlightedText, 0xffffffff, 0xffffffff, 0xffffffff, 0xffffffff},
        {QPalette::Link, 0xff0000ff, 0xff0000ff, 0xff4ea6ff, 0xff4ea6ff},
        {QPalette::LinkVisited, 0xffff00ff, 0xffff00ff, 0xffff00ff, 0xffff00ff},
        {QPalette::AlternateBase, 0xfff7f7f7, 0xfff7f7f7, 0xff2d2d30, 0xff2d2d30},
        {QPalette::NoRole, 0xff000000, 0xff000000, 0xff000000, 0xff000000},
        {QPalette::ToolTipBase, 0xffffffdc, 0xffffffdc, 0xff1e1e20, 0xff1e1e20},
        {QPalette::ToolTipText, 0xff000000, 0xff000000, 0xffececec, 0xffececec},
        {QPalette::PlaceholderText, 0x80000000, 0x80000000, 0xff7f7f7f, 0xff7f7f7f},
    };
    // Only the number of rows is compared, so each role must stand here just once: a duplicate
    // would make up for a missing role. NoRole has a row because Qt counts it among the roles.
    static_assert(std::size(roles) == QPalette::NColorRoles, "a role without colours would be the desktop's");
    QPalette p;
    for (const Role &role : roles) {
        // fromRgba keeps the alpha byte, which the QColor constructor taking a QRgb ignores. The
        // light PlaceholderText, 0x80000000, is thus half-transparent black instead of solid
        // black.
        const QColor normal = QColor::fromRgba(dark ? role.dark : role.light);
        p.setColor(QPalette::Active, role.role, normal);
        // Same colour as the active group, so controls keep their look when the window loses
        // focus.
        p.setColor(QPalette::Inactive, role.role, normal);
        p.setColor(QPalette::Disabled, role.role, QColor::fromRgba(dark ? role.darkDisabled : role.lightDisabled));
    }
    return p;
}

namespace {

// Null means there is nothing to do. The handle is checked here because callers go on to winId(),
// which would create the native window if there were none yet.
xcb_connection_t *x11Connection(QWindow *window)
{
    if (!window || QGuiApplication::platformName() != QLatin1String("xcb") || !window->handle())
        return nullptr;
    auto *x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

xcb_atom_t internAtom(xcb_connection_t *connection, const char *name)
{
    // The 0 lets the server create an atom it does not know yet, so XCB_ATOM_NONE comes back only
    // when the request failed. The reply is malloc'ed by xcb and ours to free.
    xcb_intern_atom_reply_t *reply =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t result = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return result;
}

QList<xcb_atom_t> netWmState(xcb_connection_t *connection, xcb_window_t window, xcb_atom_t state)
{
    QList<xcb_atom_t> atoms;
    // Reads at most 1024 atoms, as the length is counted in 32-bit units.
    xcb_get_property_reply_t *reply = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, state, XCB_ATOM_ATOM, 0, 1024), nullptr);
    // A window without the property still gets a reply, with format 0 and no type, and ends up as
    // an empty list.
    if (reply && reply->format == 32 && reply->type == XCB_ATOM_ATOM) {
        const auto *data = static_cast<const xcb_atom_t *>(xcb_get_property_value(reply));
        for (uint32_t i = 0; i < reply->value_len; ++i)
            atoms.append(data[i]);
    }
    std::free(reply);
    return atoms;
}

} // namespace

void skipTaskbar(QWindow *window)
{
    xcb_connection_t *connection = x11Connection(window);
    if (!connection)
        return;
    const xcb_atom_t state = internAtom(connection, "_NET_WM_STATE");
    if (state == XCB_ATOM_NONE)
        return;
    const xcb_window_t id = xcb_window_t(window->winId());
    // The write below replaces the whole property, so the states already there are read first and
    // kept. A list of one other state grows to three atoms; a second call finds both and adds
    // none.
    QList<xcb_atom_t> atoms = netWmState(connection, id, state);
    for (const char *name : {"_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"}) {
        const xcb_atom_t atom = internAtom(connection, name);
        if (atom != XCB_ATOM_NONE && !atoms.contains(atom))
            atoms.append(atom);
    }
    // With format 32 the length counts atoms, not bytes.
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, state, XCB_ATOM_ATOM, 32, uint32_t(atoms.size()),
                        atoms.constData());
    // xcb only buffers the request; without the flush it could still be waiting when the window is
    // mapped.
    xcb_flush(connection);
}

bool skipsTaskbar(QWindow *window)
{
    xcb_connection_t *connection = x11Connection(window);
    if (!connection)
        return false;
    const xcb_atom_t state = internAtom(connection, "_NET_WM_STATE");
    const xcb_atom_t skip = internAtom(connection, "_NET_WM_STATE_SKIP_TASKBAR");
    return state != XCB_ATOM_NONE && skip != XCB_ATOM_NONE &&
           netWmState(connection, xcb_window_t(window->winId()), state).contains(skip);
}

void setDarkFrame(QWindow *window, bool dark)
{
    if (!window || QGuiApplication::platformName() != QLatin1String("xcb") || !window->handle())
        return;
    auto *x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t *connection = x11 ? x11->connection() : nullptr;
    if (!connection)
        return;
    const auto atom = [connection](const char *name) -> xcb_atom_t {
        xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t result = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return result;
    };
    const xcb_atom_t variant = atom("_GTK_THEME_VARIANT");
    const xcb_atom_t utf8 = atom("UTF8_STRING");
    if (variant == XCB_ATOM_NONE || utf8 == XCB_ATOM_NONE)
        return;
    const char *value = dark ? "dark" : "light";
    // With format 8 the length is in bytes, without the terminating zero: 4 for "dark", 5 for
    // "light". Replace mode lets a later call switch the look.
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, xcb_window_t(window->winId()), variant, utf8, 8,
                        uint32_t(std::strlen(value)), value);
    xcb_flush(connection);
}

} // namespace WindowAppearance
