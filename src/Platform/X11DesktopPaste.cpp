#include "Platform/X11DesktopPaste.h"

#include "Platform/AccessibilityPermission.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include <algorithm>
#include <vector>

// Xlib comes after Qt's headers: it defines Bool and Status as macros.
#include "Platform/X11Display.h"
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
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

bool X11DesktopPaste::clipboardHolds(const QString &text)
{
    return QGuiApplication::clipboard()->text() == text;
}

void X11DesktopPaste::paste(const PasteTarget &target, const QString &text, PasteDone done)
{
    Display *display = m_x->display;
    if (!display) {
        done(false);
        return;
    }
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
    // Typed into a terminal, a Return would run the line before it.
    const bool terminal = method != PasteMethod::controlV;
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
    done(method == PasteMethod::typing
             ? typeText(text, terminal ? TextKeysyms::LineBreaks::space : TextKeysyms::LineBreaks::shiftReturn)
             : sendKeystroke(method));
}

bool X11DesktopPaste::modifiersHeld() { return m_typist.modifiersHeld(); }

bool X11DesktopPaste::sendKeystroke(PasteMethod method)
{
    switch (method) {
    case PasteMethod::controlV:
        return m_typist.tap(XK_v, {XK_Control_L});
    case PasteMethod::controlShiftV:
        return m_typist.tap(XK_v, {XK_Control_L, XK_Shift_L});
    case PasteMethod::shiftInsert:
        return m_typist.tap(XK_Insert, {XK_Shift_L});
    case PasteMethod::typing:
        break;
    }
    return false;
}

bool X11DesktopPaste::typeText(const QString &text, TextKeysyms::LineBreaks lineBreaks)
{
    const bool typed = m_typist.typeText(text, lineBreaks);
    // Each borrowed key was read before the next one was lent: they go back at once.
    m_typist.giveBackKeys();
    return typed;
}

bool X11DesktopPaste::isTrusted(bool promptIfNeeded) { return AccessibilityPermission::isTrusted(promptIfNeeded); }
