#pragma once

#include "Vesk/VeskProtocol.h"

#include <QRect>
#include <QString>

#include <memory>
#include <optional>

class VeskInputRoad;

// Turns the phone's input events into synthesized pointer and keyboard events on the input road of
// the session (VeskInputRoad): positions are fractions of the captured monitor, held inside it;
// scroll gestures become whole wheel notches. The road's borrowed spare key codes (X11) go back on
// giveBackKeys() and when the injector ends.
class VeskInjector {
public:
    explicit VeskInjector(std::unique_ptr<VeskInputRoad> road);
    ~VeskInjector();
    VeskInjector(const VeskInjector &) = delete;
    VeskInjector &operator=(const VeskInjector &) = delete;

    // Pointer input goes nowhere while the road refuses it for the monitor (pointerRefusal()).
    void inject(const RemoteInput &input, QRect monitor);
    void giveBackKeys();
    // Why the phone's pointer cannot go to that monitor, in German; empty where it can.
    QString pointerRefusal(QRect monitor);

    // The X keysym of a key name of the phone's table (exact spelling); none for other names.
    static std::optional<unsigned long> keySym(const QString &name);
    // A fraction of a length as a pixel coordinate; none for a value that is not finite. Far-off
    // values are held to the range X coordinates can carry.
    static std::optional<int> coordinate(double fraction, int length);
    // A scroll amount truncated to a whole number; none when not finite or outside 32 bits.
    static std::optional<qint32> wheel(double amount);

private:
    // The pointer to the phone's place on the monitor; false for a place that is no number.
    bool place(const RemoteInput &input, QRect monitor);
    // Whole wheel notches of a gesture (vertical, horizontal), the rest kept for the next one.
    std::pair<int, int> notches(qint32 vertical, qint32 horizontal);

    std::unique_ptr<VeskInputRoad> m_road;
    double m_scrollRestX = 0;
    double m_scrollRestY = 0;
};
