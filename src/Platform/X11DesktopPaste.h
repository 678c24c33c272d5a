#pragma once

#include "Platform/DesktopPaste.h"
#include "Platform/TextKeysyms.h"
#include "Platform/X11Typist.h"

#include <memory>

// Pasting into other programs of an X11 session: the active window from the window manager
// (_NET_ACTIVE_WINDOW) or, under a window manager without it, from the keyboard focus; the
// clipboard through Qt; the paste keystroke the target's program understands, or the text typed key
// by key in the keyboard layout of the moment, through XTest (X11Typist). Typed into a terminal, a
// line break is a space; into other programs Shift+Return. Needs a QGuiApplication.
class X11DesktopPaste : public DesktopPaste {
public:
    X11DesktopPaste();
    ~X11DesktopPaste() override;

    std::optional<PasteTarget> activeWindow() override;
    void activate(const PasteTarget &target) override;
    void writeSensitiveText(const QString &text) override;
    bool clipboardHolds(const QString &text) override;
    void paste(const PasteTarget &target, const QString &text, PasteDone done) override;
    // Ctrl, Alt, Shift or Super down on the keyboard now.
    bool modifiersHeld() override;
    bool isTrusted(bool promptIfNeeded) override;

    // The paste keystroke of that method (not `typing`) into whatever has the focus now.
    bool sendKeystroke(PasteMethod method);
    // Types the text into whatever has the focus now, key by key in the active layout; characters
    // the layout lacks go through a spare key code mapped for the moment. A line break is what
    // `lineBreaks` says.
    bool typeText(const QString &text, TextKeysyms::LineBreaks lineBreaks);

    // Puts the text on the clipboard (or the primary selection) marked as a secret.
    static void putSecretOnClipboard(const QString &text, bool selection = false);

    // The MIME type and value by which clipboard managers recognise a secret.
    static constexpr const char *secretHintType = "x-kde-passwordManagerHint";
    static constexpr const char *secretHintValue = "secret";

private:
    struct Connection;
    std::unique_ptr<Connection> m_x;
    X11Typist m_typist;
};
