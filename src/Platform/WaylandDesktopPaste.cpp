#include "Platform/WaylandDesktopPaste.h"

#include "Platform/AccessibilityPermission.h"
#include "Platform/RemoteDesktopPortal.h"
#include "Platform/TextKeysyms.h"
#include "Platform/WaylandClipboard.h"
#include "Platform/WaylandVirtualInput.h"
#include "Platform/X11DesktopPaste.h"

#include <QClipboard>
#include <QEventLoop>
#include <QGuiApplication>
#include <QLocale>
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

// How long the compositor gets to refuse our clipboard before it is read back, and to take it before
// it is read back a second time through data control.
constexpr int clipboardAnswerMs = 100;
// How long a read of the clipboard through the compositor may take: the text's owner writes it.
constexpr int clipboardReadMs = 1000;

const QString clipboardNote = QStringLiteral(" Der Text liegt in der Zwischenablage.");

} // namespace

WaylandDesktopPaste::WaylandDesktopPaste(const QDBusConnection &bus, const QString &waylandDisplay, QObject *parent)
    : QObject(parent)
    , m_portal(std::make_unique<RemoteDesktopPortal>(bus, RemoteDesktopPortal::keyboard))
    , m_virtual(std::make_unique<WaylandVirtualInput>(waylandDisplay))
    , m_clipboard(std::make_unique<WaylandClipboard>(waylandDisplay))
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

namespace {

// Runs the event loop (without user input) for that long.
void settle(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
}

} // namespace

bool WaylandDesktopPaste::clipboardHolds(const QString &text)
{
    // The toolkit hands our clipboard to the compositor when its event loop turns: before another
    // connection asks the compositor what the clipboard holds.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    const QByteArray expected = text.toUtf8();
    for (int read = 0; read < 2; ++read) {
        if (read > 0)
            settle(clipboardAnswerMs);
        const std::optional<QByteArray> held = m_clipboard->text(expected.size(), clipboardReadMs);
        if (!m_clipboard->offered())
            break;
        if (held == expected)
            return true;
        if (read > 0)
            return false;
    }
    // Without data control (GNOME) only the toolkit's view is there, once the compositor had the
    // moment in which it cancels an offer it refuses.
    settle(clipboardAnswerMs);
    return QGuiApplication::clipboard()->text() == text;
}

void WaylandDesktopPaste::paste(const PasteTarget &, const QString &text, PasteDone done)
{
    m_failure.clear();
    // Waiting for the consent runs the event loop: a second delivery meanwhile is not typed into the
    // middle of the first.
    if (m_typing) {
        m_failure = QStringLiteral("Eine andere Eingabe läuft noch.") + clipboardNote;
        done(false);
        return;
    }
    m_typing = true;
    QPointer self(this);
    // The failure's note says where the text is: on the clipboard, unless the failure says more.
    auto finish = [self, done = std::move(done)](bool delivered, const QString &failure,
                                                 const QString &note = clipboardNote) {
        if (self) {
            self->m_typing = false;
            if (!delivered)
                self->m_failure = failure + note;
        }
        done(delivered);
    };
    awaitProbe();
    std::vector<qsizetype> ends;
    std::vector<std::uint32_t> keysyms = TextKeysyms::of(text, TextKeysyms::LineBreaks::space, &ends);
    if (m_portal->offered()) {
        // The user's decision in the portal stands: a declined portal is not worked around.
        if (!m_portal->waitUntilSettled()) {
            finish(false, m_portal->state() == RemoteDesktopPortal::State::refused
                              ? m_portal->refusalText()
                              : QStringLiteral("Der Desktop hat die Tastatureingabe nicht rechtzeitig freigegeben."));
            return;
        }
        typeThroughPortal(std::move(keysyms), [self, finish](bool delivered) {
            // The session ended under us (revoked in the desktop's settings): the next time asks anew.
            if (!delivered && self)
                self->m_portal->close();
            finish(delivered, QStringLiteral("Der Desktop hat die Tastatureingabe beendet. Versuche es erneut."));
        });
        return;
    }
    if (m_virtual->offersKeyboard()) {
        m_virtual->typeKeysymsInSteps(std::move(keysyms), [self, finish, text,
                                                           ends = std::move(ends)](WaylandVirtualInput::Typed typed) {
            if (typed == WaylandVirtualInput::Typed::focusMoved && self && self->m_virtual->interruption()) {
                // What was not typed goes to the clipboard, to be pasted where it belongs.
                const WaylandVirtualInput::Interruption &stopped = *self->m_virtual->interruption();
                const QString rest = text.mid(stopped.typed > 0 ? ends[stopped.typed - 1] : 0);
                self->writeSensitiveText(rest);
                finish(false, stoppedText(stopped, ends.size()),
                       self->clipboardHolds(rest)
                           ? QStringLiteral(" Der Rest liegt in der Zwischenablage, der ganze Text steht im Verlauf.")
                           : QStringLiteral(" Der ganze Text steht im Verlauf."));
                return;
            }
            finish(typed == WaylandVirtualInput::Typed::whole,
                   typed == WaylandVirtualInput::Typed::uncertain
                       ? QStringLiteral("Während des Tippens kam deine Tastatur zum Einsatz. Zeichen, die deine "
                                        "Tastaturbelegung nicht hat, können in Programmen unter XWayland fehlen.")
                       : QStringLiteral("Der Compositor hat die Tastatureingabe abgebrochen."));
        });
        return;
    }
    finish(false, explanation());
}

void WaylandDesktopPaste::typeThroughPortal(std::vector<std::uint32_t> keysyms, PasteDone done)
{
    // One key a step, and every few keys the portal's answers awaited, so that nothing piles up
    // on the way to the program.
    constexpr std::size_t keysPerAnswer = 32;
    auto *timer = new QTimer(this);
    timer->setTimerType(Qt::PreciseTimer);
    timer->setInterval(2);
    auto input = std::make_shared<RemoteDesktopInput>(m_portal->input());
    auto next = std::make_shared<std::size_t>(0);
    connect(timer, &QTimer::timeout, this, [timer, input, next, keysyms = std::move(keysyms), done = std::move(done)] {
        const bool last = *next == keysyms.size();
        if (!last)
            input->typeKeysym(keysyms[(*next)++]);
        if (!last && *next % keysPerAnswer != 0)
            return;
        if (!input->flush()) {
            timer->deleteLater();
            timer->stop();
            done(false);
        } else if (last) {
            timer->deleteLater();
            timer->stop();
            done(true);
        }
    });
    timer->start();
}

QString WaylandDesktopPaste::stoppedText(const WaylandVirtualInput::Interruption &stopped, std::size_t keys)
{
    const QLocale german(QLocale::German);
    const auto window = [](const std::optional<WaylandToplevels::Toplevel> &toplevel) {
        return toplevel ? QStringLiteral("„") + toplevel->name() + QStringLiteral("“") : QStringLiteral("kein Fenster");
    };
    QString text =
        QStringLiteral("Ein anderes Fenster kam nach vorn, darum hörte das Tippen auf: %1 von %2 Zeichen "
                       "gingen an %3")
            .arg(german.toString(qulonglong(stopped.typed)), german.toString(qulonglong(keys)), window(stopped.into));
    if (stopped.strayed > 0)
        text += QStringLiteral(", %1 danach an %2")
                    .arg(german.toString(qulonglong(stopped.strayed)), window(stopped.movedTo));
    return text + QLatin1Char('.');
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
