#pragma once

#include <QString>
#include <QUuid>

#include <functional>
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
    // A window of this program itself: its text goes to our own terminal, never through keystrokes.
    bool own = false;
    // The session of ours (a terminal tab or a local shell) that our window showed when the target
    // was taken: its text goes there, whichever the window shows by then. Null for none.
    QUuid session = {};

    bool operator==(const PasteTarget &) const = default;
};

// How text goes in at the cursor of a window, chosen by the window's class: most programs paste the
// clipboard on Ctrl+V; terminals take Ctrl+V as a control character and paste on Ctrl+Shift+V;
// xterm and its kin paste the primary selection on Shift+Insert. Typing sends the text key by key,
// where no clipboard route works.
enum class PasteMethod { controlV, controlShiftV, shiftInsert, typing };

// The paste keystroke a window of that class (WM_CLASS, either part) understands.
PasteMethod pasteMethodFor(const QString &windowClass);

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
    // Whether the clipboard holds the text now, read back: a desktop may refuse the clipboard to a
    // program that had no input (wlroots does), and then no message may say the text is there.
    virtual bool clipboardHolds(const QString &text) = 0;
    // Delivers the text (already on the clipboard) into whatever has the keyboard focus now, the
    // way the target window's program takes it (pasteMethodFor). `done` hears, at once or later on
    // this thread, whether the text went out; false when nothing could be sent.
    using PasteDone = std::function<void(bool delivered)>;
    virtual void paste(const PasteTarget &target, const QString &text, PasteDone done) = 0;
    // Whether keys are held down now that would join a keystroke sent now (Ctrl, Alt, Shift,
    // Super): the user still holds the hotkey. A paste waits until they are up.
    virtual bool modifiersHeld() { return false; }
    // Whether this session lets us type into other programs.
    virtual bool isTrusted(bool promptIfNeeded) = 0;
    // Why the last paste() failed, in German, when the desktop said more than that nothing could be
    // sent (a declined consent, what to install); empty otherwise.
    virtual QString failureText() const { return {}; }
};
