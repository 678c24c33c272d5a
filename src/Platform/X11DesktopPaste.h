#pragma once

#include "Platform/DesktopPaste.h"

#include <memory>

// Pasting into other programs of an X11 session: the active window from the window manager
// (_NET_ACTIVE_WINDOW) or, under a window manager without it, from the keyboard focus; the
// clipboard through Qt; Ctrl+V through XTest. Needs a QGuiApplication.
class X11DesktopPaste : public DesktopPaste {
public:
    X11DesktopPaste();
    ~X11DesktopPaste() override;

    std::optional<PasteTarget> activeWindow() override;
    void activate(const PasteTarget &target) override;
    void writeSensitiveText(const QString &text) override;
    void sendPasteKeystroke() override;
    bool isTrusted(bool promptIfNeeded) override;

    // The MIME type and value by which clipboard managers recognise a secret.
    static constexpr const char *secretHintType = "x-kde-passwordManagerHint";
    static constexpr const char *secretHintValue = "secret";

private:
    struct Connection;
    std::unique_ptr<Connection> m_x;
};
