#include "Vesk/VeskInjector.h"

#include "Platform/DesktopSession.h"
#include "Platform/RemoteDesktopPortal.h"
#include "Platform/TextKeysyms.h"
#include "Platform/WaylandVirtualInput.h"
#include "Platform/X11Typist.h"


// Xlib comes after Qt's headers: it defines Bool and Status as macros.
#include "Platform/X11Display.h"
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cmath>

namespace {

// Pixels of a scroll gesture that make one notch of the wheel.
constexpr double pixelsPerNotch = 10.0;

// Linux input codes of the buttons (linux/input-event-codes.h).
constexpr int buttonLeft = 0x110;
constexpr int buttonRight = 0x111;

} // namespace

VeskInjector::VeskInjector() = default;

void VeskInjector::useRemoteDesktop(const QDBusConnection &bus, const QString &sessionHandle, uint streamNode)
{
    m_portalInput = std::make_unique<RemoteDesktopInput>(bus, sessionHandle);
    m_streamNode = streamNode;
}

VeskInjector::~VeskInjector()
{
    m_typist.reset();
    if (m_display)
        XCloseDisplay(m_display);
}

void VeskInjector::giveBackKeys()
{
    if (m_typist)
        m_typist->giveBackKeys();
}

bool VeskInjector::ensureDisplay()
{
    if (!m_display && !m_tried) {
        m_tried = true;
        m_display = X11Display::open();
        int event = 0, error = 0, major = 0, minor = 0;
        if (m_display && !XTestQueryExtension(m_display, &event, &error, &major, &minor)) {
            XCloseDisplay(m_display);
            m_display = nullptr;
        }
        if (m_display)
            m_typist = std::make_unique<X11Typist>();
    }
    return m_display != nullptr;
}

bool VeskInjector::ensureRoad()
{
    if (!DesktopSession::isWayland())
        return ensureDisplay();
    m_wayland = true;
    if (m_portalInput)
        return true;
    if (!m_virtualInput)
        m_virtualInput = std::make_unique<WaylandVirtualInput>();
    return m_virtualInput->isConnected();
}

bool VeskInjector::place(const RemoteInput &input, QRect monitor)
{
    if (!m_wayland) {
        const auto x = coordinate(input.x, monitor.width());
        const auto y = coordinate(input.y, monitor.height());
        if (!x || !y)
            return false;
        // Held to the shared monitor: the phone sees nothing beyond it.
        const int px = std::clamp(*x, 0, std::max(0, monitor.width() - 1));
        const int py = std::clamp(*y, 0, std::max(0, monitor.height() - 1));
        XTestFakeMotionEvent(m_display, -1, std::clamp(px + monitor.x(), -32768, 32767),
                             std::clamp(py + monitor.y(), -32768, 32767), CurrentTime);
        return true;
    }
    // The portal takes places on its stream, the virtual pointer on the compositor's output: both
    // are the monitor itself, so its origin does not enter.
    const QSize size = m_portalInput || monitor.isValid() ? monitor.size() : m_virtualInput->outputSize();
    const auto x = coordinate(input.x, size.width());
    const auto y = coordinate(input.y, size.height());
    if (!x || !y)
        return false;
    const int px = std::clamp(*x, 0, std::max(0, size.width() - 1));
    const int py = std::clamp(*y, 0, std::max(0, size.height() - 1));
    if (m_portalInput)
        m_portalInput->pointerMotionAbsolute(m_streamNode, px, py);
    else
        m_virtualInput->moveTo(std::uint32_t(px), std::uint32_t(py));
    return true;
}

void VeskInjector::button(unsigned int number, bool press)
{
    if (!m_wayland) {
        XTestFakeButtonEvent(m_display, number, press ? True : False, CurrentTime);
        return;
    }
    // X's buttons 1 and 3 are the Linux input codes of the left and the right button.
    const int code = number == 3 ? buttonRight : buttonLeft;
    if (m_portalInput)
        m_portalInput->pointerButton(code, press);
    else
        m_virtualInput->button(std::uint32_t(code), press);
}

std::pair<int, int> VeskInjector::notches(qint32 vertical, qint32 horizontal)
{
    // The rest of a gesture is kept for the next one so that slow swipes still scroll.
    m_scrollRestY += double(vertical) / pixelsPerNotch;
    m_scrollRestX += double(horizontal) / pixelsPerNotch;
    auto whole = [](double &rest) {
        const double steps = std::trunc(rest);
        rest -= steps;
        return int(std::clamp(steps, -100.0, 100.0));
    };
    const int up = whole(m_scrollRestY);
    return {up, whole(m_scrollRestX)};
}

