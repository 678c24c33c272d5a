#pragma once

#include "Platform/XdgPortal.h"

#include <QDBusConnection>
#include <QList>
#include <QObject>
#include <QPoint>
#include <QSize>
#include <QString>

// One portal session that shares the screen: where the desktop offers the RemoteDesktop portal,
// a RemoteDesktop session (keyboard and pointer) with the screen cast selected on the same
// session, so that one consent covers the picture and the input; elsewhere (wlroots desktops) a
// ScreenCast session alone. One monitor, the pointer drawn into the picture where the portal can
// do it. Where the portal's version allows, the consent is kept: the restore token of the last
// session is handed in again (setting `portal.screencast.restoreToken`). Closing the object ends
// the session.
class ScreenCastPortal : public QObject {
    Q_OBJECT

public:
    static constexpr const char *screenCastInterface = "org.freedesktop.portal.ScreenCast";
    static constexpr const char *remoteDesktopInterface = "org.freedesktop.portal.RemoteDesktop";
    static constexpr const char *restoreTokenSetting = "portal.screencast.restoreToken";

    // One shared monitor: its PipeWire node, its place in the desktop's layout and its size (both
    // empty where the portal does not say).
    struct Stream {
        uint nodeId = 0;
        QPoint position;
        QSize size;
    };

    explicit ScreenCastPortal(const QDBusConnection &bus, QObject *parent = nullptr);
    ~ScreenCastPortal() override;

    // Asks for the screen; answers once with ready() or refused().
    void start();

    QString sessionHandle() const { return m_session; }
    const QDBusConnection &bus() const { return m_bus; }
    // Whether the session is a RemoteDesktop one that granted keyboard and pointer.
    bool hasInput() const { return m_remoteDesktop && (m_devices & 3u) == 3u; }
    QList<Stream> streams() const { return m_streams; }

signals:
    // The session runs: its streams and a connection to PipeWire that shows them (owned by the
    // receiver, which must close it).
    void ready(const QList<ScreenCastPortal::Stream> &streams, int pipeWireFd);
    // German, for the page that asked: what the desktop said and what the user can do.
    void refused(const QString &message);

private:
    void createSession();
    void selectDevices();
    void selectSources();
    void startSession();
    void openPipeWire();
    void refuse(const XdgPortal::Response &response);
    QString mainInterface() const;

    QDBusConnection m_bus;
    uint m_screenCastVersion = 0;
    uint m_remoteDesktopVersion = 0;
    uint m_cursorModes = 0;
    bool m_remoteDesktop = false;
    bool m_answered = false;
    uint m_devices = 0;
    QString m_session;
    QList<Stream> m_streams;
};

Q_DECLARE_METATYPE(ScreenCastPortal::Stream)
