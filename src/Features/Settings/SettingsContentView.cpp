#include "Features/Settings/SettingsContentView.h"

#include "App/AccessSettings.h"
#include "App/AppState.h"
#include "App/QuorvaneShell.h"
#include "Features/Enhancements/View/HistorySettingsView.h"
#include "Features/Enhancements/View/UsageSettingsView.h"
#include "Features/Settings/AccessSettingsView.h"
#include "Features/Settings/AccountSettingsView.h"
#include "Features/Settings/CustomizeSettingsView.h"
#include "Features/Settings/UpdateSettingsView.h"
#include "Services/LaunchAtLoginService.h"
#include "Views/SegmentedControl.h"
#include "Views/ViewStyle.h"

#include <QScrollArea>
#include <QShowEvent>
#include <QVBoxLayout>

#include <QCoro/QCoroSignal>

SettingsContentView::SettingsContentView(AppState *appState, QuorvaneShell *shell, QWidget *parent)
    : QWidget(parent)
    , m_appState(appState)
    , m_shell(shell)
{
    QStringList labels = {QStringLiteral("Anpassen"), QStringLiteral("Zugang"), QStringLiteral("Update"),
                          QStringLiteral("Verlauf"), QStringLiteral("Nutzung")};
    if (shell)
        labels.append(QStringLiteral("Konto"));
    m_tabs = new SegmentedControl(labels);
    m_tabs->setObjectName(QStringLiteral("settingsTabs"));
    QFont small = m_tabs->font();
    small.setPixelSize(11);
    for (int i = 0; i < m_tabs->count(); ++i)
        m_tabs->segment(i)->setFont(small);
    connect(m_tabs, &SegmentedControl::activated, this, &SettingsContentView::setSelectedTab);

    m_area = ViewStyle::scrollArea(new QWidget);
    m_area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto *bar = new QVBoxLayout;
    bar->setContentsMargins(8, 10, 8, 10);
    bar->addWidget(m_tabs);
    layout->addLayout(bar);
    layout->addWidget(m_area, 1);

    setSelectedTab(customizeTab);

    // A request made while the view is on screen is taken over at once; one made while it is
    // hidden waits for the next showing, which decides the page as a whole.
    if (appState) {
        connect(appState, &AppState::settingsInitialTabChanged, this, [this] {
            if (isVisible())
                takePageRequest();
        });
    }
}

void SettingsContentView::setSelectedTab(int tab)
{
    m_selectedTab = tab;
    ++m_pagesShown;
    m_tabs->setCurrentIndex(tab);
    // A page keeps nothing once left (an unsent new term is lost), so each selection builds it anew.
    QWidget *page = makePage(tab);
    page->setAutoFillBackground(false);
    m_area->setWidget(page);
}

QWidget *SettingsContentView::page() const
{
    return m_area->widget();
}

int SettingsContentView::defaultTab(bool accessibilityTrusted, bool hasOpenAIKey, bool hasLocalModel,
                                    InstallLocation::Kind location)
{
    if (!accessibilityTrusted)
        return accessTab;
    if (!hasOpenAIKey && !hasLocalModel)
        return accessTab;
    // The per-user prefix is where the access page moves a loose build to; a tree under /usr is the
    // package manager's. Both are installations the access page has nothing to do about.
    return InstallLocation::isInstalled(location) ? customizeTab : accessTab;
}

void SettingsContentView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (event->spontaneous() || !m_appState)
        return;
    m_appState->dictation()->refreshAccessibilityPermission();
    // The autostart entry may have changed outside the program since the service last read it;
    // both pages that show it read the one shared service.
    m_appState->launchAtLogin()->refresh();
    if (!takePageRequest())
        selectDefaultTab();
}

QCoro::Task<> SettingsContentView::selectDefaultTab()
{
    QPointer self(this);
    const int shown = m_pagesShown;
    QPointer<StoredAPIKey> key = m_appState ? m_appState->apiKey() : nullptr;
    // The page that fits waits for the keyring's answer (asked again when it failed before).
    if (key && key->known() == StoredAPIKey::Known::unknown) {
        key->load();
        co_await qCoro(key.get(), &StoredAPIKey::answered);
    }
    if (self && m_pagesShown == shown && isVisible())
        setSelectedTab(defaultTabSelection(key && key->isStored()));
}

int SettingsContentView::defaultTabSelection(bool hasKey) const
{
    const bool trusted = m_appState && m_appState->dictation()->accessibilityPermissionGranted();
    // The models folder is looked at only where there is no key.
    const bool hasModel = !hasKey && trusted && AppState::hasInstalledLocalModel();
    return defaultTab(trusted, hasKey, hasModel, InstallLocation::current().kind);
}

bool SettingsContentView::takePageRequest()
{
    const std::optional<int> request = m_appState ? m_appState->settingsInitialTab() : std::nullopt;
    if (!request)
        return false;
    setSelectedTab(*request);
    m_appState->setSettingsInitialTab(std::nullopt);
    return true;
}

QWidget *SettingsContentView::makePage(int tab)
{
    QWidget *page = nullptr;
    QString name;
    switch (tab) {
    case customizeTab:
        page = new CustomizeSettingsView(m_appState, m_shell);
        name = QStringLiteral("customizePage");
        break;
    case accessTab:
        page = new AccessSettingsView(m_appState);
        name = QStringLiteral("accessPage");
        break;
    case historyTab:
        if (m_appState) {
            QPointer<AppState> state = m_appState;
            page = new HistorySettingsView(
                m_appState->history(),
                [state](const QString &text) {
                    if (state)
                        state->dictation()->writeSensitiveTextToPasteboard(text);
                },
                [state](const QString &text) {
                    if (state)
                        state->dictation()->pasteAtCursor(text, state->dictation()->lastPopoverPasteTarget());
                });
            name = QStringLiteral("historyPage");
        }
        break;
    case usageTab:
        if (m_appState) {
            page = new UsageSettingsView(m_appState->usage());
            name = QStringLiteral("usagePage");
        }
        break;
    case accountTab:
        if (m_shell) {
            page = new AccountSettingsView(m_shell->accountSync(), m_shell->cloudSync(), m_shell->vesk());
            name = QStringLiteral("accountPage");
        }
        break;
    default:
        break;
    }
    if (!page) {
        page = new UpdateSettingsView(m_appState);
        name = QStringLiteral("updatePage");
    }
    page->setObjectName(name);
    return page;
}
