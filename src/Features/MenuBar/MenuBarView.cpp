/*
 * Shows one page at a time above a fixed footer and assembles the main page. The navigation
 * methods only write the page to AppState; its change signal comes back into the page switch,
 * which discards the old widget and builds the new one. While the view is hidden the switch only
 * records which page is due, and the show event builds it. Main page parts read their state while
 * being built, and some also follow later changes through connections tied to the page's own
 * widgets.
 */
#include "Features/MenuBar/MenuBarView.h"
#include "Features/MenuBar/SessionHubView.h"
#include "Features/MenuBar/VoiceSectionView.h"
#include "Features/MenuBar/WorkflowPageView.h"

#include "App/SessionManager.h"
#include "App/UpdateService.h"
#include "Features/MenuBar/PopoverBanner.h"
#include "Features/MenuBar/PopoverChrome.h"
#include "Views/BrandMark.h"
#include "Views/CrossFade.h"
#include "Views/StatusDot.h"
#include "Views/SubtleButton.h"
#include "Views/ViewStyle.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

// A widget whose layout keeps its content inside the given padding.
QWidget *padded(QWidget *content, const QMargins &padding)
{
    // The frame has no parent yet; it belongs to the caller until a layout adopts it. The content
    // becomes a child of the frame.
    auto *frame = new QWidget;
    auto *layout = new QVBoxLayout(frame);
    layout->setContentsMargins(padding);
    layout->setSpacing(0);
    layout->addWidget(content);
    return frame;
}

} // namespace

