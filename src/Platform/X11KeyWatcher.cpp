#include "Platform/X11KeyWatcher.h"

#include "Platform/X11Typist.h"

#include <QHash>
#include <QSet>
#include <QSocketNotifier>

#include <cstring>

// Xlib comes after Qt's headers: it defines Bool and Status as macros.
#include "Platform/X11Display.h"
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>

struct X11KeyWatcher::Display {
    ::Display *connection = nullptr;
    int xiOpcode = 0;
    // keycode → modifier bit, and the keycodes of Escape.
    QHash<int, unsigned> modifierKeys;
    QSet<int> escapeKeys;
    // Lock keys and the modifiers not watched (AltGr, group switches): no shortcut's own key.
    QSet<int> quietKeys;
    // Keycodes of modifier keys held now: two keys of one kind count as one until both are up.
    QHash<int, unsigned> held;
    // The devices through which XTest's keys arrive: ours among them are not the user's.
    QSet<int> xtestDevices;

    ~Display()
    {
        if (connection)
            XCloseDisplay(connection);
    }
};

X11KeyWatcher::X11KeyWatcher(QObject *parent)
    : QObject(parent)
{
}

X11KeyWatcher::~X11KeyWatcher() = default;

bool X11KeyWatcher::isRunning() const { return m_display != nullptr; }

bool X11KeyWatcher::start()
{
    if (m_display)
        return true;
    auto display = std::make_unique<Display>();
    display->connection = X11Display::open();
    if (!display->connection) {
        m_errorText = QStringLiteral("Ohne X11-Anzeige gibt es keine globalen Tastenkürzel.");
        return false;
    }
    int event = 0;
    int error = 0;
    int major = 2;
    int minor = 2;
    if (!XQueryExtension(display->connection, "XInputExtension", &display->xiOpcode, &event, &error) ||
        XIQueryVersion(display->connection, &major, &minor) != Success || major < 2 || (major == 2 && minor < 2)) {
        m_errorText = QStringLiteral("Der X-Server bietet kein XInput 2.2: globale Tastenkürzel sind nicht möglich.");
        return false;
    }
    // Raw events of the master keyboards: each key once, whichever window has the focus, and
    // also while another client holds a grab.
    unsigned char mask[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(mask, XI_RawKeyPress);
    XISetMask(mask, XI_RawKeyRelease);
    XIEventMask eventMask{XIAllMasterDevices, int(sizeof(mask)), mask};
    XISelectEvents(display->connection, DefaultRootWindow(display->connection), &eventMask, 1);
    // A changed keyboard layout arrives as MappingNotify, which every client gets unasked.
    XFlush(display->connection);
    m_display = std::move(display);
    readKeymap();
    readDevices();
    m_notifier = new QSocketNotifier(ConnectionNumber(m_display->connection), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &X11KeyWatcher::processPendingEvents);
    return true;
}

void X11KeyWatcher::readKeymap()
{
    ::Display *connection = m_display->connection;
    int minKeycode = 0;
    int maxKeycode = 0;
    XDisplayKeycodes(connection, &minKeycode, &maxKeycode);
    m_display->modifierKeys.clear();
    m_display->escapeKeys.clear();
    m_display->quietKeys.clear();
    for (int keycode = minKeycode; keycode <= maxKeycode; ++keycode) {
        // The key's symbol without any modifier decides its kind: Alt and Meta are both the
        // option key of other systems, Super the command key.
        switch (XkbKeycodeToKeysym(connection, KeyCode(keycode), 0, 0)) {
        case XK_Shift_L: case XK_Shift_R:
            m_display->modifierKeys.insert(keycode, shift);
            break;
        case XK_Control_L: case XK_Control_R:
            m_display->modifierKeys.insert(keycode, control);
            break;
        case XK_Alt_L: case XK_Alt_R: case XK_Meta_L: case XK_Meta_R:
            m_display->modifierKeys.insert(keycode, alt);
            break;
        case XK_Super_L: case XK_Super_R:
            m_display->modifierKeys.insert(keycode, super);
            break;
        case XK_Escape:
            m_display->escapeKeys.insert(keycode);
            break;
        case XK_Caps_Lock: case XK_Shift_Lock: case XK_Num_Lock: case XK_Scroll_Lock:
        case XK_ISO_Level3_Shift: case XK_ISO_Level5_Shift: case XK_Mode_switch: case XK_ISO_Next_Group:
        case XK_Hyper_L: case XK_Hyper_R:
        case NoSymbol:
            m_display->quietKeys.insert(keycode);
            break;
        default:
            break;
        }
    }
}

void X11KeyWatcher::readDevices()
{
    m_display->xtestDevices.clear();
    int count = 0;
    XIDeviceInfo *devices = XIQueryDevice(m_display->connection, XIAllDevices, &count);
    for (int i = 0; devices && i < count; ++i) {
        if (devices[i].use == XISlaveKeyboard && devices[i].name && std::strstr(devices[i].name, "XTEST"))
            m_display->xtestDevices.insert(devices[i].deviceid);
    }
    if (devices)
        XIFreeDeviceInfo(devices);
}

void X11KeyWatcher::processPendingEvents()
{
    if (!m_display)
        return;
    ::Display *connection = m_display->connection;
    while (XPending(connection) > 0) {
        XEvent event;
        XNextEvent(connection, &event);
        if (event.type == MappingNotify) {
            XRefreshKeyboardMapping(&event.xmapping);
            readKeymap();
            continue;
        }
        XGenericEventCookie *cookie = &event.xcookie;
        if (cookie->type != GenericEvent || cookie->extension != m_display->xiOpcode ||
            !XGetEventData(connection, cookie))
            continue;
        if (cookie->evtype == XI_RawKeyPress || cookie->evtype == XI_RawKeyRelease) {
            const auto *raw = static_cast<const XIRawEvent *>(cookie->data);
            const bool pressed = cookie->evtype == XI_RawKeyPress;
            // The keys we typed ourselves (a paste keystroke, dictated text, the phone's keys) are
            // not the user's: they neither hold a modifier nor make a combination someone else's.
            const bool own = m_display->xtestDevices.contains(raw->sourceid) && X11Typist::isOwnKey(raw->detail, pressed);
            if (!own && !(pressed && (raw->flags & XIKeyRepeat)))
                keyEvent(raw->detail, pressed);
        }
        XFreeEventData(connection, cookie);
    }
}

void X11KeyWatcher::keyEvent(int keycode, bool pressed)
{
    if (m_display->escapeKeys.contains(keycode)) {
        if (pressed)
            emit escapePressed();
        return;
    }
    const auto kind = m_display->modifierKeys.constFind(keycode);
    if (kind == m_display->modifierKeys.constEnd()) {
        if (pressed && !m_display->quietKeys.contains(keycode))
            emit otherKeyPressed();
        return;
    }
    if (pressed)
        m_display->held.insert(keycode, *kind);
    else
        m_display->held.remove(keycode);
    unsigned modifiers = 0;
    for (const unsigned bit : std::as_const(m_display->held))
        modifiers |= bit;
    if (modifiers == m_modifiers)
        return;
    m_modifiers = modifiers;
    emit modifiersChanged(modifiers);
}
