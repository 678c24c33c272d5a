#include "Features/MenuBar/MenuBarView.h"
#include "App/AppState.h"
#include "Features/MenuBar/HubRow.h"
#include "Features/MenuBar/PopoverBanner.h"
#include "Platform/WindowAppearance.h"
#include "Speech/LocalTranscriptionModels.h"
#include "Views/StatusDot.h"
#include "Views/SubtleButton.h"

#include "fixtures/FixedDesktop.h"
#include "fixtures/SessionBus.h"
#include "fixtures/Spin.h"
#include "fixtures/StartPeer.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLayout>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

// A model folder the model list accepts: the model file starting with ggml's magic word.
void installModel(const QString &id)
{
    const QString folder = LocalTranscriptionModels::engineDirectory() + QLatin1Char('/') + id;
    ASSERT_TRUE(QDir().mkpath(folder));
    QFile file(folder + QLatin1Char('/') + LocalTranscriptionModels::modelFileName);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray("lmgg", 4) + QByteArray(64, '\0'));
}

InstallLocation::Location at(InstallLocation::Kind kind)
{
    return {kind, QStringLiteral("/irgendwo/bin/quorvane"), QStringLiteral("/irgendwo")};
}

QWidget *named(QWidget *root, const char *name)
{
    return root->findChild<QWidget *>(QLatin1String(name));
}

// Visible below `root` (the page on screen).
bool showing(QWidget *root, const char *name)
{
    QWidget *widget = named(root, name);
    return widget && widget->isVisible();
}

void click(QWidget *root, const char *name)
{
    QWidget *button = named(root, name);
    ASSERT_TRUE(button) << name;
    ASSERT_TRUE(button->isVisible()) << name;
    QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
    QApplication::processEvents();
}

QString pageName(const MenuBarView &view)
{
    return view.currentPage() ? view.currentPage()->objectName() : QString();
}

class MenuBarViewTest : public testing::Test {
protected:
    void SetUp() override
    {
        m_state.dictation()->setDesktop(&m_desktop);
        m_view = std::make_unique<MenuBarView>(&m_state, nullptr, nullptr, [this] {
            ++m_settingsContents;
            auto *content = new QLabel(QStringLiteral("Inhalt"));
            content->setObjectName(QStringLiteral("settingsContent"));
            return content;
        });
        m_view->quit = [this] { ++m_quits; };
        m_view->locateInstallation = [this] { return at(m_location); };
    }

    void show()
    {
        m_view->resize(360, 480);
        m_view->show();
        m_view->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_view.get()));
    }

    // Closes and opens the popover again: the pages read the setup anew.
    void reopen()
    {
        m_view->hide();
        m_view->show();
        QApplication::processEvents();
    }

    FixedDesktop m_desktop;
    AppState m_state;
    InstallLocation::Kind m_location = InstallLocation::Kind::userPrefix;
    std::unique_ptr<MenuBarView> m_view;
    int m_settingsContents = 0;
    int m_quits = 0;
};

