#include "Platform/X11DesktopPaste.h"

#include "Platform/AccessibilityPermission.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QThread>

#include <algorithm>
#include <vector>

// Xlib comes after Qt's headers: it defines Bool and Status as macros.
#include "Platform/X11Display.h"
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

// One property of a window as a list of 32-bit items (Xlib hands them out as longs).
QList<unsigned long> cardinals(Display *display, Window window, Atom property, Atom type)
{
    Atom actualType = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char *data = nullptr;
    QList<unsigned long> values;
    if (XGetWindowProperty(display, window, property, 0, 1024, False, type, &actualType, &format, &count,
                           &remaining, &data) == Success &&
        data && format == 32) {
        const auto *items = reinterpret_cast<const unsigned long *>(data);
        for (unsigned long i = 0; i < count; ++i)
            values.append(items[i]);
    }
    if (data)
        XFree(data);
    return values;
}

} // namespace

struct X11DesktopPaste::Connection {
    Display *display = nullptr;
    Atom netActiveWindow = None;
    Atom netSupported = None;
    Atom netWmPid = None;
    Atom wmState = None;

    ~Connection()
    {
        if (display)
            XCloseDisplay(display);
    }

    Window root() const { return DefaultRootWindow(display); }

    bool windowManagerKnowsActiveWindow() const
    {
        const QList<unsigned long> supported = cardinals(display, root(), netSupported, XA_ATOM);
        return supported.contains(netActiveWindow);
    }

    // The program's own top-level window that holds `window`: the first one up the tree that the
    // window manager marked with WM_STATE, else the child of the root (no window manager).
    Window topLevel(Window window) const
    {
        Window current = window;
        while (current != None && current != root()) {
            Atom type = None;
            int format = 0;
            unsigned long count = 0;
            unsigned long remaining = 0;
            unsigned char *data = nullptr;
            const bool marked = XGetWindowProperty(display, current, wmState, 0, 0, False, AnyPropertyType, &type,
                                                   &format, &count, &remaining, &data) == Success &&
                                type != None;
            if (data)
                XFree(data);
            if (marked)
                return current;
            Window rootReturn = None;
            Window parent = None;
            Window *children = nullptr;
            unsigned int childCount = 0;
            if (!XQueryTree(display, current, &rootReturn, &parent, &children, &childCount))
                return None;
            if (children)
                XFree(children);
            if (parent == root())
                return current;
            current = parent;
        }
        return None;
    }
};

X11DesktopPaste::X11DesktopPaste()
    : m_x(std::make_unique<Connection>())
{
    // The target may be gone or unmapped by the time we ask for it: such a request only fails.
    m_x->display = X11Display::open();
    if (!m_x->display)
        return;
    m_x->netActiveWindow = XInternAtom(m_x->display, "_NET_ACTIVE_WINDOW", False);
    m_x->netSupported = XInternAtom(m_x->display, "_NET_SUPPORTED", False);
    m_x->netWmPid = XInternAtom(m_x->display, "_NET_WM_PID", False);
    m_x->wmState = XInternAtom(m_x->display, "WM_STATE", False);
}

X11DesktopPaste::~X11DesktopPaste() = default;

std::optional<PasteTarget> X11DesktopPaste::activeWindow()
{
    Display *display = m_x->display;
    if (!display)
        return std::nullopt;
    Window window = None;
    if (m_x->windowManagerKnowsActiveWindow()) {
        const QList<unsigned long> active = cardinals(display, m_x->root(), m_x->netActiveWindow, XA_WINDOW);
        window = active.isEmpty() ? None : Window(active.first());
    } else {
        int revert = 0;
        XGetInputFocus(display, &window, &revert);
        if (window == PointerRoot)
            window = None;
        if (window != None)
            window = m_x->topLevel(window);
    }
    if (window == None)
        return std::nullopt;
    PasteTarget target;
    target.window = window;
    const QList<unsigned long> pid = cardinals(display, window, m_x->netWmPid, XA_CARDINAL);
    if (!pid.isEmpty())
        target.processIdentifier = qint64(pid.first());
    XClassHint hint{};
    if (XGetClassHint(display, window, &hint)) {
        target.bundleIdentifier = QString::fromLocal8Bit(hint.res_class);
        XFree(hint.res_name);
        XFree(hint.res_class);
    }
    return target;
}

void X11DesktopPaste::activate(const PasteTarget &target)
{
    Display *display = m_x->display;
    if (!display || target.window == 0)
        return;
    const auto window = Window(target.window);
    if (m_x->windowManagerKnowsActiveWindow()) {
        // Source 2: a request on the user's behalf, which window managers honour without their
        // focus-stealing prevention.
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = m_x->netActiveWindow;
        event.xclient.format = 32;
        event.xclient.data.l[0] = 2;
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display, m_x->root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    } else {
        XRaiseWindow(display, window);
        XSetInputFocus(display, window, RevertToParent, CurrentTime);
    }
    XFlush(display);
}

