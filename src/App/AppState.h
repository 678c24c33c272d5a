#pragma once

#include "App/DictationController.h"
#include "App/HotkeyService.h"
#include "App/MenuBarStatus.h"
#include "App/StoredAPIKey.h"
#include "Features/Enhancements/HistoryStore.h"
#include "Features/Enhancements/UsageTracker.h"
#include "Features/Workflows/AppSettings.h"
#include "Features/Workflows/DampfAblassenSettings.h"
#include "Features/Workflows/EmojiTextSettings.h"
#include "Features/Workflows/TextImprovementSettings.h"
#include "Features/Workflows/TranscriptionSettings.h"
#include "Features/Workflows/WorkflowType.h"
#include "Services/LaunchAtLoginService.h"
#include "Services/StoreFile.h"

#include <QObject>

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <functional>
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
    Q_PROPERTY(DictationController *dictation READ dictation CONSTANT)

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

    // The dictation of the run: its workflow, status, delayed steps and the delivery of its text.
    DictationController *dictation() const { return m_dictation.get(); }

    // What is known of the OpenAI key in the keyring; read when the state is made.
    StoredAPIKey *apiKey() const { return m_apiKey; }

    // Dictation can run at all: an OpenAI key is stored, or else an on-device model is installed.
    // A key the keyring has not told about yet counts as stored: nothing asks the user to set up
    // what may be there, and a dictation that finds no key says so then. The models folder is
    // looked at afresh each time.
    bool isDictationAvailable() const;

    // The one-line subtitle of a popover row.
    QString workflowSubtitle(WorkflowType type) const;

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

    // Writes all five sections of settings.json. A failed write is kept, reported and written again
    // (StoreFile); while a damaged file could not be set aside, nothing is written over it.
    void saveSettings();

    // $XDG_DATA_HOME/Quorvane/settings.json
    static QString settingsPath();

    // The settings that loading settings.json had to take at their defaults, by the names the
    // settings pages give them; empty when the file was missing or read whole. Loading keeps the
    // damaged file beside it as `settingsSetAsideName()` and writes what it read in its place, so
    // the same damage is named at one start only; the name is empty while it could not be kept.
    const QStringList &resetSettings() const { return m_resetSettings; }
    QString settingsSetAsideName() const;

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
    // Any of the three download fields changed.
    void localModelDownloadChanged();

private:
    void loadSettings();
    // Keeps the damaged settings.json under a free ".bad" name beside it; false when it could not.
    bool setDamagedSettingsAside();
    void autoSelectFastLocalModelIfNeeded();
    void prewarmLocalTranscriptionIfNeeded();
    void applyLocalModelDownloadProgress(quint64 download, double fraction);
    QCoro::Task<void> runLocalModelInstall(QString modelName, quint64 download);

    PopoverPage m_page = PopoverPage::main;
    std::optional<int> m_settingsInitialTab;
    bool m_isPopoverShown = false;
    MenuBarStatus m_menuBarStatus;
    AppSettings m_appSettings;
    TranscriptionSettings m_transcriptionSettings;
    TextImprovementSettings m_textImprovementSettings;
    DampfAblassenSettings m_dampfAblassenSettings;
    EmojiTextSettings m_emojiTextSettings;
    StoredAPIKey *m_apiKey = nullptr;
    LaunchAtLoginService *m_launchAtLogin = nullptr;
    HotkeyService *m_hotkeyService = nullptr;
    HistoryStore *m_history = nullptr;
    UsageTracker *m_usage = nullptr;
    UpdateService *m_updater = nullptr;

    std::optional<double> m_localModelDownloadProgress;
    std::optional<QString> m_localModelDownloadStatusText;
    std::optional<QString> m_localModelDownloadErrorText;
    // Counts the downloads; a progress report carries the number of its download and is dropped
    // once that download has ended.
    quint64 m_localModelDownload = 0;

    QString m_settingsPath;
    StoreFile m_settingsFile;
    // settings.json exists but could not be read or decoded: it is kept aside before anything is
    // written over it, so what the user had is never lost to defaults.
    bool m_setAsideBeforeWrite = false;
    // Its bytes, when they could be read (kept as a copy; an unreadable file is renamed).
    std::optional<QByteArray> m_damagedBytes;
    QStringList m_resetSettings;
    QString m_settingsAside;
    // Last: it goes first, while the settings it reads still exist.
    std::unique_ptr<DictationController> m_dictation;
};
