#pragma once

#include "App/HotkeyService.h"
#include "App/MenuBarStatus.h"
#include "Features/Enhancements/HistoryStore.h"
#include "Features/Enhancements/UsageTracker.h"
#include "Features/Workflows/AppSettings.h"
#include "Features/Workflows/DampfAblassenSettings.h"
#include "Features/Workflows/EmojiTextSettings.h"
#include "Features/Workflows/TextImprovementSettings.h"
#include "Features/Workflows/TranscriptionSettings.h"
#include "Features/Workflows/Workflow.h"
#include "Features/Workflows/WorkflowFactory.h"
#include "Features/Workflows/WorkflowType.h"
#include "Platform/DesktopPaste.h"
#include "Services/StepClock.h"
#include "Services/KeychainService.h"
#include "Services/LaunchAtLoginService.h"

#include <QObject>

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>

// The popover's pages, in this order.
enum class PopoverPage { main, onboarding, settings, workflow };

// The central state of the menu-bar side, one for the whole run: the popover's page, the status
// item's state and the dictation settings, which it keeps in settings.json. Main thread only.
class UpdateService;

class AppState : public QObject {
    Q_OBJECT
    Q_PROPERTY(PopoverPage page READ page WRITE setPage NOTIFY pageChanged)
    Q_PROPERTY(std::optional<int> settingsInitialTab READ settingsInitialTab WRITE setSettingsInitialTab NOTIFY
                   settingsInitialTabChanged)
    Q_PROPERTY(bool isPopoverShown READ isPopoverShown WRITE setPopoverShown NOTIFY popoverShownChanged)
    Q_PROPERTY(MenuBarStatus menuBarStatus READ menuBarStatus WRITE setMenuBarStatus NOTIFY menuBarStatusChanged)
    Q_PROPERTY(AppSettings appSettings READ appSettings WRITE setAppSettings NOTIFY appSettingsChanged)
    Q_PROPERTY(TranscriptionSettings transcriptionSettings READ transcriptionSettings WRITE setTranscriptionSettings
                   NOTIFY transcriptionSettingsChanged)
    Q_PROPERTY(TextImprovementSettings textImprovementSettings READ textImprovementSettings WRITE
                   setTextImprovementSettings NOTIFY textImprovementSettingsChanged)
    Q_PROPERTY(DampfAblassenSettings dampfAblassenSettings READ dampfAblassenSettings WRITE setDampfAblassenSettings
                   NOTIFY dampfAblassenSettingsChanged)
    Q_PROPERTY(EmojiTextSettings emojiTextSettings READ emojiTextSettings WRITE setEmojiTextSettings NOTIFY
                   emojiTextSettingsChanged)
    Q_PROPERTY(LaunchAtLoginService *launchAtLogin READ launchAtLogin CONSTANT)
    Q_PROPERTY(HotkeyService *hotkeyService READ hotkeyService CONSTANT)
    Q_PROPERTY(HistoryStore *history READ history CONSTANT)
    Q_PROPERTY(UsageTracker *usage READ usage CONSTANT)
    Q_PROPERTY(Workflow *activeWorkflow READ activeWorkflow NOTIFY activeWorkflowChanged)
    Q_PROPERTY(bool accessibilityPermissionGranted READ accessibilityPermissionGranted NOTIFY
                   accessibilityPermissionGrantedChanged)

public:
    // Reads settings.json once; a missing or broken file leaves every record at its defaults.
    explicit AppState(QObject *parent = nullptr);
    ~AppState() override;

    PopoverPage page() const { return m_page; }
    void setPage(PopoverPage page);

    // The settings tab to open on next (3 is the history); the settings page reads and clears it.
    std::optional<int> settingsInitialTab() const { return m_settingsInitialTab; }
    void setSettingsInitialTab(std::optional<int> tab);

    bool isPopoverShown() const { return m_isPopoverShown; }
    void setPopoverShown(bool shown);

    MenuBarStatus menuBarStatus() const { return m_menuBarStatus; }
    // A different value reaches onMenuBarStatusChange, then the NOTIFY signal; an equal one neither.
    void setMenuBarStatus(const MenuBarStatus &status);
    // Set by the application delegate to drive the status item.
    std::function<void(const MenuBarStatus &)> onMenuBarStatusChange;

    // Every set writes settings.json, also when the value is unchanged; observers hear only of a
    // real change. A single member changes by a copy, an edit and a set.
    const AppSettings &appSettings() const { return m_appSettings; }
    void setAppSettings(const AppSettings &settings);
    const TranscriptionSettings &transcriptionSettings() const { return m_transcriptionSettings; }
    void setTranscriptionSettings(const TranscriptionSettings &settings);
    const TextImprovementSettings &textImprovementSettings() const { return m_textImprovementSettings; }
    void setTextImprovementSettings(const TextImprovementSettings &settings);
    const DampfAblassenSettings &dampfAblassenSettings() const { return m_dampfAblassenSettings; }
    void setDampfAblassenSettings(const DampfAblassenSettings &settings);
    const EmojiTextSettings &emojiTextSettings() const { return m_emojiTextSettings; }
    void setEmojiTextSettings(const EmojiTextSettings &settings);

