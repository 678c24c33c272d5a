#pragma once

#include <QDBusConnection>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

#include <memory>
#include <optional>

class RemoteDesktopInput;
class WaylandVirtualInput;
class X11Typist;

typedef struct _XDisplay Display;

// One way the phone's pointer and keys reach this desktop, chosen once for the session by
// forSession(): XTest under X11, the RemoteDesktop session that shares the screen where the
// desktop offers one (GNOME, KDE), or else the compositor's virtual pointer and keyboard (wlroots).
// A road only carries events; what the phone's values mean is the injector's.
class VeskInputRoad {
public:
    enum class Button { left, right };
    // The phone's Command is this desktop's shortcut key, Control; Option is Alt.
    struct Modifiers {
        bool shift = false;
        bool control = false;
        bool alt = false;
        bool any() const { return shift || control || alt; }
    };
    // The portal session that shares the screen and took the keyboard and pointer, and the
    // stream that places are on.
    struct Portal {
        QDBusConnection bus;
        QString sessionHandle;
        uint streamNode = 0;
    };

    virtual ~VeskInputRoad() = default;

    // The road for this session: X11, the portal session when there is one, else the virtual
    // input of the compositor.
    static std::unique_ptr<VeskInputRoad> forSession(const std::optional<Portal> &portal = std::nullopt);

    // Whether events can go out now; the first call connects.
    virtual bool isOpen() = 0;
    // The size in pixels of what the phone's places are fractions of: the shared monitor (the
    // compositor's output where none is known yet).
    virtual QSize area(QRect monitor) = 0;
    // Why the phone's pointer cannot go to that monitor, in German; empty where it can.
    virtual QString pointerRefusal(QRect monitor)
    {
        Q_UNUSED(monitor);
        return {};
    }
    // The pointer to a place inside that area.
    virtual void moveTo(QPoint place, QRect monitor) = 0;
    virtual void button(Button button, bool press) = 0;
    // Whole wheel notches as the phone counts them: positive up and left.
    virtual void scroll(int up, int left) = 0;
    // The phone's own keyboard's text; a line break is its Return key.
    virtual void typeText(const QString &text) = 0;
    virtual void key(unsigned long keysym, Modifiers modifiers) = 0;
    // Gives back what typing borrowed from the key map (X11).
    virtual void giveBackKeys() {}
    // Hands what is queued to the desktop.
    virtual void flush() {}
};

// XTest on a display connection of its own; places are on the X screen, where the captured
// monitor lies at its origin. Keys and text go through the X11 typist of dictation.
class X11InputRoad final : public VeskInputRoad {
public:
    X11InputRoad();
    ~X11InputRoad() override;

    bool isOpen() override;
    QSize area(QRect monitor) override { return monitor.size(); }
    void moveTo(QPoint place, QRect monitor) override;
    void button(Button button, bool press) override;
    void scroll(int up, int left) override;
    void typeText(const QString &text) override;
    void key(unsigned long keysym, Modifiers modifiers) override;
    void giveBackKeys() override;
    void flush() override;

private:
    void xButton(unsigned int number, bool press);

    Display *m_display = nullptr;
    bool m_tried = false;
    std::unique_ptr<X11Typist> m_typist;
};

// The Wayland roads: the RemoteDesktop portal session that shares the screen, where one is handed
// in (places are on its stream), else the compositor's virtual pointer and keyboard (the pointer is
// bound to the output the portal shares, so places are on it, and stays off where that output
// cannot be told; the virtual keyboard types symbols and holds no modifier, so a key with a
// modifier does not go out).
class WaylandInputRoad final : public VeskInputRoad {
public:
    explicit WaylandInputRoad(const std::optional<Portal> &portal);
    ~WaylandInputRoad() override;

    bool isOpen() override;
    QSize area(QRect monitor) override;
    // Through the virtual pointer: refused where several outputs have the monitor's size (the
    // wlroots portal does not tell which one it shares).
    QString pointerRefusal(QRect monitor) override;
    void moveTo(QPoint place, QRect monitor) override;
    void button(Button button, bool press) override;
    void scroll(int up, int left) override;
    void typeText(const QString &text) override;
    void key(unsigned long keysym, Modifiers modifiers) override;

private:
    // The portal's input, or else the virtual input (made by the first isOpen()).
    std::unique_ptr<RemoteDesktopInput> m_portal;
    uint m_streamNode = 0;
    std::unique_ptr<WaylandVirtualInput> m_virtual;
};
