#pragma once

#include "Platform/DesktopPaste.h"
#include "Platform/WaylandVirtualInput.h"

#include <QDBusConnection>
#include <QObject>

#include <cstdint>
#include <memory>
#include <vector>

class RemoteDesktopPortal;
class WaylandClipboard;

// Delivering dictated text into other programs of a Wayland session. The compositor tells no client
// which window of another program is active, so a target is either one of our own windows (its
// text goes to our terminal) or "another program": whatever has the keyboard focus once our windows
// gave it up. The text is typed as key symbols, so every character arrives whatever the layout:
// through the RemoteDesktop portal's keyboard where the desktop offers it (the user's consent asked
// once, kept by the portal's restore token), else through the compositor's virtual keyboard
// (wlroots). Without either, the text stays on the clipboard and the delivery fails with what to do.
// Nothing tells which program has the focus, and it may be a terminal: a line break is typed as a
// space, never as a Return that would run the line. The keys go out one by one in steps of the
// event loop, at a pace that XWayland and the X programs behind it keep up with. Where the
// compositor tells which window is active (wlroots), typing stops when another window comes to the
// front, says how much went where, and leaves the rest on the clipboard.
class WaylandDesktopPaste : public QObject, public DesktopPaste {
    Q_OBJECT
public:
    // `waylandDisplay` empty: the session's (WAYLAND_DISPLAY).
    explicit WaylandDesktopPaste(const QDBusConnection &bus = QDBusConnection::sessionBus(),
                                 const QString &waylandDisplay = {}, QObject *parent = nullptr);
    ~WaylandDesktopPaste() override;

    std::optional<PasteTarget> activeWindow() override;
    void activate(const PasteTarget &target) override;
    void writeSensitiveText(const QString &text) override;
    // Read back through the compositor where it offers data control (wlroots, KWin): the toolkit
    // answers from its own offer even where the compositor refused it. Elsewhere the toolkit's
    // view, after a moment in which the compositor may cancel an offer it refuses.
    bool clipboardHolds(const QString &text) override;
    void paste(const PasteTarget &target, const QString &text, PasteDone done) override;
    // One of the two roads is there; with `promptIfNeeded` the portal's consent is asked now.
    bool isTrusted(bool promptIfNeeded) override;
    QString failureText() const override { return m_failure; }

    // Why typing into other programs is not possible, in German; empty when it is.
    QString explanation();

signals:
    // The portal said what it offers: isTrusted() may have changed.
    void roadsKnown();

private:
    // Waits (bounded) for the portal's first answer about what it offers.
    void awaitProbe();
    // Types into the portal's session one key a step; `done` with false when it refused.
    void typeThroughPortal(std::vector<std::uint32_t> keysyms, PasteDone done);
    // How much of a text of `keys` keys reached which window before another came to the front.
    static QString stoppedText(const WaylandVirtualInput::Interruption &stopped, std::size_t keys);

    std::unique_ptr<RemoteDesktopPortal> m_portal;
    std::unique_ptr<WaylandVirtualInput> m_virtual;
    std::unique_ptr<WaylandClipboard> m_clipboard;
    bool m_probed = false;
    bool m_typing = false;
    QString m_failure;
};
