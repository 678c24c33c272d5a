#pragma once

#include "Features/Workflows/HotkeyMode.h"
#include "Features/Workflows/WorkflowType.h"
#include "Platform/X11KeyWatcher.h"

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <optional>

class GlobalShortcutsPortal;

// What the dictation hotkeys report: a combination is complete but not yet settled (the
// microphone may open now, quietly), a complete one did not become a dictation (another key came,
// the set changed before it settled: what opened is to be dropped), one was let go before it
// settled (too short for a dictation: dropped, and the user told), a combination was reached (it
// settled), the held one was left (it names the workflow that `down` named), the held one turned out
// to be part of another shortcut (another key was pressed with it: what it started is to be
// dropped), or Escape.
struct HotkeyEvent {
    enum class Kind { reached, withdrawn, tooShort, down, up, discard, cancel };
    Kind kind = Kind::cancel;
    std::optional<WorkflowType> type;

    static HotkeyEvent reached(WorkflowType type) { return {Kind::reached, type}; }
    static HotkeyEvent withdrawn(WorkflowType type) { return {Kind::withdrawn, type}; }
    static HotkeyEvent tooShort(WorkflowType type) { return {Kind::tooShort, type}; }
    static HotkeyEvent down(WorkflowType type) { return {Kind::down, type}; }
    static HotkeyEvent up(WorkflowType type) { return {Kind::up, type}; }
    static HotkeyEvent discard(WorkflowType type) { return {Kind::discard, type}; }
    static HotkeyEvent cancel() { return {}; }
    bool operator==(const HotkeyEvent &) const = default;
};

// The global dictation hotkeys. Four exact sets of held modifiers start a workflow, leaving the
// set ends it, Escape cancels. A set counts only pressed alone: it is decided once it has settled
// (no modifier added and no other key for `settleDelayMs`), so Strg, Alt, Super pressed one after
// the other reach Strg + Alt + Super, and any other key pressed while the modifiers are held
// (Strg + Alt + T, Strg + Alt + arrow) makes it someone else's shortcut: nothing starts, or what
// started is discarded (and the user told), and nothing counts until every modifier is up again.
// The user speaks as soon as the keys are down: a complete set is reported at once (`reached`), so
// that the microphone opens then and the settling costs no speech.
// The keys are only observed, never taken from the program in front (X11KeyWatcher); the keys we
// type ourselves are not the user's. It reports; what an event does is the application delegate's choice.
// A Wayland session lets no program watch the keyboard: there the combinations are bound through
// the desktop's global shortcuts portal, one shortcut a workflow, which the desktop reports pressed
// and let go (GlobalShortcutsPortal); Escape then cancels only inside our own windows, which handle
// it themselves.
class HotkeyService : public QObject {
    Q_OBJECT
public:
    // The modifier kinds looked at (the watcher's); every other key (Caps Lock, Num Lock, AltGr,
    // letters) is not.
    static constexpr unsigned shift = X11KeyWatcher::shift;
    static constexpr unsigned control = X11KeyWatcher::control;
    static constexpr unsigned alt = X11KeyWatcher::alt;
    static constexpr unsigned super = X11KeyWatcher::super;

    explicit HotkeyService(QObject *parent = nullptr);
    ~HotkeyService() override;

    // Starts watching the display's keyboard, or under Wayland binding the combinations through
    // the portal; later calls do nothing. False with a German reason in `errorText()` when no X
    // display offers the raw key events. The portal answers later: until then this is true, and
    // `availabilityChanged` tells when it is known.
    bool start();
    // The Wayland road on that bus (start() takes the session bus).
    bool startWithPortal(const QDBusConnection &bus);
    // Why there are no global combinations, in German; empty while they work or are being set up.
    QString errorText() const;
    // Whether the combinations come from the desktop's portal (a Wayland session).
    bool usesPortal() const { return m_portal != nullptr; }
    // The keys of a workflow's combination as this desktop has them: under Wayland what the desktop
    // bound (it may choose other keys than asked for), else `label`.
    QString keysLabel(WorkflowType type) const;

    // The receiver of every event, set by the application delegate. While empty, events are dropped
    // but the held combination is still tracked.
    std::function<void(const HotkeyEvent &)> onHotkeyEvent;
    // Whether one of this program's own windows is active: Escape typed into them is theirs.
    std::function<bool()> isOwnWindowActive;

    // How long a combination must stay unchanged, with no other key, before it counts: the start
    // sound plays and what the microphone heard since the set was complete is kept only then.
    // Shortcuts of other programs (Strg + Alt + arrow) are typed within it, and keys pressed one
    // after the other reach their full set.
    static constexpr int settleDelayMs = 700;
    // In toggle mode a combination tapped and let go before it settled still counts, at its
    // release; in hold mode so short a hold is no dictation, and that is told (`tooShort`).
    void setMode(HotkeyMode mode) { m_mode = mode; }

    // The held modifier kinds changed (a set of the bits above).
    void handleModifiers(unsigned modifiers);
    // A key that is no modifier and not Escape went down.
    void handleOtherKey();
    // Escape went down.
    void handleEscape();

    std::optional<WorkflowType> activeCombo() const { return m_activeCombo; }

    // The workflow of an exact set of held modifiers; none for a set that is no combination.
    static std::optional<WorkflowType> workflowForModifiers(unsigned modifiers);
    // The set of modifiers of a workflow's combination; 0 for the workflow without one.
    static unsigned modifiersFor(WorkflowType type);
    // The key caps of a workflow's combination in the German way, "Strg + Alt + Super"; empty for
    // the workflow without one.
    static QString label(WorkflowType type);
    // The same combination as the trigger the portal is asked for, "CTRL+ALT+Super_L".
    static QString portalTrigger(WorkflowType type);

signals:
    // The combinations became available or unavailable (`errorText`) after `start`.
    void availabilityChanged();

public:

    // The watcher after a successful start (benchmarks take its events at once).
    X11KeyWatcher *watcher() const { return m_watcher; }

private:
    void emitEvent(const HotkeyEvent &event);
    void settled();
    // A workflow's shortcut went down or up on the desktop: the same as its set of modifiers
    // reached or left.
    void portalShortcut(const QString &id, bool down);

    X11KeyWatcher *m_watcher = nullptr;
    GlobalShortcutsPortal *m_portal = nullptr;
    HotkeyMode m_mode = HotkeyMode::hold;
    QTimer m_settle;
    unsigned m_modifiers = 0;
    // Reached, not yet settled.
    std::optional<WorkflowType> m_candidate;
    std::optional<WorkflowType> m_activeCombo;
    // Another key went down with the modifiers: nothing counts until all of them are up.
    bool m_blocked = false;
};