// The view shows the page the state names and its buttons move between the pages; the footer is
// under every page and ends the program without asking.
TEST_F(MenuBarViewTest, PagesFollowTheStateAndTheNavigation)
{
    // A closed popover holds no page; the page the state names is built when it opens.
    m_state.setPage(PopoverPage::settings);
    EXPECT_FALSE(m_view->currentPage());
    EXPECT_EQ(m_settingsContents, 0);
    m_state.setPage(PopoverPage::main);
    show();
    EXPECT_EQ(pageName(*m_view), QStringLiteral("mainPage"));
    for (const auto &[page, name] : {std::pair{PopoverPage::onboarding, "onboardingPage"},
                                     std::pair{PopoverPage::settings, "settingsPage"},
                                     std::pair{PopoverPage::workflow, "workflowPage"},
                                     std::pair{PopoverPage::main, "mainPage"}}) {
        m_state.setPage(page);
        EXPECT_EQ(pageName(*m_view), QLatin1String(name));
        EXPECT_TRUE(m_view->currentPage()->isVisible());
        // The old page fades out over the new one, which takes the clicks at once.
        const QWidget *fade = named(m_view.get(), "crossFade");
        ASSERT_TRUE(fade);
        EXPECT_EQ(fade->geometry(), m_view->currentPage()->geometry());
        EXPECT_NE(m_view->childAt(fade->geometry().center()), fade);
        // Only the page on screen is in the view.
        EXPECT_EQ(m_view->findChildren<QWidget *>(QLatin1String(name)).size(), 1);
        click(m_view.get(), "quitButton");
    }
    EXPECT_EQ(m_quits, 4);
    const int contents = m_settingsContents;
    ASSERT_TRUE(QTest::qWaitFor([&] { return !named(m_view.get(), "crossFade"); }, 2000));
    // A page built anew at an opening shows at once, also one chosen while the popover was closed.
    reopen();
    EXPECT_FALSE(named(m_view.get(), "crossFade"));
    m_view->hide();
    m_state.setPage(PopoverPage::settings);
    EXPECT_FALSE(m_view->currentPage());
    EXPECT_EQ(m_settingsContents, contents);
    m_view->show();
    EXPECT_EQ(pageName(*m_view), QStringLiteral("settingsPage"));
    EXPECT_EQ(m_settingsContents, contents + 1);
    EXPECT_FALSE(named(m_view.get(), "crossFade"));
    m_state.setPage(PopoverPage::main);

    // The history button asks for the history tab; the gear leaves the tab alone.
    click(m_view.get(), "historyButton");
    EXPECT_EQ(m_state.page(), PopoverPage::settings);
    EXPECT_EQ(m_state.settingsInitialTab(), 3);
    EXPECT_TRUE(showing(m_view.get(), "settingsContent"));
    click(m_view.get(), "backButton");
    EXPECT_EQ(m_state.page(), PopoverPage::main);
    m_state.setSettingsInitialTab(1);
    click(m_view.get(), "settingsButton");
    EXPECT_EQ(m_state.page(), PopoverPage::settings);
    EXPECT_EQ(m_state.settingsInitialTab(), 1);
    // Each visit to the settings page starts from a new settings content.
    EXPECT_EQ(m_settingsContents, contents + 3);

    // Onboarding: "Später" goes to the main page, "Jetzt einrichten" to the settings on no tab.
    m_state.setSettingsInitialTab(std::nullopt);
    m_state.setPage(PopoverPage::onboarding);
    click(m_view.get(), "laterButton");
    EXPECT_EQ(m_state.page(), PopoverPage::main);
    m_state.setPage(PopoverPage::onboarding);
    click(m_view.get(), "setUpButton");
    EXPECT_EQ(m_state.page(), PopoverPage::settings);
    EXPECT_EQ(m_state.settingsInitialTab(), std::nullopt);
}

// Without key or model the header asks for the setup; a key, or an installed model alone, makes it
// ready. The key's state is followed (the keyring answers after the start, and a key is saved or
// removed through that state); the models folder is looked at the next time the popover opens.
TEST_F(MenuBarViewTest, HeaderShowsWhetherDictationIsSetUp)
{
    SessionBus bus;
    QV_START_PEER_OR_SKIP(bus);
    const auto expectHeader = [this](bool configured) {
        QWidget *page = m_view->currentPage();
        ASSERT_TRUE(page);
        auto *dot = page->findChild<StatusDot *>(QStringLiteral("setupDot"));
        auto *status = page->findChild<QLabel *>(QStringLiteral("setupStatus"));
        ASSERT_TRUE(dot && status);
        EXPECT_EQ(dot->colour(), configured ? QColor(52, 199, 89) : QColor(255, 149, 0));
        EXPECT_EQ(status->text(), configured ? QStringLiteral("Bereit") : QStringLiteral("Einrichtung nötig"));
        EXPECT_EQ(named(page, "headerRow")->layout()->contentsMargins().bottom(), configured ? 14 : 10);
        EXPECT_EQ(showing(page, "unconfiguredHeader"), !configured);
    };

    show();
    ASSERT_TRUE(Spin::until([&] { return m_state.apiKey()->isAbsent(); }));
    expectHeader(false);
    click(m_view.get(), "openSettingsButton");
    EXPECT_EQ(m_state.page(), PopoverPage::settings);
    EXPECT_EQ(m_state.settingsInitialTab(), std::nullopt);
    m_state.setPage(PopoverPage::main);

    Spin::await(m_state.apiKey()->save(QStringLiteral("sk-test")));
    expectHeader(true);

    Spin::await(m_state.apiKey()->remove());
    expectHeader(false);
    installModel(LocalTranscriptionModels::smallModelId);
    reopen();
    expectHeader(true);
}

// Installed trees (the system's or the user's own) need no hint; a loose copy or one that cannot
// be placed shows it on the main page and as the card above the onboarding steps.
TEST_F(MenuBarViewTest, InstallHintByLocation)
{
    show();
    using Kind = InstallLocation::Kind;
    for (const auto &[kind, hint] : {std::pair{Kind::system, false}, std::pair{Kind::userPrefix, false},
                                     std::pair{Kind::elsewhere, true}, std::pair{Kind::unknown, true}}) {
        m_location = kind;
        m_state.setPage(PopoverPage::onboarding);
        EXPECT_EQ(showing(m_view.get(), "onboardingInstallCard"), hint) << int(kind);
        m_state.setPage(PopoverPage::main);
        EXPECT_EQ(showing(m_view.get(), "installHintBanner"), hint) << int(kind);
    }
    // "Prüfen" leads to the settings.
    auto *banner = m_view->findChild<PopoverBanner *>(QStringLiteral("installHintBanner"));
    ASSERT_TRUE(banner);
    QTest::mouseClick(banner->button(), Qt::LeftButton);
    EXPECT_EQ(m_state.page(), PopoverPage::settings);
}

