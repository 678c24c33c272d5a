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
    if (!DesktopSession::isWayland())
        return std::make_unique<X11InputRoad>();
    if (portal)
        return std::make_unique<PortalInputRoad>(*portal);
    return std::make_unique<VirtualInputRoad>();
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

void X11InputRoad::moveTo(QPoint place, QRect monitor)
{
    XTestFakeMotionEvent(m_display, -1, std::clamp(place.x() + monitor.x(), -32768, 32767),
                         std::clamp(place.y() + monitor.y(), -32768, 32767), CurrentTime);
}

void X11InputRoad::xButton(unsigned int number, bool press)
{
    XTestFakeButtonEvent(m_display, number, press ? True : False, CurrentTime);
}

void X11InputRoad::button(Button button, bool press)
{
    xButton(button == Button::right ? 3 : 1, press);
}

void X11InputRoad::scroll(int up, int left)
{
    // Whole notches as wheel buttons: 4 up, 5 down, 6 left, 7 right.
    for (int i = 0; i < std::abs(up); ++i) {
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
    if (m_typist)
        m_typist->giveBackKeys();
}

void X11InputRoad::flush()
{
    if (m_display)
        XFlush(m_display);
}

// The portal

PortalInputRoad::PortalInputRoad(const Portal &portal)
    : m_input(std::make_unique<RemoteDesktopInput>(portal.bus, portal.sessionHandle))
    , m_streamNode(portal.streamNode)
{}

PortalInputRoad::~PortalInputRoad() = default;

void PortalInputRoad::moveTo(QPoint place, QRect)
{
    // Places on the stream are the monitor's own: its origin does not enter.
    m_input->pointerMotionAbsolute(m_streamNode, place.x(), place.y());
}

void PortalInputRoad::button(Button button, bool press)
{
    m_input->pointerButton(inputCode(button), press);
}

void PortalInputRoad::scroll(int up, int left)
{
    // Wheel steps count down and right.
    for (const auto &[axis, steps] : {std::pair{0u, -up}, std::pair{1u, -left}}) {
        if (steps != 0)
            m_input->pointerAxisDiscrete(axis, steps);
    }
}

void PortalInputRoad::typeText(const QString &text)
{
    for (const std::uint32_t keysym : TextKeysyms::of(text, TextKeysyms::LineBreaks::returnKey))
        m_input->typeKeysym(keysym);
}

void PortalInputRoad::key(unsigned long keysym, Modifiers modifiers)
{
    const std::vector<unsigned long> held = modifierKeysyms(modifiers);
    for (const unsigned long modifier : held)
        m_input->keysym(quint32(modifier), true);
    m_input->keysym(quint32(keysym), true);
    m_input->keysym(quint32(keysym), false);
    for (auto it = held.rbegin(); it != held.rend(); ++it)
        m_input->keysym(quint32(*it), false);
}

// The compositor's virtual input

VirtualInputRoad::VirtualInputRoad() = default;

VirtualInputRoad::~VirtualInputRoad() = default;

bool VirtualInputRoad::isOpen()
{
    if (!m_input)
        m_input = std::make_unique<WaylandVirtualInput>();
    return m_input->isConnected();
}

QSize VirtualInputRoad::area(QRect monitor)
{
    return monitor.isValid() ? monitor.size() : m_input->outputSize();
}

void VirtualInputRoad::moveTo(QPoint place, QRect monitor)
{
    // The output the portal shares lies at the monitor's place in the layout; before a monitor is
    // known, or where the portal does not say where it lies, the first output.
    if (monitor.isValid())
        m_input->useOutputAt(monitor.topLeft());
    m_input->moveTo(std::uint32_t(place.x()), std::uint32_t(place.y()));
}

void VirtualInputRoad::button(Button button, bool press)
{
    m_input->button(std::uint32_t(inputCode(button)), press);
}

void VirtualInputRoad::scroll(int up, int left)
{
    // Wheel steps count down and right.
    for (const auto &[axis, steps] : {std::pair{0u, -up}, std::pair{1u, -left}}) {
        if (steps != 0)
            m_input->axisDiscrete(axis, steps);
    }
}

void VirtualInputRoad::typeText(const QString &text)
{
    m_input->typeKeysyms(TextKeysyms::of(text, TextKeysyms::LineBreaks::returnKey));
}

void VirtualInputRoad::key(unsigned long keysym, Modifiers modifiers)
{
    if (!modifiers.any())
        m_input->typeKeysyms({std::uint32_t(keysym)});
}
