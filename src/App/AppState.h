#pragma once

#include "App/MenuBarStatus.h"
#include "Features/Workflows/AppSettings.h"
#include "Features/Workflows/DampfAblassenSettings.h"
#include "Features/Workflows/EmojiTextSettings.h"
#include "Features/Workflows/TextImprovementSettings.h"
#include "Features/Workflows/TranscriptionSettings.h"
#include "Features/Workflows/WorkflowType.h"
#include "Services/KeychainService.h"
#include "Services/LaunchAtLoginService.h"

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

// The popover's pages, in this order.
enum class PopoverPage { main, onboarding, settings, workflow };

// The central state of the menu-bar side, one for the whole run: the popover's page, the status
// item's state and the dictation settings, which it keeps in settings.json. Main thread only.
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

    // The prompt profile the text-improvement workflow uses.
    PromptProfile activeProfile() const { return m_appSettings.activeProfile(); }

    // Chooses the page before the popover opens: the onboarding once, on the first opening that
    // finds no OpenAI key (no on-device model can be installed yet); otherwise a leftover workflow or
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

private:
    void loadSettings();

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

    QString m_settingsPath;
    // settings.json exists but could not be read or decoded: it is moved aside before the first
    // write, so what the user had is never lost to defaults.
    bool m_setAsideBeforeWrite = false;
};
