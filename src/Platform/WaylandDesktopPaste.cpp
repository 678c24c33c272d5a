#include "Platform/WaylandDesktopPaste.h"

#include "Platform/AccessibilityPermission.h"
#include "Platform/RemoteDesktopPortal.h"
#include "Platform/WaylandVirtualInput.h"
#include "Platform/X11DesktopPaste.h"

#include <QEventLoop>
#include <QGuiApplication>
#include <QPointer>
#include <QScopeGuard>
#include <QSettings>
#include <QTimer>
#include <QWindow>

#include <unistd.h>

namespace {

// How long the first check of the portal may hold up a delivery: the portal service may have to be
// started by the bus first.
constexpr int probeWaitMs = 3000;

const QString clipboardNote = QStringLiteral(" Der Text liegt in der Zwischenablage.");

} // namespace

WaylandDesktopPaste::WaylandDesktopPaste(const QDBusConnection &bus, const QString &waylandDisplay, QObject *parent)
    : QObject(parent)
    , m_portal(std::make_unique<RemoteDesktopPortal>(bus, RemoteDesktopPortal::keyboard))
    , m_virtual(std::make_unique<WaylandVirtualInput>(waylandDisplay))
{
    AccessibilityPermission::setWaylandCheck([this] { return explanation(); });
    QPointer self(this);
    m_portal->probe(this, [self](bool offered) {
        self->m_probed = true;
        emit self->roadsKnown();
        // Consent given in an earlier run comes back without a dialog: the session is ready
        // before the first dictation ends.
        if (offered && !QSettings().value(QLatin1String(RemoteDesktopPortal::defaultTokenKey)).toString().isEmpty())
            self->m_portal->start();
    });
}

WaylandDesktopPaste::~WaylandDesktopPaste() { AccessibilityPermission::setWaylandCheck({}); }

void WaylandDesktopPaste::awaitProbe()
{
    if (m_probed)
        return;
    QEventLoop loop;
    QTimer poll;
    connect(&poll, &QTimer::timeout, &loop, [&] {
        if (m_probed)
            loop.quit();
    });
    poll.start(10);
    QTimer::singleShot(probeWaitMs, &loop, &QEventLoop::quit);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
}

std::optional<PasteTarget> WaylandDesktopPaste::activeWindow()
{
    // Our own windows still know when they have the focus; of other programs nothing can be read.
    PasteTarget target;
    if (QWindow *focus = QGuiApplication::focusWindow()) {
        while (focus->parent())
            focus = focus->parent();
        target.window = quint64(focus->winId());
        target.processIdentifier = qint64(::getpid());
        target.bundleIdentifier = QGuiApplication::applicationName();
    }
    return target;
}

void WaylandDesktopPaste::activate(const PasteTarget &target)
{
    // Another program cannot be brought to the front: the compositor gives it the focus back
    // once our windows close. One of ours can.
    if (target.window == 0)
        return;
    for (QWindow *window : QGuiApplication::topLevelWindows()) {
        if (quint64(window->winId()) == target.window && window->isVisible()) {
            window->requestActivate();
            return;
        }
    }
}

void WaylandDesktopPaste::writeSensitiveText(const QString &text) { X11DesktopPaste::putSecretOnClipboard(text); }

bool WaylandDesktopPaste::paste(const PasteTarget &, const QString &text)
{
    m_failure.clear();
    // Waiting for the consent runs the event loop: a second delivery meanwhile is not typed into the
    // middle of the first.
    if (m_typing) {
        m_failure = QStringLiteral("Eine andere Eingabe läuft noch.") + clipboardNote;
        return false;
    }
    m_typing = true;
    const auto done = qScopeGuard([this] { m_typing = false; });
    awaitProbe();
    if (m_portal->offered()) {
        // The user's decision in the portal stands: a declined portal is not worked around.
        if (!m_portal->waitUntilSettled()) {
            m_failure = m_portal->state() == RemoteDesktopPortal::State::refused
                            ? m_portal->refusalText() + clipboardNote
                            : QStringLiteral("Der Desktop hat die Tastatureingabe nicht rechtzeitig freigegeben.") +
                                  clipboardNote;
            return false;
        }
        if (m_portal->input().typeText(text))
            return true;
        // The session ended under us (revoked in the desktop's settings): the next time asks anew.
        m_portal->close();
        m_failure = QStringLiteral("Der Desktop hat die Tastatureingabe beendet. Versuche es erneut.") + clipboardNote;
        return false;
    }
    if (m_virtual->offersKeyboard()) {
        if (m_virtual->typeText(text))
            return true;
        m_failure = QStringLiteral("Der Compositor hat die Tastatureingabe abgebrochen.") + clipboardNote;
        return false;
    }
    m_failure = explanation() + clipboardNote;
    return false;
}

bool WaylandDesktopPaste::isTrusted(bool promptIfNeeded)
{
    if (promptIfNeeded) {
        awaitProbe();
        if (m_portal->offered() && (m_portal->state() == RemoteDesktopPortal::State::idle ||
                                    m_portal->state() == RemoteDesktopPortal::State::refused))
            m_portal->start();
    }
    return m_portal->offered() || m_virtual->offersKeyboard();
}

QString WaylandDesktopPaste::explanation()
{
    if (m_portal->offered() || m_virtual->offersKeyboard())
        return {};
    return QStringLiteral("Dieser Wayland-Desktop bietet weder das Portal für Fernsteuerung (RemoteDesktop) noch "
                          "eine virtuelle Tastatur an. Installiere das Portal deines Desktops (zum Beispiel "
                          "xdg-desktop-portal-gnome oder -kde) und melde dich neu an.");
}
