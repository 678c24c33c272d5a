#pragma once

#include <QString>

#include <optional>

// A window of another program that dictated text is pasted into: the window that was active when
// the dictation started or the popover opened.
struct PasteTarget {
    // The program's class name (WM_CLASS), when it gives one.
    QString bundleIdentifier;
    // The program's process id (_NET_WM_PID); 0 when the window does not name it.
    qint64 processIdentifier = 0;
    // The top-level window: the one compared when checking which window is active.
    quint64 window = 0;

    bool operator==(const PasteTarget &) const = default;
};

// What pasting at another program's cursor needs of the desktop. The application state drives the
// steps (which window, how often to try); an implementation only performs them.
class DesktopPaste {
public:
    virtual ~DesktopPaste() = default;

    // The active top-level window, of any program; none when no window is active.
    virtual std::optional<PasteTarget> activeWindow() = 0;
    // Asks the window manager to make the window active (no answer is awaited).
    virtual void activate(const PasteTarget &target) = 0;
    // Puts the text on the clipboard marked as a secret, so clipboard histories skip it.
    virtual void writeSensitiveText(const QString &text) = 0;
    // Types Ctrl+V into whatever has the keyboard focus now.
    virtual void sendPasteKeystroke() = 0;
    // Whether this session lets us type into other programs.
    virtual bool isTrusted(bool promptIfNeeded) = 0;
};
