#pragma once

#include "App/AppState.h"
#include "App/InstallLocation.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class QVBoxLayout;
class SessionManager;
class SubtleButton;
class UpdateService;

// The popover's root: the page that AppState::page names (main, onboarding, settings, workflow),
// with the footer under every page. Each page is built afresh whenever it comes up on screen (a
// closed popover holds none), so what it shows of the setup (key, models, install location) is
// read anew and the settings page starts from a new settings content each time. The page itself lives in AppState; the view only writes
// it through the navigation actions.
class MenuBarView : public QWidget {
    Q_OBJECT

public:
    // `makeSettingsContent` builds what the settings page frames; `updater` feeds the update banner.
    MenuBarView(AppState *appState, SessionManager *sessions, UpdateService *updater,
                std::function<QWidget *()> makeSettingsContent, QWidget *parent = nullptr);

    // Ends the program ("Beenden"); quits the application unless the owner puts its own.
    std::function<void()> quit;
    // Where the running program is installed; the real location unless a test puts its own.
    std::function<InstallLocation::Location()> locateInstallation = &InstallLocation::current;

    // A copy outside the installed trees: login start and updates belong to an installed one.
    static bool wantsInstallHint(InstallLocation::Kind kind);

    // The navigation the pages share; each writes the page only when it changes.
    void openSettings();
    void openHistory();
    void backToMain();

    // The page on screen now (its object name is "mainPage", "onboardingPage", "settingsPage" or
    // "workflowPage").
    QWidget *currentPage() const { return m_page; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    static constexpr int pageFadeMilliseconds = 200;

    // A change of the page cross-fades; a page built anew at an opening shows at once.
    void showPage(PopoverPage page, bool animated);
    QWidget *mainPage();
    QWidget *mainHeader();
    QWidget *unconfiguredHeader();
    QWidget *sessionHub();
    QWidget *voiceSection();
    QWidget *onboardingPage();
    QWidget *onboardingStep(const QString &number, const QString &title, const QString &detail);
    QWidget *onboardingInstallCard();
    QWidget *settingsPage();
    QWidget *settingsQuickAction();
    QWidget *workflowPage();
    // A page body that scrolls where the popover's height runs out.
    QWidget *scrolling(QWidget *content);
    // The symbol button of the main header (history, settings).
    SubtleButton *headerButton(const QString &symbol, const QString &name);

    QPointer<AppState> m_appState;
    QPointer<SessionManager> m_sessions;
    QPointer<UpdateService> m_updater;
    std::function<QWidget *()> m_makeSettingsContent;
    // Whether the voice section shows its controls: as the user left it, while the program runs.
    bool m_voiceExpanded = false;
    QVBoxLayout *m_pageLayout;
    QWidget *m_page = nullptr;
    PopoverPage m_shownPage = PopoverPage::main;
};
