#pragma once

#include "App/InstallLocation.h"

#include <QPointer>
#include <QWidget>

// moc parses headers as C++17 and cannot read the coroutine headers.
#ifndef Q_MOC_RUN
#include <QCoro/QCoroTask>
#endif

class AppState;
class QScrollArea;
class QuorvaneShell;
class SegmentedControl;

// The settings view of the popover's settings page: a bar of segments, one per page, above a
// scrolling area with the chosen page. It holds no settings; each page reads and writes its own.
// The popover makes it anew each time it shows its settings page, and each time it comes on screen
// it picks its page: the one another part of the program asked for (AppState's settingsInitialTab,
// taken over and cleared), else the default from how far the program is set up.
class SettingsContentView : public QWidget {
    Q_OBJECT

public:
    // The pages in the order of the segments. The account page needs the workspace; without one
    // it has no segment, and its index shows the update page like every index without a page.
    enum Tab { customizeTab = 0, accessTab = 1, updateTab = 2, historyTab = 3, usageTab = 4, accountTab = 5 };

    // `shell` may be null: then there is no account page and no appearance section.
    SettingsContentView(AppState *appState, QuorvaneShell *shell, QWidget *parent = nullptr);

    int selectedTab() const { return m_selectedTab; }
    // Shows the page of the index (made anew); the bar marks no segment for an index without one.
    void setSelectedTab(int tab);

    SegmentedControl *tabBar() const { return m_tabs; }
    // The page shown; its object name says which ("customizePage", "accessPage", "updatePage",
    // "historyPage", "usagePage", "accountPage").
    QWidget *page() const;

    // The page to open on when none was asked for: the access page until the right to type into
    // other programs is there, a way to transcribe exists (an OpenAI key, else an on-device model)
    // and the program runs from an installation; then the customize page.
    static int defaultTab(bool accessibilityTrusted, bool hasOpenAIKey, bool hasLocalModel,
                          InstallLocation::Kind location);

protected:
    void showEvent(QShowEvent *event) override;

private:
    // Opens on the default page once the keyring has said whether a key is there, unless another
    // page was shown meanwhile.
    QCoro::Task<> selectDefaultTab();
    int defaultTabSelection(bool hasOpenAIKey) const;
    // Takes over a pending page request; false when there is none.
    bool takePageRequest();
    QWidget *makePage(int tab);

    QPointer<AppState> m_appState;
    QPointer<QuorvaneShell> m_shell;
    SegmentedControl *m_tabs;
    QScrollArea *m_area;
    int m_selectedTab = customizeTab;
    // Counts the pages shown, so that a late default does not replace a page chosen since.
    int m_pagesShown = 0;
};