void X11DesktopPaste::putSecretOnClipboard(const QString &text, bool selection)
{
    auto *data = new QMimeData;
    data->setText(text);
    data->setData(QLatin1String(secretHintType), QByteArray(secretHintValue));
    QGuiApplication::clipboard()->setMimeData(data, selection ? QClipboard::Selection : QClipboard::Clipboard);
}

void X11DesktopPaste::writeSensitiveText(const QString &text) { putSecretOnClipboard(text); }

bool X11DesktopPaste::paste(const PasteTarget &target, const QString &text)
{
    Display *display = m_x->display;
    if (!display)
        return false;
    // Either part of the class may name the program ("xterm", "XTerm").
    PasteMethod method = pasteMethodFor(target.bundleIdentifier);
    XClassHint hint{};
    if (target.window != 0 && XGetClassHint(display, Window(target.window), &hint)) {
        if (method == PasteMethod::controlV)
            method = pasteMethodFor(QString::fromLocal8Bit(hint.res_class));
        if (method == PasteMethod::controlV)
            method = pasteMethodFor(QString::fromLocal8Bit(hint.res_name));
        XFree(hint.res_name);
        XFree(hint.res_class);
    }
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (method == PasteMethod::shiftInsert) {
        // The primary selection is what Shift+Insert pastes there; the clipboard keeps the text too.
        putSecretOnClipboard(text, true);
        if (!clipboard->ownsSelection())
            method = PasteMethod::typing;
    } else if (!clipboard->ownsClipboard() || clipboard->text() != text) {
        // Another program took the clipboard back at once: pasting would insert its content.
        method = PasteMethod::typing;
    }
    return method == PasteMethod::typing ? typeText(text) : sendKeystroke(method);
}

namespace {

struct Chord {
    std::vector<KeyCode> modifiers;
    KeyCode key = 0;
};

// Presses the chord's modifiers, taps its key, releases the modifiers in reverse.
void tap(Display *display, const Chord &chord)
{
    for (const KeyCode modifier : chord.modifiers)
        XTestFakeKeyEvent(display, modifier, True, CurrentTime);
    XTestFakeKeyEvent(display, chord.key, True, CurrentTime);
    XTestFakeKeyEvent(display, chord.key, False, CurrentTime);
    for (auto it = chord.modifiers.rbegin(); it != chord.modifiers.rend(); ++it)
        XTestFakeKeyEvent(display, *it, False, CurrentTime);
}

// Xlib keeps its own copy of the key mapping and renews it only from the MappingNotify events it
// reads; this connection reads none otherwise, so a layout switched since would give wrong keys.
void refreshKeymap(Display *display)
{
    XSync(display, False);
    while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == MappingNotify)
            XRefreshKeyboardMapping(&event.xmapping);
    }
}

bool hasXTest(Display *display)
{
    int event = 0;
    int error = 0;
    int major = 0;
    int minor = 0;
    return XTestQueryExtension(display, &event, &error, &major, &minor);
}

// The key symbol of a character: Latin-1 and the named keys as themselves, the euro sign as the
// layouts name it, everything else as its Unicode key symbol.
std::vector<KeySym> keysymsFor(char32_t character)
{
    switch (character) {
    case U'\n':
    case U'\r':
        return {XK_Return};
    case U'\t':
        return {XK_Tab};
    case U'\b':
        return {XK_BackSpace};
    case U'\u20ac':
        return {XK_EuroSign, KeySym(0x1000000 | character)};
    default:
        break;
    }
    if ((character >= 0x20 && character < 0x7f) || (character >= 0xa0 && character <= 0xff))
        return {KeySym(character)};
    return {KeySym(0x1000000 | character)};
}