// Where pasting into other programs does not work, the gear carries an orange dot and the settings
// page offers "Rechte"; once a check finds it works, both give way (the title stays centred on the
// placeholder).
TEST_F(MenuBarViewTest, PermissionDotAndRightsButtonFollowTheCheck)
{
    show();
    EXPECT_TRUE(showing(m_view.get(), "permissionDot"));
    m_state.setPage(PopoverPage::settings);
    EXPECT_TRUE(showing(m_view.get(), "permissionButton"));
    EXPECT_FALSE(showing(m_view.get(), "permissionPlaceholder"));
    auto *rights = m_view->findChild<SubtleButton *>(QStringLiteral("permissionButton"));
    EXPECT_EQ(rights->text(), QStringLiteral("Rechte"));

    click(m_view.get(), "permissionButton"); // refused: the button stays
    EXPECT_TRUE(showing(m_view.get(), "permissionButton"));
    m_desktop.trusted = true;
    click(m_view.get(), "permissionButton");
    EXPECT_FALSE(showing(m_view.get(), "permissionButton"));
    ASSERT_TRUE(showing(m_view.get(), "permissionPlaceholder"));
    EXPECT_EQ(named(m_view.get(), "permissionPlaceholder")->size(), QSize(58, 18));
    click(m_view.get(), "backButton");
    EXPECT_FALSE(showing(m_view.get(), "permissionDot"));
}

} // namespace

namespace {

// Saves what the widget draws, in the light or the dark look, for a person to look at.
void screenshot(QWidget *widget, const QString &name, bool dark)
{
    widget->setPalette(WindowAppearance::palette(dark));
    widget->setAutoFillBackground(true);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !named(widget, "crossFade"); }, 2000));
    QApplication::processEvents();
    const QString scale = qEnvironmentVariable("QT_SCALE_FACTOR", QStringLiteral("1"));
    widget->grab().save(QDir(QStringLiteral(QV_SCREENSHOT_DIR))
                            .filePath(QStringLiteral("%1-%2-x%3.png").arg(name, dark ? "dark" : "light", scale)));
}

// The pages and the banners as they look, with the hub's places still empty.
TEST_F(MenuBarViewTest, Screenshots)
{
    m_location = InstallLocation::Kind::elsewhere;
    show();
    for (const bool dark : {false, true}) {
        m_state.setPage(PopoverPage::main);
        screenshot(m_view.get(), QStringLiteral("popover-main-unconfigured"), dark);
        m_state.setPage(PopoverPage::onboarding);
        screenshot(m_view.get(), QStringLiteral("popover-onboarding"), dark);
        m_state.setPage(PopoverPage::settings);
        screenshot(m_view.get(), QStringLiteral("popover-settings"), dark);
        // The keyboard's place on the main page: Tab on to the first row.
        m_state.setPage(PopoverPage::main);
        m_view->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(m_view.get()));
        // The first plain button the keyboard reaches shows its ring.
        for (int step = 0; step < 6 && !qobject_cast<SubtleButton *>(QApplication::focusWidget()); ++step)
            QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : m_view.get(), Qt::Key_Tab);
        ASSERT_TRUE(qobject_cast<SubtleButton *>(QApplication::focusWidget()));
        screenshot(m_view.get(), QStringLiteral("popover-header-focus"), dark);
        for (int step = 0; step < 12 && !qobject_cast<HubRow *>(QApplication::focusWidget()); ++step)
            QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : m_view.get(), Qt::Key_Tab);
        ASSERT_TRUE(qobject_cast<HubRow *>(QApplication::focusWidget()));
        screenshot(m_view.get(), QStringLiteral("popover-main-focus"), dark);
    }

    QWidget column;
    auto *layout = new QVBoxLayout(&column);
    layout->setContentsMargins(16, 12, 16, 0);
    layout->setSpacing(12);
    auto *update = new UpdateBanner(nullptr);
    UpdateInfo info;
    info.version = QStringLiteral("2.4.1");
    info.notes = QStringLiteral("Schnellere Verbindungen, ein neues Design für die Einstellungen und viele kleine "
                                "Verbesserungen an Diktat, Dateien und Terminal.");
    update->display(info, false);
    layout->addWidget(update);
    layout->addWidget(PopoverBanner::accessibilityHint(&m_state));
    layout->addWidget(PopoverBanner::installHint({}));
    layout->addWidget(appFooter([] {}));
    column.resize(360, layout->totalHeightForWidth(360));
    column.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&column));
    for (const bool dark : {false, true})
        screenshot(&column, QStringLiteral("popover-banners"), dark);
}

} // namespace