void VeskInjector::scroll(qint32 vertical, qint32 horizontal)
{
    const auto [up, left] = notches(vertical, horizontal);
    if (m_wayland) {
        // Wheel steps count down and right; the phone's count up and left.
        for (const auto &[axis, steps] : {std::pair{0u, -up}, std::pair{1u, -left}}) {
            if (steps == 0)
                continue;
            if (m_portalInput)
                m_portalInput->pointerAxisDiscrete(axis, steps);
            else
                m_virtualInput->axisDiscrete(axis, steps);
        }
        return;
    }
    // Whole notches as wheel buttons: 4 up, 5 down, 6 left, 7 right.
    for (int i = 0; i < std::abs(up); ++i) {
        button(up > 0 ? 4 : 5, true);
        button(up > 0 ? 4 : 5, false);
    }
    for (int i = 0; i < std::abs(left); ++i) {
        button(left > 0 ? 6 : 7, true);
        button(left > 0 ? 6 : 7, false);
    }
}

void VeskInjector::typeText(const QString &text)
{
    // The phone's own keyboard typed a line break as its Return key.
    if (!m_wayland) {
        m_typist->typeText(text, TextKeysyms::LineBreaks::returnKey);
        return;
    }
    const std::vector<std::uint32_t> keysyms = TextKeysyms::of(text, TextKeysyms::LineBreaks::returnKey);
    if (!m_portalInput) {
        m_virtualInput->typeKeysyms(keysyms);
        return;
    }
    for (const std::uint32_t keysym : keysyms)
        m_portalInput->typeKeysym(keysym);
}

void VeskInjector::key(unsigned long keysym, const RemoteInput &input)
{
    if (m_wayland) {
        waylandKey(quint32(keysym), input);
        return;
    }
    // The phone's Command is this desktop's shortcut key, Control; Option is Alt.
    std::vector<unsigned long> modifiers;
    if (input.shift)
        modifiers.push_back(XK_Shift_L);
    if (input.controlKey || input.command)
        modifiers.push_back(XK_Control_L);
    if (input.option)
        modifiers.push_back(XK_Alt_L);
    m_typist->tap(keysym, modifiers);
}

void VeskInjector::waylandKey(quint32 keysym, const RemoteInput &input)
{
    const bool modified = input.shift || input.controlKey || input.command || input.option;
    if (!m_portalInput) {
        // The virtual keyboard types symbols; it holds no modifier for a shortcut.
        if (!modified)
            m_virtualInput->typeKeysyms({keysym});
        return;
    }
    // The phone's Command is this desktop's shortcut key, Control; Option is Alt.
    QList<quint32> modifiers;
    if (input.shift)
        modifiers.append(XK_Shift_L);
    if (input.controlKey || input.command)
        modifiers.append(XK_Control_L);
    if (input.option)
        modifiers.append(XK_Alt_L);
    for (const quint32 modifier : std::as_const(modifiers))
        m_portalInput->keysym(modifier, true);
    m_portalInput->keysym(keysym, true);
    m_portalInput->keysym(keysym, false);
    for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it)
        m_portalInput->keysym(*it, false);
}

void VeskInjector::inject(const RemoteInput &input, QRect monitor)
{
    using Kind = RemoteInput::Kind;
    if (!ensureRoad())
        return;
    switch (input.kind) {
    case Kind::move:
    case Kind::click:
    case Kind::rightClick:
    case Kind::doubleClick:
    case Kind::dragStart:
    case Kind::dragMove:
    case Kind::dragEnd:
        if (!place(input, monitor))
            return;
        break;
    default:
        break;
    }
    switch (input.kind) {
    case Kind::move:
    case Kind::dragMove:
        break;
    case Kind::click:
        button(1, true);
        button(1, false);
        break;
    case Kind::rightClick:
        button(3, true);
        button(3, false);
        break;
    case Kind::doubleClick:
        for (int i = 0; i < 2; ++i) {
            button(1, true);
            button(1, false);
        }
        break;
    case Kind::dragStart:
        button(1, true);
        break;
    case Kind::dragEnd:
        button(1, false);
        break;
    case Kind::scroll: {
        const auto vertical = wheel(input.dy);
        const auto horizontal = wheel(input.dx);
        if (vertical && horizontal)
            scroll(*vertical, *horizontal);
        break;
    }
    case Kind::text:
        if (input.text)
            typeText(*input.text);
        break;
    case Kind::key:
        if (input.keyName)
            if (const auto sym = keySym(*input.keyName))
                key(*sym, input);
        break;
    }
    if (m_display)
        XFlush(m_display);
}
