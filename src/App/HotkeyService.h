#pragma once

#include "Features/Workflows/WorkflowType.h"
#include "Platform/X11KeyWatcher.h"

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

// What the dictation hotkeys report: a combination was reached, the held one was left (it names
// the workflow that `down` named), or Escape.
struct HotkeyEvent {
    enum class Kind { down, up, cancel };
    Kind kind = Kind::cancel;
    std::optional<WorkflowType> type;

    static HotkeyEvent down(WorkflowType type) { return {Kind::down, type}; }
    static HotkeyEvent up(WorkflowType type) { return {Kind::up, type}; }
    static HotkeyEvent cancel() { return {}; }
    bool operator==(const HotkeyEvent &) const = default;
};

// The global dictation hotkeys. Four exact sets of held modifiers start a workflow, leaving the
// set ends it, Escape cancels. The keys are only observed, never taken from the program in front
// (X11KeyWatcher). It reports; what an event does is the application delegate's choice.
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

    // Starts watching the display's keyboard; later calls do nothing. False with a German reason in
    // `errorText()` when no X display offers the raw key events (Wayland, no display).
    bool start();
    QString errorText() const;

    // The receiver of every event, set by the application delegate. While empty, events are dropped
    // but the held combination is still tracked.
    std::function<void(const HotkeyEvent &)> onHotkeyEvent;
    // Whether one of this program's own windows is active: Escape typed into them is theirs.
    std::function<bool()> isOwnWindowActive;

    // The held modifier kinds changed (a set of the bits above).
    void handleModifiers(unsigned modifiers);
    // Escape went down.
    void handleEscape();

    std::optional<WorkflowType> activeCombo() const { return m_activeCombo; }

    // The workflow of an exact set of held modifiers; none for a set that is no combination.
    static std::optional<WorkflowType> workflowForModifiers(unsigned modifiers);
    // The key caps of a workflow's combination in the German way, "Strg + Alt + Super"; empty for
    // the workflow without one.
    static QString label(WorkflowType type);

    // The watcher after a successful start (benchmarks take its events at once).
    X11KeyWatcher *watcher() const { return m_watcher; }

private:
    void emitEvent(const HotkeyEvent &event);

    X11KeyWatcher *m_watcher = nullptr;
    std::optional<WorkflowType> m_activeCombo;
};
