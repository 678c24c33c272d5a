/*
 * Carries pointer and keyboard events to the desktop. forSession() picks the X11 or the Wayland
 * road; the first sends through XTest and a typist, the second through the portal session if it
 * was handed one and through the compositor's virtual devices otherwise. isOpen() has to succeed
 * before events are sent, since it makes the display connection, the typist or the virtual input
 * that methods such as button() use without a check of their own.
 */
#include "Vesk/VeskInputRoad.h"

#include "Platform/DesktopSession.h"
#include "Platform/RemoteDesktopPortal.h"
#include "Platform/TextKeysyms.h"
#include "Platform/WaylandVirtualInput.h"
#include "Platform/X11Typist.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

// Xlib comes after Qt's headers: it defines Bool and Status as macros.
#include "Platform/X11Display.h"
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

// Linux input codes of the buttons (linux/input-event-codes.h).
constexpr int buttonLeft = 0x110;
constexpr int buttonRight = 0x111;

// Both Wayland paths take these kernel codes, unlike XTest, which numbers buttons from 1.
int inputCode(VeskInputRoad::Button button)
{
    return button == VeskInputRoad::Button::right ? buttonRight : buttonLeft;
}

// The modifier keys in the order they are pressed (and let go in reverse).
std::vector<unsigned long> modifierKeysyms(VeskInputRoad::Modifiers modifiers)
{
    std::vector<unsigned long> keysyms;
    if (modifiers.shift)
        keysyms.push_back(XK_Shift_L);
    if (modifiers.control)
        keysyms.push_back(XK_Control_L);
    if (modifiers.alt)
        keysyms.push_back(XK_Alt_L);
    return keysyms;
}

} // namespace

std::unique_ptr<VeskInputRoad> VeskInputRoad::forSession(const std::optional<Portal> &portal)
{
    // A portal session counts only under Wayland; on X11 the argument is ignored.
    if (!DesktopSession::isWayland())
        return std::make_unique<X11InputRoad>();
    return std::make_unique<WaylandInputRoad>(portal);
}

// X11

X11InputRoad::X11InputRoad() = default;

X11InputRoad::~X11InputRoad()
{
    // The borrowed keys go back before the display closes.
    m_typist.reset();
    if (m_display)
        XCloseDisplay(m_display);
}

bool X11InputRoad::isOpen()
{
    // There is one attempt only: after a failure m_tried keeps later calls from connecting again,
    // and the road stays closed.
    if (!m_display && !m_tried) {
        m_tried = true;
        m_display = X11Display::open();
        int event = 0, error = 0, major = 0, minor = 0;
        // Without the XTEST extension no event could be sent, so such a display is closed and
        // treated like none.
        if (m_display && !XTestQueryExtension(m_display, &event, &error, &major, &minor)) {
            XCloseDisplay(m_display);
            m_display = nullptr;
        }
        // The typist exists exactly when the display does, so typeText() and key() can use it once
        // isOpen() has returned true.
        if (m_display)
            m_typist = std::make_unique<X11Typist>();
    }
    return m_display != nullptr;
}

void X11InputRoad::moveTo(QPoint place, QRect monitor)
{
    // The place counts from the monitor's corner and XTest wants it on the X screen: x 100 on a
    // monitor that begins at 1920 becomes 2020. The clamp holds the sum to the signed 16 bits of
    // an X coordinate, and -1 stands for the screen the pointer is on.
    XTestFakeMotionEvent(m_display, -1, std::clamp(place.x() + monitor.x(), -32768, 32767),
                         std::clamp(place.y() + monitor.y(), -32768, 32767), CurrentTime);
}

void X11InputRoad::xButton(unsigned int number, bool press)
{
    XTestFakeButtonEvent(m_display, number, press ? True : False, CurrentTime);
}

void X11InputRoad::button(Button button, bool press)
{
    // X numbers the left button 1 and the right one 3; 2 is the middle button.
    xButton(button == Button::right ? 3 : 1, press);
}

void X11InputRoad::scroll(int up, int left)
{
    // Whole notches as wheel buttons: 4 up, 5 down, 6 left, 7 right.
    for (int i = 0; i < std::abs(up); ++i) {
        // One notch is a press and a release, so an up of -3 clicks button 5 three times.
        xButton(up > 0 ? 4 : 5, true);
        xButton(up > 0 ? 4 : 5, false);
    }
    for (int i = 0; i < std::abs(left); ++i) {
        xButton(left > 0 ? 6 : 7, true);
        xButton(left > 0 ? 6 : 7, false);
    }
}

void X11InputRoad::typeText(const QString &text)
{
    m_typist->typeText(text, TextKeysyms::LineBreaks::returnKey);
}

void X11InputRoad::key(unsigned long keysym, Modifiers modifiers)
{
    m_typist->tap(keysym, modifierKeysyms(modifiers));
}

void X11InputRoad::giveBackKeys()
{
    // The typist is null until isOpen() has succeeded, and the injector passes this call on
    // without asking that first.
    if (m_typist)
        m_typist->giveBackKeys();
}