MenuBarView::MenuBarView(AppState *appState, SessionManager *sessions, UpdateService *updater,
                         std::function<QWidget *()> makeSettingsContent, QWidget *parent)
    : QWidget(parent)
    , m_appState(appState)
    , m_sessions(sessions)
    , m_updater(updater)
    , m_makeSettingsContent(std::move(makeSettingsContent))
    , m_pageLayout(new QVBoxLayout)
{
    setObjectName(QStringLiteral("menuBarView"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_pageLayout->setContentsMargins(0, 0, 0, 0);
    m_pageLayout->setSpacing(0);
    // The stretch gives the page all spare height, so the footer keeps its own height at the
    // bottom.
    layout->addLayout(m_pageLayout, 1);
    // The callback is looked up at the click, so the owner may set it after construction.
    layout->addWidget(appFooter([this] {
        if (quit)
            quit();
        else
            QCoreApplication::quit();
    }));

    if (appState) {
        connect(appState, &AppState::pageChanged, this, [this] { showPage(m_appState->page(), true); });
        // The keyring answers after the start, and a key saved or removed changes the header.
        connect(appState->apiKey(), &StoredAPIKey::changed, this, [this] {
            // Of the pages, only the main one is rebuilt here; a user in the settings keeps the
            // page being worked in.
            if (m_shownPage == PopoverPage::main)
                showPage(m_shownPage, false);
        });
        m_shownPage = appState->page();
    }
    // A view that is not yet visible gets no page from this call; it only records the page for the
    // first show event.
    showPage(m_shownPage, false);
}

bool MenuBarView::wantsInstallHint(InstallLocation::Kind kind)
{
    return !InstallLocation::isInstalled(kind);
}

void MenuBarView::openSettings()
{
    if (m_appState)
        m_appState->setPage(PopoverPage::settings);
}

void MenuBarView::openHistory()
{
    if (!m_appState)
        return;
    // The tab comes first, because setting the page can build the settings page at once through
    // the change signal.
    m_appState->setSettingsInitialTab(3);
    m_appState->setPage(PopoverPage::settings);
}

void MenuBarView::backToMain()
{
    if (m_appState)
        m_appState->setPage(PopoverPage::main);
}

void MenuBarView::showEvent(QShowEvent *event)
{
    // Qt marks a widget visible before it delivers this event, so the visibility check in showPage
    // passes here. A settings or workflow page that already exists is kept as it is.
    QWidget::showEvent(event);
    // The models folder is not watched: a model installed while the popover was closed shows the
    // next time it opens.
    if (!m_page || m_shownPage == PopoverPage::main || m_shownPage == PopoverPage::onboarding)
        showPage(m_shownPage, false);
}

void MenuBarView::showPage(PopoverPage page, bool animated)
{
    // The fade begins before the old page is hidden and removed below. The first page has no
    // predecessor and gets none.
    if (m_page && animated)
        CrossFade::begin(m_page, pageFadeMilliseconds);
    if (m_page) {
        // A button of the old page may be the one that changed the page: it goes after its click,
        // and is out of the view at once.
        m_page->hide();
        m_pageLayout->removeWidget(m_page);
        m_page->setParent(nullptr);
        m_page->deleteLater();
    }
    // The pointer does not clear itself when the page is deleted. Null also tells showEvent that a
    // page has to be built.
    m_page = nullptr;
    m_shownPage = page;
    // A closed popover builds its page when it opens, with what is true then.
    if (!isVisible())
        return;
    // Each builder returns a new widget without a parent; adding it to the page layout makes it a
    // child of this view.
    switch (page) {
    case PopoverPage::main:
        m_page = mainPage();
        break;
    case PopoverPage::onboarding:
        m_page = onboardingPage();
        break;
    case PopoverPage::settings:
        m_page = settingsPage();
        break;
    case PopoverPage::workflow:
        m_page = workflowPage();
        break;
    }
    m_pageLayout->addWidget(m_page, 1);
    // At once, not on the next turn of the event loop, where the layout would show it.
    m_page->show();
}

QWidget *MenuBarView::scrolling(QWidget *content)
{
    // Without a horizontal bar, content wider than the area could not be reached, so page bodies
    // have to fit its width.
    QScrollArea *area = ViewStyle::scrollArea(content);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    return area;
}

// ---- main page ----

QWidget *MenuBarView::mainPage()
{
    auto *content = new QWidget;
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(mainHeader());

    // Visibility is switched on the padded frame and not on the banner inside, so the 12 pixels
    // above it vanish too when there is no update.
    if (m_updater) {
        auto *update = padded(new UpdateBanner(m_updater), QMargins(16, 12, 16, 0));
        update->setObjectName(QStringLiteral("updateSection"));
        const auto follow = [update, updater = m_updater] { update->setVisible(updater && updater->available()); };
        // The frame is the connection's context: when the page is deleted the connection goes with
        // it, and rebuilt pages do not pile up listeners. The direct call below sets the state for
        // now, as the signal only reports changes.
        connect(m_updater, &UpdateService::availableChanged, update, follow);
        follow();
        layout->addWidget(update);
    }
    if (wantsInstallHint(locateInstallation ? locateInstallation().kind : InstallLocation::Kind::unknown))
        layout->addWidget(padded(PopoverBanner::installHint([this] { openSettings(); }), QMargins(16, 12, 16, 6)));

    layout->addWidget(padded(sessionHub(), QMargins(16, 12, 16, 6)));

    auto *card = new RoundedPanel(10, [](const QPalette &palette) { return ViewStyle::faint(palette, 0.035); });
    auto *cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(10, 10, 10, 10);
    cardLayout->setSpacing(8);
    cardLayout->addWidget(voiceSection());
    layout->addWidget(padded(card, QMargins(16, 2, 16, 6)));
    // Takes the height left over, so the sections stay together at the top of a tall page.
    layout->addStretch(1);

    QWidget *page = scrolling(content);
    page->setObjectName(QStringLiteral("mainPage"));
    return page;
}

SubtleButton *MenuBarView::headerButton(const QString &symbol, const QString &name)
{
    auto *button = new SubtleButton;
    button->setFixedSize(30, 30);
    button->setSymbol(symbol, 14);
    // Colours are handed over as functions of the palette and not as fixed values.
    button->setForeground(&ViewStyle::secondary);
    button->setPlate(8, [](const QPalette &palette) { return ViewStyle::faint(palette, 0.05); });
    // The button shows a symbol and no text, so this name is what a screen reader has to go by.
    button->setAccessibleName(name);
    return button;
}

// Readiness is read once per build and decides the dot, the status text, the row's lower margin
// and the setup block underneath. It does not update in place: a changed key makes the
// constructor's connection rebuild the whole main page.
QWidget *MenuBarView::mainHeader()
{
    // A key the keyring has not told about yet asks for no setup.
    const bool configured = m_appState ? m_appState->isDictationAvailable() : AppState::hasInstalledLocalModel();
    auto *header = new HeaderBackdrop(HeaderBackdrop::brandWash | HeaderBackdrop::bottomLine);
    header->setObjectName(QStringLiteral("mainHeader"));
    auto *column = new QVBoxLayout(header);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *rowWidget = new QWidget;
    rowWidget->setObjectName(QStringLiteral("headerRow"));
    auto *row = new QHBoxLayout(rowWidget);
    // The margin shrinks from 14 to 10 when the setup block follows directly below.
    row->setContentsMargins(16, 14, 16, configured ? 14 : 10);
    row->setSpacing(11);
    row->addWidget(new BrandMark(30));
    auto *titles = new QVBoxLayout;
    titles->setSpacing(2);
    titles->addWidget(ViewStyle::text(QStringLiteral("QUORVANE"), 15, QFont::Bold));
    auto *statusRow = new QHBoxLayout;
    statusRow->setSpacing(5);
    auto *dot = new StatusDot(6, configured ? StatusDot::green() : StatusDot::orange());
    dot->setObjectName(QStringLiteral("setupDot"));
    statusRow->addWidget(dot, 0, Qt::AlignVCenter);
    auto *status = ViewStyle::text(configured ? QStringLiteral("Bereit") : QStringLiteral("Einrichtung nötig"), 10.5,
                                   QFont::Medium, &ViewStyle::secondary);
    status->setObjectName(QStringLiteral("setupStatus"));
    statusRow->addWidget(status);
    statusRow->addStretch(1);
    titles->addLayout(statusRow);
    row->addLayout(titles);
    row->addStretch(1);

    SubtleButton *history = headerButton(QStringLiteral("clock.arrow.circlepath"), QStringLiteral("Verlauf & Nutzung"));
    history->setObjectName(QStringLiteral("historyButton"));
    history->setToolTip(QStringLiteral("Verlauf & Nutzung"));
    connect(history, &QAbstractButton::clicked, this, &MenuBarView::openHistory);
    row->addWidget(history);
    SubtleButton *settings = headerButton(QStringLiteral("gearshape.fill"), QStringLiteral("Einstellungen"));
    settings->setObjectName(QStringLiteral("settingsButton"));
    connect(settings, &QAbstractButton::clicked, this, &MenuBarView::openSettings);
    // Lies over the button's top-right corner, 3 in from the right and 3 down.
    auto *permissionDot = new StatusDot(6, StatusDot::orange(), settings);
    permissionDot->setObjectName(QStringLiteral("permissionDot"));
    // 30 - 6 - 3 is 21, so the dot covers 21 to 27 across the button's 30 pixels. The numbers
    // depend on the fixed size set in headerButton and on the dot's size of 6.
    permissionDot->move(30 - 6 - 3, 3);
    if (m_appState) {
        const auto follow = [permissionDot, state = m_appState] {
            permissionDot->setVisible(state && !state->dictation()->accessibilityPermissionGranted());
        };
        // Bound to the dot, so it ends with this header. The guarded state pointer in the lambda
        // hides the dot if AppState is gone by then.
        connect(m_appState->dictation(), &DictationController::accessibilityPermissionGrantedChanged, permissionDot, follow);
        follow();
    }
    row->addWidget(settings);
    column->addWidget(rowWidget);

    if (!configured)
        column->addWidget(unconfiguredHeader());
    return header;
}

QWidget *MenuBarView::sessionHub()
{
    return new SessionHubView(m_appState, m_sessions);
}

QWidget *MenuBarView::voiceSection()
{
    // The main page is built anew at each opening; the section stays as open as the user left it.
    auto *voice = new VoiceSectionView(m_appState);
    // Restored before the connection is made, so this call does not write back into the member.
    // The member lives in the view and outlasts each section, starting out collapsed.
    voice->setExpanded(m_voiceExpanded, false);
    connect(voice, &VoiceSectionView::expandedChanged, this, [this](bool expanded) { m_voiceExpanded = expanded; });
    return voice;
}

QWidget *MenuBarView::workflowPage()
{
    auto *page = new WorkflowPageView(m_appState);
    // The name by which currentPage tells the pages apart. Unlike the main page, this one is not
    // wrapped in a scroll area here.
    page->setObjectName(QStringLiteral("workflowPage"));
    return page;
}
