#pragma once

#include "Platform/XdgPortal.h"

#include <QDBusConnection>
#include <QDBusPendingCall>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>

// Input events into a started RemoteDesktop portal session, whoever started it (the keyboard
// session of dictation, or a screen and input session of the phone link). The portal orders the
// events as they are sent; nothing is answered but errors.
class RemoteDesktopInput {
public:
    RemoteDesktopInput(const QDBusConnection &bus, const QString &sessionHandle);

    void keysym(quint32 keysym, bool pressed);
    // An evdev key code (the Linux input code, KEY_A = 30).
    void keycode(int code, bool pressed);
    // A position on a screen cast stream of the session, in the stream's logical pixels.
    void pointerMotionAbsolute(quint32 stream, double x, double y);
    // An evdev button code (BTN_LEFT = 0x110).
    void pointerButton(int button, bool pressed);
    // Wheel steps: axis 0 vertical, 1 horizontal; positive steps scroll down or right.
    void pointerAxisDiscrete(quint32 axis, int steps);

    // Presses and releases a key symbol of TextKeysyms (shiftReturn: Return with Shift held).
    void typeKeysym(quint32 keysym);
    // Presses and releases the key symbol of each character in turn (TextKeysyms, a line break as a
    // space) and waits until the portal took every event. False when the session refused any of
    // them or did not answer in time.
    bool typeText(const QString &text, int timeoutMs = 10'000);
    // Waits for the answers of the events sent so far; false when one was refused or not answered
    // in time.
    bool flush(int timeoutMs = 10'000);

private:
    void notify(const QString &method, const QVariantList &arguments);

    QDBusConnection m_bus;
    QString m_session;
    QList<QDBusPendingCall> m_sent;
};

// A RemoteDesktop portal session of our own for the keyboard (and the pointer when asked for): the
// desktop asks the user once, and the restore token it returns lets later runs skip the question
// until the user revokes it in the desktop's settings. The token is kept in the user defaults under
// `tokenKey`; each start replaces it with the new one the portal hands out.
class RemoteDesktopPortal : public QObject {
    Q_OBJECT
public:
    static constexpr const char *interface = "org.freedesktop.portal.RemoteDesktop";
    enum DeviceType : uint { keyboard = 1, pointer = 2, touchscreen = 4 };
    static constexpr const char *defaultTokenKey = "remoteDesktop/restoreToken";

    enum class State { idle, starting, started, refused };

    RemoteDesktopPortal(const QDBusConnection &bus, uint deviceTypes, QString tokenKey = QLatin1String(defaultTokenKey),
                        QObject *parent = nullptr);
    ~RemoteDesktopPortal() override;

    // Whether the desktop offers the portal with all the device types asked for; asks the portal
    // once and calls `done` (unless `context` is gone) with the answer.
    void probe(QObject *context, std::function<void(bool)> done);
    // The answer of the last probe; false before one came.
    bool offered() const { return m_offered; }

    // Starts the session unless it is started or starting; a refused one is asked anew.
    void start();
    // Runs the event loop until the session is started or refused, at most `timeoutMs`.
    bool waitUntilSettled(int timeoutMs = XdgPortal::requestTimeoutMs);

    State state() const { return m_state; }
    // The German sentence of the last refusal; empty unless refused.
    QString refusalText() const { return m_refusal; }
    QString sessionHandle() const { return m_session; }
    // The device types the user granted.
    uint devices() const { return m_devices; }
    RemoteDesktopInput input() const { return RemoteDesktopInput(m_bus, m_session); }

    // Ends the session (the desktop stops taking our input).
    void close();

signals:
    void settled();

private slots:
    void onSessionClosed();

private:
    void selectDevices();
    void startSession();
    void refuse(const XdgPortal::Response &response);
    QString what() const;

    QDBusConnection m_bus;
    uint m_types;
    QString m_tokenKey;
    uint m_version = 0;
    bool m_offered = false;
    State m_state = State::idle;
    QString m_session;
    QString m_refusal;
    uint m_devices = 0;
};
