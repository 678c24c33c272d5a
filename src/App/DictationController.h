#pragma once

#include "Features/Workflows/Workflow.h"
#include "Features/Workflows/WorkflowFactory.h"
#include "Features/Workflows/WorkflowType.h"
#include "Platform/DesktopPaste.h"
#include "Services/StepClock.h"

#include <QObject>
#include <QString>
#include <QUuid>

#include <deque>
#include <functional>
#include <memory>
#include <optional>

class AppState;

// The dictation of the whole run: which workflow runs and where it was started, its phases on the
// status item, the delayed steps after its end, and the delivery of its text to a terminal of ours
// or another program's window. Part of the application state, which it reads its settings from and
// whose page and status it drives; the state owns it and outlives it. Main thread only.
class DictationController : public QObject {
    Q_OBJECT
    Q_PROPERTY(Workflow *activeWorkflow READ activeWorkflow NOTIFY activeWorkflowChanged)
    Q_PROPERTY(bool accessibilityPermissionGranted READ accessibilityPermissionGranted NOTIFY
                   accessibilityPermissionGrantedChanged)

public:
    explicit DictationController(AppState &state);
    ~DictationController() override;

    // The running dictation workflow; none when none runs.
    Workflow *activeWorkflow() const { return m_activeWorkflow.get(); }
    WorkflowLaunchSource activeLaunchSource() const { return m_activeLaunchSource; }
    // The window that receives the active workflow's text.
    const std::optional<PasteTarget> &activePasteTarget() const { return m_activePasteTarget; }
    // The window that was active when the popover was last prepared.
    const std::optional<PasteTarget> &lastPopoverPasteTarget() const { return m_lastPopoverPasteTarget; }
    // Notes the window in front now as the paste target of a start from the popover.
    void notePopoverPasteTarget();
    bool accessibilityPermissionGranted() const { return m_accessibilityPermissionGranted; }

    // Whether a workflow of that type can run now: an OpenAI key for the online ones; the
    // on-device model for the local ones.
    bool isWorkflowAvailable(WorkflowType type) const;
    // Why a workflow of that type cannot run now, in German, for the user.
    QString unavailableReason(WorkflowType type) const;
    // Starts a workflow (an unavailable one sends a manual start to the settings page; a background
    // start only shows the error status and tells why in a dictationNotice). A running workflow is
    // stopped, not reset: it still transcribes, and its text still arrives. Texts arrive in the order
    // their dictations were started: a text waits while an earlier dictation is still being
    // transcribed, at most `orderWaitDelay`. Each text is in the history (and counted) as soon as
    // it arrives, before it waits for its turn.
    void startWorkflow(WorkflowType type, WorkflowLaunchSource source);
    // Drops the active workflow: reset, forgotten, status idle, main page.
    void resetCurrentWorkflow();
    // A hotkey's keys are complete but not yet settled: the microphone opens now, quietly (no
    // status, no sound), for a workflow of that type, which the next start of that type takes up
    // with what it has heard so far. A workflow that cannot run opens nothing.
    void openMicrophoneEarly(WorkflowType type);
    // The keys did not become a dictation: what opened early is dropped, its recording deleted.
    void dropEarlyMicrophone();

    // Asks for the right to type into other programs and reads the answer again 1 and 3 seconds
    // later.
    void requestAccessibilityPermission();
    // Reads the right again without asking; the settings view does so each time it comes on screen,
    // so a right granted while the program runs shows there.
    void refreshAccessibilityPermission();

    // The active window now; none when nothing is active. One of our own windows comes back marked
    // `own`, with the session it shows.
    std::optional<PasteTarget> captureCurrentFrontmostApp();
    // How a delivery ended: none when the text arrived, else the German message saying where it is.
    using DeliveryDone = std::function<void(const std::optional<QString> &failure)>;
    // Puts the text on the clipboard (marked secret) and pastes it into the target window once that
    // is active and the modifier keys are up. A target of ours gets it typed into the session it
    // showed (sessionTextSink), without the clipboard. A target that is missing, gone, never becomes
    // active or cannot be typed into gets nothing; `done` hears how it ended (without one, the
    // status shows a failure). Texts are delivered one after the other, in the order of the calls.
    void pasteAtCursor(const QString &text, const std::optional<PasteTarget> &target, DeliveryDone done = {});
    void writeSensitiveTextToPasteboard(const QString &text);

    // The session of ours (a terminal tab or a local shell) that our window shows; none for a
    // window that shows none. Set by the application delegate.
    std::function<std::optional<QUuid>(quint64 window)> sessionShownIn;
    // How a text typed into one of our sessions went: typed; the session is there but its shell is
    // not open; the session is closed.
    enum class SessionDelivery { typed, notConnected, closed };
    // Types a dictated text into that session of ours. Set by the application delegate.
    std::function<SessionDelivery(const QString &text, const QUuid &session)> sessionTextSink;
    // Plays a system sound by name ("Pop", "Glass", "Basso"). Set by the application delegate.
    std::function<void(const QString &)> playSound;
    // Makes the workflow of a start; the real workflows unless a test puts its own.
    std::function<std::shared_ptr<Workflow>(WorkflowType, const DictationSettings &)> makeWorkflow;
    // The desktop that pasting and the paste target use; none (headless) leaves the text
    // undelivered and the status at error. Not owned.
    void setDesktop(DesktopPaste *desktop);
    // The clock of the delayed steps; the system's unless a test puts its own. Not owned.
    void setClock(StepClock *clock) { m_clock = clock; }

