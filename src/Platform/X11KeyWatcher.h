#pragma once

#include <QObject>

#include <memory>

class QSocketNotifier;

// Watches the keyboard of the whole X display without taking a single key from anyone: XInput2
// raw key events on the root window reach us whichever program has the focus, and never stop the
// key from reaching that program. Nothing is grabbed, so no shortcut of another program breaks.
// Reports which of the four modifier kinds are held, every press of Escape and every press of any
// other key; the keys that this process typed through XTest (X11Typist) are left out. Runs on the thread
// that created it (the main thread), on a connection of its own to $DISPLAY.
class X11KeyWatcher : public QObject {
    Q_OBJECT
public:
    // Bits of `modifiers`; the left and right key of a kind count as one.
    enum Modifier : unsigned { shift = 1, control = 2, alt = 4, super = 8 };

    explicit X11KeyWatcher(QObject *parent = nullptr);
    ~X11KeyWatcher() override;

    // Opens the connection and starts watching; false (with the German reason in `errorText`)
    // without an X display or without XInput 2.2. A second call does nothing.
    bool start();
    bool isRunning() const;
    const QString &errorText() const { return m_errorText; }

    unsigned modifiers() const { return m_modifiers; }

    // Reads what the X server has queued; the socket notifier calls it, tests and benchmarks may
    // call it to take events at once.
    void processPendingEvents();

signals:
    // The set of held modifier kinds changed.
    void modifiersChanged(unsigned modifiers);
    // Escape went down (not sent again while it auto-repeats).
    void escapePressed();
    // Any other key went down (letters, arrows, function keys; not the lock keys, nor the
    // modifiers of other kinds such as AltGr).
    void otherKeyPressed();

private:
    struct Display;
    void readKeymap();
    void readDevices();
    void keyEvent(int keycode, bool pressed);

    std::unique_ptr<Display> m_display;
    QSocketNotifier *m_notifier = nullptr;
    QString m_errorText;
    unsigned m_modifiers = 0;
};