void X11InputRoad::flush()
{
    // Xlib buffers requests; without the flush, events could wait there until some later call
    // sends them.
    if (m_display)
        XFlush(m_display);
}

// Wayland

WaylandInputRoad::WaylandInputRoad(const std::optional<Portal> &portal)
{
    if (portal) {
        m_portal = std::make_unique<RemoteDesktopInput>(portal->bus, portal->sessionHandle);
        m_streamNode = portal->streamNode;
    }
}

WaylandInputRoad::~WaylandInputRoad() = default;

bool WaylandInputRoad::isOpen()
{
    if (m_portal)
        return true;
    // The object is kept even when it is not connected, so later calls ask its state again instead
    // of making another.
    if (!m_virtual)
        m_virtual = std::make_unique<WaylandVirtualInput>();
    return m_virtual->isConnected();
}

QSize WaylandInputRoad::area(QRect monitor)
{
    // The condition reads as (valid or portal). With a portal the monitor's size is used even if
    // invalid, because m_virtual is never made then.
    return monitor.isValid() || m_portal ? monitor.size() : m_virtual->outputSize();
}

QString WaylandInputRoad::pointerRefusal(QRect monitor)
{
    bool ambiguous = false;
    // The order matters: the portal and an unknown monitor are settled first, then isOpen() makes
    // m_virtual before it is used. Only an ambiguous match is refused; a road that is not open or
    // an output that is merely not found gives no reason here.
    if (m_portal || !monitor.isValid() || !isOpen() || m_virtual->useOutputShowing(monitor, &ambiguous) || !ambiguous)
        return {};
    return QStringLiteral("Zeigen und Klicken vom Telefon aus ist aus: Mehrere Monitore haben die Größe des "
                          "geteilten Bildschirms, und der Desktop sagt nicht, welcher geteilt wird. Tasten und Text "
                          "kommen an. Mit verschiedenen Auflösungen der Monitore lässt sich der geteilte erkennen.");
}

void WaylandInputRoad::moveTo(QPoint place, QRect monitor)
{
    if (m_portal) {
        // Places on the stream are the monitor's own: its origin does not enter.
        m_portal->pointerMotionAbsolute(m_streamNode, place.x(), place.y());
        return;
    }
    // The output the portal shares, found by the monitor's size and place; before a monitor is
    // known, the first output. Places are of the monitor's size, whatever the output's scale. The
    // injector moves nothing where the output cannot be told (pointerRefusal).
    if (monitor.isValid())
        m_virtual->useOutputShowing(monitor);
    m_virtual->moveTo(std::uint32_t(place.x()), std::uint32_t(place.y()), monitor.isValid() ? monitor.size() : QSize());
}

void WaylandInputRoad::button(Button button, bool press)
{
    if (m_portal)
        m_portal->pointerButton(inputCode(button), press);
    else
        m_virtual->button(std::uint32_t(inputCode(button)), press);
}

void WaylandInputRoad::scroll(int up, int left)
{
    // Wheel steps count down and right.
    for (const auto &[axis, steps] : {std::pair{0u, -up}, std::pair{1u, -left}}) {
        // Axis 0 is vertical and axis 1 horizontal: up 2 and left 0 send -2 on axis 0 and nothing
        // on axis 1.
        if (steps == 0)
            continue;
        if (m_portal)
            m_portal->pointerAxisDiscrete(axis, steps);
        else
            m_virtual->axisDiscrete(axis, steps);
    }
}

void WaylandInputRoad::typeText(const QString &text)
{
    // Both paths share the same symbols; the virtual keyboard takes the list in one call, the
    // portal one symbol at a time in text order.
    const std::vector<std::uint32_t> keysyms = TextKeysyms::of(text, TextKeysyms::LineBreaks::returnKey);
    if (!m_portal) {
        m_virtual->typeKeysyms(keysyms);
        return;
    }
    for (const std::uint32_t keysym : keysyms)
        m_portal->typeKeysym(keysym);
}

void WaylandInputRoad::key(unsigned long keysym, Modifiers modifiers)
{
    if (!m_portal) {
        // The bare key would mean something else, such as typing c where Control+C was pressed, so
        // a key with a modifier is dropped.
        if (!modifiers.any())
            m_virtual->typeKeysyms({std::uint32_t(keysym)});
        return;
    }
    // The modifiers enclose the key: Shift down, Control down, key down and up, Control up, Shift
    // up. Each one pressed is let go again, or it would stay held for whatever is typed next.
    const std::vector<unsigned long> held = modifierKeysyms(modifiers);
    for (const unsigned long modifier : held)
        m_portal->keysym(quint32(modifier), true);
    m_portal->keysym(quint32(keysym), true);
    m_portal->keysym(quint32(keysym), false);
    for (auto it = held.rbegin(); it != held.rend(); ++it)
        m_portal->keysym(quint32(*it), false);
}