// The key and the modifiers that give the symbol in the keyboard's active group, from the key
// types' own level maps (Shift for level 2, AltGr for level 3 and so on, whatever the layout).
std::optional<Chord> chordFor(Display *display, XkbDescPtr keyboard, int group, KeySym symbol)
{
    for (int keycode = keyboard->min_key_code; keycode <= keyboard->max_key_code; ++keycode) {
        const int groups = XkbKeyNumGroups(keyboard, keycode);
        if (groups == 0)
            continue;
        const int keyGroup = group < groups ? group : 0;
        XkbKeyTypePtr type = XkbKeyKeyType(keyboard, keycode, keyGroup);
        for (int level = 0; level < type->num_levels; ++level) {
            if (XkbKeySymEntry(keyboard, keycode, level, keyGroup) != symbol)
                continue;
            unsigned mask = 0;
            bool found = level == 0;
            for (int i = 0; !found && i < type->map_count; ++i) {
                if (type->map[i].active && type->map[i].level == level) {
                    mask = type->map[i].mods.mask;
                    found = true;
                }
            }
            if (!found)
                continue;
            Chord chord;
            chord.key = KeyCode(keycode);
            XModifierKeymap *modifiers = XGetModifierMapping(display);
            for (int bit = 0; bit < 8 && modifiers; ++bit) {
                if (!(mask & (1u << bit)))
                    continue;
                KeyCode modifier = 0;
                for (int k = 0; k < modifiers->max_keypermod && modifier == 0; ++k)
                    modifier = modifiers->modifiermap[bit * modifiers->max_keypermod + k];
                if (modifier == 0) {
                    found = false;
                    break;
                }
                chord.modifiers.push_back(modifier);
            }
            if (modifiers)
                XFreeModifiermap(modifiers);
            if (found)
                return chord;
        }
    }
    return std::nullopt;
}

// A key code without any symbol, to lend a symbol the layout lacks.
KeyCode spareKeycode(Display *display, XkbDescPtr keyboard)
{
    for (int keycode = keyboard->max_key_code; keycode >= keyboard->min_key_code; --keycode) {
        int perCode = 0;
        KeySym *symbols = XGetKeyboardMapping(display, KeyCode(keycode), 1, &perCode);
        bool empty = true;
        for (int i = 0; symbols && i < perCode; ++i)
            empty = empty && symbols[i] == NoSymbol;
        if (symbols)
            XFree(symbols);
        if (empty)
            return KeyCode(keycode);
    }
    return 0;
}

} // namespace

bool X11DesktopPaste::sendKeystroke(PasteMethod method)
{
    Display *display = m_x->display;
    if (!display || !hasXTest(display))
        return false;
    refreshKeymap(display);
    const auto code = [display](KeySym symbol) { return XKeysymToKeycode(display, symbol); };
    Chord chord;
    switch (method) {
    case PasteMethod::controlV:
        chord = {{code(XK_Control_L)}, code(XK_v)};
        break;
    case PasteMethod::controlShiftV:
        chord = {{code(XK_Control_L), code(XK_Shift_L)}, code(XK_v)};
        break;
    case PasteMethod::shiftInsert:
        chord = {{code(XK_Shift_L)}, code(XK_Insert)};
        break;
    case PasteMethod::typing:
        return false;
    }
    if (chord.key == 0 || std::find(chord.modifiers.begin(), chord.modifiers.end(), 0) != chord.modifiers.end())
        return false;
    tap(display, chord);
    XFlush(display);
    return true;
}

bool X11DesktopPaste::typeText(const QString &text)
{
    Display *display = m_x->display;
    if (!display || !hasXTest(display))
        return false;
    refreshKeymap(display);
    XkbDescPtr keyboard = XkbGetMap(display, XkbAllClientInfoMask, XkbUseCoreKbd);
    if (!keyboard)
        return false;
    XkbStateRec state{};
    XkbGetState(display, XkbUseCoreKbd, &state);
    KeyCode spare = 0;
    bool complete = true;
    for (const char32_t character : text.toStdU32String()) {
        std::optional<Chord> chord;
        const std::vector<KeySym> symbols = keysymsFor(character);
        for (const KeySym symbol : symbols) {
            if ((chord = chordFor(display, keyboard, state.group, symbol)))
                break;
        }
        if (chord) {
            tap(display, *chord);
            continue;
        }
        if (spare == 0 && (spare = spareKeycode(display, keyboard)) == 0) {
            complete = false;
            break;
        }
        // The layout lacks the character: a spare key carries it for this one press. The target
        // reads the new mapping when it handles the press, so the mapping stays until it had time.
        KeySym symbol = symbols.back();
        XChangeKeyboardMapping(display, spare, 1, &symbol, 1);
        XSync(display, False);
        XTestFakeKeyEvent(display, spare, True, CurrentTime);
        XTestFakeKeyEvent(display, spare, False, CurrentTime);
        XSync(display, False);
        QThread::msleep(40);
    }
    if (spare != 0) {
        KeySym none = NoSymbol;
        XChangeKeyboardMapping(display, spare, 1, &none, 1);
    }
    XkbFreeKeyboard(keyboard, XkbAllComponentsMask, True);
    XFlush(display);
    return complete;
}

bool X11DesktopPaste::isTrusted(bool promptIfNeeded) { return AccessibilityPermission::isTrusted(promptIfNeeded); }
