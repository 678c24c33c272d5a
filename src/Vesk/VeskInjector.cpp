/*
 * Translates each remote input event into calls on the one input road the injector owns. inject()
 * works in two passes: the first moves the pointer, or drops the event if the road refuses the
 * monitor or the place is no number; the second sends buttons, wheel steps, text or a key, and a
 * flush ends it. Only the scroll remainders outlive an event.
 */
#include "Vesk/VeskInjector.h"

#include "Vesk/VeskInputRoad.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

// Pixels of a scroll gesture that make one notch of the wheel.
constexpr double pixelsPerNotch = 10.0;

} // namespace

VeskInjector::VeskInjector(std::unique_ptr<VeskInputRoad> road)
    : m_road(std::move(road))
{}

VeskInjector::~VeskInjector() = default;

void VeskInjector::giveBackKeys()
{
    m_road->giveBackKeys();
}

bool VeskInjector::place(const RemoteInput &input, QRect monitor)
{
    const QSize size = m_road->area(monitor);
    const auto x = coordinate(input.x, size.width());
    const auto y = coordinate(input.y, size.height());
    if (!x || !y)
        return false;
    // Held to the shared monitor: the phone sees nothing beyond it.
    const int px = std::clamp(*x, 0, std::max(0, size.width() - 1));
    // The inner max keeps the upper bound from falling below 0 for an empty size, as std::clamp
    // requires; with 1080 rows the last one is 1079.
    const int py = std::clamp(*y, 0, std::max(0, size.height() - 1));
    m_road->moveTo({px, py}, monitor);
    return true;
}

std::pair<int, int> VeskInjector::notches(qint32 vertical, qint32 horizontal)
{
    // The rest of a gesture is kept for the next one so that slow swipes still scroll.
    m_scrollRestY += double(vertical) / pixelsPerNotch;
    m_scrollRestX += double(horizontal) / pixelsPerNotch;
    // Truncation goes towards zero, so both directions behave alike: 25 pixels give 2 notches and
    // keep 0.5, -25 give -2 and keep -0.5. The rest is taken before the clamp, so steps beyond 100
    // are dropped, not carried over.
    auto whole = [](double &rest) {
        const double steps = std::trunc(rest);
        rest -= steps;
        return int(std::clamp(steps, -100.0, 100.0));
    };
    const int up = whole(m_scrollRestY);
    return {up, whole(m_scrollRestX)};
}

QString VeskInjector::pointerRefusal(QRect monitor)
{
    return m_road->pointerRefusal(monitor);
}

void VeskInjector::inject(const RemoteInput &input, QRect monitor)
{
    using Kind = RemoteInput::Kind;
    using Button = VeskInputRoad::Button;
    // This comes first because the first call connects the road, and the calls below rely on that.
    if (!m_road->isOpen())
        return;
    switch (input.kind) {
    case Kind::move:
    case Kind::click:
    case Kind::rightClick:
    case Kind::doubleClick:
    case Kind::dragStart:
    case Kind::dragMove:
    case Kind::dragEnd:
        // Returning here also holds back the button events below, which would otherwise land
        // wherever the pointer was before.
        if (!pointerRefusal(monitor).isEmpty() || !place(input, monitor))
            return;
        break;
    case Kind::scroll:
        // A scroll moves no pointer; it acts where the pointer already is.
        if (!pointerRefusal(monitor).isEmpty())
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
        m_road->button(Button::left, true);
        m_road->button(Button::left, false);
        break;
    case Kind::rightClick:
        m_road->button(Button::right, true);
        m_road->button(Button::right, false);
        break;
    case Kind::doubleClick:
        for (int i = 0; i < 2; ++i) {
            m_road->button(Button::left, true);
            m_road->button(Button::left, false);
        }
        break;
    case Kind::dragStart:
        // The button stays down until dragEnd; a dragMove in between only moves the pointer.
        m_road->button(Button::left, true);
        break;
    case Kind::dragEnd:
        m_road->button(Button::left, false);
        break;
    case Kind::scroll: {
        const auto vertical = wheel(input.dy);
        const auto horizontal = wheel(input.dx);
        // One unusable amount drops the whole scroll and leaves both remainders as they were.
        if (vertical && horizontal) {
            const auto [up, left] = notches(*vertical, *horizontal);
            m_road->scroll(up, left);
        }
        break;
    }
    case Kind::text:
        if (input.text)
            m_road->typeText(*input.text);
        break;
    case Kind::key:
        if (input.keyName) {
            if (const auto sym = keySym(*input.keyName))
                m_road->key(*sym, {input.shift, input.controlKey || input.command, input.option});
        }
        break;
    }
    m_road->flush();
}