    LaunchAtLoginService *launchAtLogin() const { return m_launchAtLogin; }
    HotkeyService *hotkeyService() const { return m_hotkeyService; }
    // The delivered texts (history.json) and their count (usage.json).
    HistoryStore *history() const { return m_history; }
    UsageTracker *usage() const { return m_usage; }
    // The one self-update of the run, shared by every view that shows update state.
    UpdateService *updater() const { return m_updater; }
    // Puts a service of the caller's in its place (tests run one against their own feed); not owned.
    void setUpdater(UpdateService *updater) { m_updater = updater; }

    // ---- dictation ----

    // The running dictation workflow; none when none runs.
    Workflow *activeWorkflow() const { return m_activeWorkflow.get(); }
    WorkflowLaunchSource activeLaunchSource() const { return m_activeLaunchSource; }
    // The window that receives the active workflow's text.
    const std::optional<PasteTarget> &activePasteTarget() const { return m_activePasteTarget; }
    // The window that was active when the popover was last prepared.
    const std::optional<PasteTarget> &lastPopoverPasteTarget() const { return m_lastPopoverPasteTarget; }
    bool accessibilityPermissionGranted() const { return m_accessibilityPermissionGranted; }

    // Dictation can run at all: an OpenAI key is stored, or else an on-device model is installed.
    // Asked afresh each time (the keychain first); nothing watches either.
    static bool isDictationAvailable();
    // Whether a workflow of that type can run now: an OpenAI key for the online ones; the
    // on-device model for the local ones.
    bool isWorkflowAvailable(WorkflowType type) const;
    // Starts a workflow (an unavailable one sends a manual start to the settings page; a background
    // start only shows the error status and tells why in a dictationNotice). A running workflow is stopped, not reset: it still
    // transcribes, and its text still arrives.
    void startWorkflow(WorkflowType type, WorkflowLaunchSource source);
    // Why a workflow of that type cannot run now, in German, for the user.
    QString unavailableReason(WorkflowType type) const;
    // Drops the active workflow: reset, forgotten, status idle, main page.
    void resetCurrentWorkflow();

    // The one-line subtitle of a popover row.
    QString workflowSubtitle(WorkflowType type) const;

    // Asks for the right to type into other programs and reads the answer again 1 and 3 seconds
    // later.
    void requestAccessibilityPermission();
    // Reads the right again without asking; the settings view does so each time it comes on screen,
    // so a right granted while the program runs shows there.
    void refreshAccessibilityPermission();

    // The active window now; none when nothing is active. One of our own windows comes back marked
    // `own`.
    std::optional<PasteTarget> captureCurrentFrontmostApp();
    // How a delivery ended: none when the text arrived, else the German message saying where it is.
    using DeliveryDone = std::function<void(const std::optional<QString> &failure)>;
    // Puts the text on the clipboard (marked secret) and pastes it into the target window once that
    // is active; our own window hands it to its selected terminal tab (ownWindowTextSink). A
    // target that is missing, never becomes active or cannot be typed into gets nothing; `done`
    // hears how it ended (without one, the status shows a failure).
    void pasteAtCursor(const QString &text, const std::optional<PasteTarget> &target, DeliveryDone done = {});
    void writeSensitiveTextToPasteboard(const QString &text);

    // Offered each finished text first; true when it took it (the focused terminal). Set by the
    // application delegate.
    std::function<bool(const QString &)> directTextSink;
    // Takes a text dictated into one of our own windows (the window of the target) and types it
    // into the main window's selected terminal tab; false when that window has no terminal to take
    // it. Set by the application delegate.
    std::function<bool(const QString &, quint64 window)> ownWindowTextSink;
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
    // The paste loop: the attempts after the first, and the delay before each next attempt.
    static constexpr int pasteAttempts = 22;
    static double pasteRetryDelay(int attemptsRemaining);

    // ---- on-device models ----

    // The fraction of the running model download; none while none runs.
    std::optional<double> localModelDownloadProgress() const { return m_localModelDownloadProgress; }
    // The download's status line, kept after success; its error line after a failure.
    std::optional<QString> localModelDownloadStatusText() const { return m_localModelDownloadStatusText; }
    std::optional<QString> localModelDownloadErrorText() const { return m_localModelDownloadErrorText; }
    // "<model> ist installiert" or "<model> installieren", for the selected model.
    QString localModelDownloadButtonTitle() const;
    // The selected model, normalized, and whether it is installed.
    QString selectedLocalModelName() const;
    bool isSelectedLocalModelInstalled() const;
    // Whether any on-device model is installed.
    static bool hasInstalledLocalModel();
    // Switches dictation to the on-device model, installing the selected one when it is missing.
    void enableSecureLocalMode();
    // Downloads and installs the selected model; nothing while a download runs.
    void installSelectedLocalModel();

