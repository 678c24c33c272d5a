#pragma once

#include "Vesk/VeskProtocol.h"

#include <QList>
#include <QRect>
#include <QString>

#include <memory>
#include <optional>

class QDBusConnection;
class RemoteDesktopInput;
class WaylandVirtualInput;
class X11Typist;

typedef struct _XDisplay Display;

// Turns the phone's input events into synthesized pointer and keyboard events. On X11 through
// XTest: positions are fractions of the captured monitor, which lies at its place on the X screen;
// keys and text go through the X11 typist of dictation, whose borrowed spare key codes go back to
// the key map (with the symbols they had before) on giveBackKeys() and when the injector ends. Under
// Wayland through the desktop's RemoteDesktop session that shares the screen (positions on its
// stream), or else the compositor's virtual pointer and keyboard (positions on its first output).
class VeskInjector {
public:
    VeskInjector();
    ~VeskInjector();
    VeskInjector(const VeskInjector &) = delete;
    VeskInjector &operator=(const VeskInjector &) = delete;

    void inject(const RemoteInput &input, QRect monitor);
    void giveBackKeys();
    // Under Wayland: the portal session that shares the screen and took the keyboard and pointer,
    // and the stream that positions are on.
    void useRemoteDesktop(const QDBusConnection &bus, const QString &sessionHandle, uint streamNode);

    // The X keysym of a key name of the phone's table (exact spelling); none for other names.
    static std::optional<unsigned long> keySym(const QString &name);
    // A fraction of a length as a pixel coordinate; none for a value that is not finite. Far-off
    // values are held to the range X coordinates can carry.
    static std::optional<int> coordinate(double fraction, int length);
    // A scroll amount truncated to a whole number; none when not finite or outside 32 bits.
    static std::optional<qint32> wheel(double amount);

private:
    // The X display, or under Wayland the portal session or the virtual devices.
    bool ensureRoad();
    bool ensureDisplay();
    // The pointer to the phone's place on the monitor; false for a place that is no number.
    bool place(const RemoteInput &input, QRect monitor);
    // X's button numbers (1 left, 3 right, 4–7 the wheel).
    void button(unsigned int number, bool press);
    // Whole wheel notches of a gesture (vertical, horizontal), the rest kept for the next one.
    std::pair<int, int> notches(qint32 vertical, qint32 horizontal);
    void scroll(qint32 vertical, qint32 horizontal);
    void typeText(const QString &text);
    void waylandKey(quint32 keysym, const RemoteInput &input);
    void key(unsigned long keysym, const RemoteInput &input);

    Display *m_display = nullptr;
    bool m_tried = false;
    std::unique_ptr<X11Typist> m_typist;
    double m_scrollRestX = 0;
    double m_scrollRestY = 0;
    bool m_wayland = false;
    std::unique_ptr<RemoteDesktopInput> m_portalInput;
    uint m_streamNode = 0;
    std::unique_ptr<WaylandVirtualInput> m_virtualInput;
};