    // The delays of the two delayed steps, in seconds.
    static constexpr double statusResetDelay = 1.6;
    static constexpr double cleanupDelay = 1.05;
    // How long a text waits for an earlier dictation that is still being transcribed, in seconds:
    // longer than a transcription (60 s) and a rewrite (45 s) may take before they fail.
    static constexpr double orderWaitDelay = 120;
    // The paste loop: the attempts after the first, and the delay before each next attempt.
    static constexpr int pasteAttempts = 22;
    static double pasteRetryDelay(int attemptsRemaining);
    // How long a pasted text keeps the clipboard before the next one waiting may take it.
    static constexpr double clipboardHoldDelay = 1.5;
    // How long a paste waits for held modifier keys to come up, and how often it looks.
    static constexpr double modifiersWait = 120;
    static constexpr double modifiersPoll = 0.05;

signals:
    void activeWorkflowChanged();
    // The popover has to close (a paste into another window follows).
    void dismissPopoverRequested();
    // A German message the user has to see although no window of ours may be open: a dictated
    // text that did not arrive, a hotkey that could not start.
    void dictationNotice(const QString &message);
    void accessibilityPermissionGrantedChanged();

private:
    // A new workflow of that type with the settings of now.
    std::shared_ptr<Workflow> newWorkflow(WorkflowType type) const;
    void setActiveWorkflow(std::shared_ptr<Workflow> workflow);
    void setAccessibilityPermissionGranted(bool granted);
    void configureWorkflowHandlers(Workflow &workflow);
    void handleWorkflowPhaseChange(Workflow *sender, const WorkflowPhase &phase);
    void handleWorkflowOutput(Workflow *sender, const QString &text);
    // The texts whose turn has come, in the order their dictations began.
    void deliverInOrder();
    // The end of a dictation that gives no text (failed, cancelled, gone).
    void dictationEnded(const Workflow *workflow);
    void scheduleMenuBarStatusReset(double seconds);
    void scheduleWorkflowCleanup(double seconds);
    void cancelStep(std::optional<StepClock::Id> &step);
    void deliverNext();
    void deliver(const QString &text, const std::optional<PasteTarget> &target, const DeliveryDone &done);
    // Into the session of ours that the target showed; where it cannot take the text, the text
    // goes to the clipboard and `done` hears where it is.
    void deliverToSession(const QString &text, const PasteTarget &target, const DeliveryDone &done);
    void awaitModifiersUp(const QString &text, const PasteTarget &target, int checksRemaining,
                          const DeliveryDone &done);
    void attemptPasteTrusted(const QString &text, const PasteTarget &target, int attemptsRemaining,
                             const DeliveryDone &done);
    // The end of one text's delivery: the success sound, or the failure's message, status and sound.
    void finishDelivery(const std::weak_ptr<Workflow> &workflow, WorkflowType type,
                        const std::optional<QString> &failure);
    bool soundFeedbackEnabled() const;

    AppState &m_state;
    std::shared_ptr<Workflow> m_activeWorkflow;
    WorkflowLaunchSource m_activeLaunchSource = WorkflowLaunchSource::manual;
    std::optional<PasteTarget> m_activePasteTarget;
    std::optional<PasteTarget> m_lastPopoverPasteTarget;
    // The dictations started and not yet delivered, in the order they began; a text waits for the
    // ones before it.
    struct Dictation {
        const Workflow *workflow = nullptr;
        WorkflowType type = WorkflowType::transcription;
        std::weak_ptr<Workflow> weak;
        std::optional<QString> text;
        // Where the dictation began: its text goes there, also when a later one has superseded it.
        std::optional<PasteTarget> target;
        // Ended without a text; or still at work, but the texts after it no longer wait for it.
        bool ended = false;
        bool overtaken = false;
    };
    std::deque<Dictation> m_dictations;
    std::optional<StepClock::Id> m_orderWaitStep;
    // The workflow that records ahead of its start (openMicrophoneEarly).
    std::shared_ptr<Workflow> m_earlyWorkflow;
    bool m_accessibilityPermissionGranted = false;
    std::optional<StepClock::Id> m_menuBarStatusResetStep;
    std::optional<StepClock::Id> m_workflowCleanupStep;
    // Texts waiting for their turn at the clipboard and the keyboard.
    struct Delivery {
        QString text;
        std::optional<PasteTarget> target;
        DeliveryDone done;
    };
    std::deque<Delivery> m_deliveries;
    bool m_delivering = false;
    // The delivery under way went out as keys into another program, which may fetch the clipboard
    // only later: the next text waits before it takes the clipboard.
    bool m_keystrokeSent = false;
    DesktopPaste *m_desktop = nullptr;
    StepClock *m_clock = &StepClock::system();
};