    // The prompt profile the text-improvement workflow uses.
    PromptProfile activeProfile() const { return m_appSettings.activeProfile(); }

    // Chooses the page before the popover opens, after noting the window the user was in (the
    // paste target of a start from the popover): a running workflow's page; the onboarding once, on
    // the first opening that finds dictation not available; otherwise a leftover workflow or
    // onboarding page gives way to the main page.
    void prepareForPopoverPresentation();

    // Records that the onboarding was shown (a write of settings.json the first time only).
    void markOnboardingSeen();

    // The workflow's name in the popover rows, the workflow page and the customize settings: the
    // user's name for the three rewrite workflows when it holds more than blanks, else the built-in one.
    QString displayName(WorkflowType type) const;

    // A stored secret masked for the access settings page: empty when none, eight bullets when
    // shorter than 9 characters, else its first 4 characters, a blank and eight bullets.
    QString apiKeyDisplayValue(KeychainKey key) const;

    // Writes all five sections of settings.json; failures are dropped.
    void saveSettings();

    // $XDG_DATA_HOME/Quorvane/settings.json
    static QString settingsPath();

signals:
    void pageChanged();
    void settingsInitialTabChanged();
    void popoverShownChanged();
    void menuBarStatusChanged();
    void appSettingsChanged();
    void transcriptionSettingsChanged();
    void textImprovementSettingsChanged();
    void dampfAblassenSettingsChanged();
    void emojiTextSettingsChanged();
    void activeWorkflowChanged();
    // The popover has to close (a paste into another window follows).
    void dismissPopoverRequested();
    // A German message the user has to see although no window of ours may be open: a dictated
    // text that did not arrive, a hotkey that could not start.
    void dictationNotice(const QString &message);
    void accessibilityPermissionGrantedChanged();
    // Any of the three download fields changed.
    void localModelDownloadChanged();

private:
    void loadSettings();
    void autoSelectFastLocalModelIfNeeded();
    void prewarmLocalTranscriptionIfNeeded();
    void applyLocalModelDownloadProgress(quint64 download, double fraction);
    QCoro::Task<void> runLocalModelInstall(QString modelName, quint64 download);
    void setActiveWorkflow(std::shared_ptr<Workflow> workflow);
    void setAccessibilityPermissionGranted(bool granted);
    void configureWorkflowHandlers(Workflow &workflow);
    void handleWorkflowPhaseChange(Workflow *sender, const WorkflowPhase &phase);
    void handleWorkflowOutput(Workflow *sender, const QString &text);
    void scheduleMenuBarStatusReset(double seconds);
    void scheduleWorkflowCleanup(double seconds);
    void cancelStep(std::optional<StepClock::Id> &step);
    void attemptPasteTrusted(const QString &text, const PasteTarget &target, int attemptsRemaining,
                             const DeliveryDone &done);
    // The end of one text's delivery: the success sound, or the failure's message, status and sound.
    void finishDelivery(const std::weak_ptr<Workflow> &workflow, WorkflowType type,
                        const std::optional<QString> &failure);

    PopoverPage m_page = PopoverPage::main;
    std::optional<int> m_settingsInitialTab;
    bool m_isPopoverShown = false;
    MenuBarStatus m_menuBarStatus;
    AppSettings m_appSettings;
    TranscriptionSettings m_transcriptionSettings;
    TextImprovementSettings m_textImprovementSettings;
    DampfAblassenSettings m_dampfAblassenSettings;
    EmojiTextSettings m_emojiTextSettings;
    LaunchAtLoginService *m_launchAtLogin = nullptr;
    HotkeyService *m_hotkeyService = nullptr;
    HistoryStore *m_history = nullptr;
    UsageTracker *m_usage = nullptr;
    UpdateService *m_updater = nullptr;

    std::shared_ptr<Workflow> m_activeWorkflow;
    WorkflowLaunchSource m_activeLaunchSource = WorkflowLaunchSource::manual;
    std::optional<PasteTarget> m_activePasteTarget;
    std::optional<PasteTarget> m_lastPopoverPasteTarget;
    // The paste target of each workflow that was started and is not yet gone: a superseded
    // workflow's late text goes where its own dictation began.
    std::map<const Workflow *, std::optional<PasteTarget>> m_pasteTargets;
    bool m_accessibilityPermissionGranted = false;
    std::optional<StepClock::Id> m_menuBarStatusResetStep;
    std::optional<StepClock::Id> m_workflowCleanupStep;
    DesktopPaste *m_desktop = nullptr;
    StepClock *m_clock = &StepClock::system();

    std::optional<double> m_localModelDownloadProgress;
    std::optional<QString> m_localModelDownloadStatusText;
    std::optional<QString> m_localModelDownloadErrorText;
    // Counts the downloads; a progress report carries the number of its download and is dropped
    // once that download has ended.
    quint64 m_localModelDownload = 0;

    QString m_settingsPath;
    // settings.json exists but could not be read or decoded: it is moved aside before the first
    // write, so what the user had is never lost to defaults.
    bool m_setAsideBeforeWrite = false;
};
