#include "App/AppState.h"
#include "App/CloudSyncService.h"
#include "App/QuorvaneShell.h"
#include "App/UpdateService.h"
#include "Features/Settings/AccessSettingsView.h"
#include "Features/Settings/AccountSettingsView.h"
#include "Features/Settings/CustomizeSettingsView.h"
#include "Features/Settings/SettingsContentView.h"
#include "Features/Settings/StyleProfilesEditor.h"
#include "Features/Settings/UpdateSettingsView.h"
#include "Platform/WindowAppearance.h"
#include "Services/AccountSync/AccountSyncService.h"
#include "Services/KeyringAccess.h"
#include "Views/ElidedLabel.h"

#include "fixtures/HttpsServer.h"
#include "fixtures/PortalBus.h"
#include "fixtures/SessionBus.h"
#include "fixtures/Spin.h"
#include "fixtures/StartPeer.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSettings>
#include <QSlider>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Saves what the window draws, in the light or the dark look, for a person to look at; a run in
// the desktop's font (QV_DESKTOP_FONT) names its shots after that font's size.
void screenshot(QWidget *widget, const QString &name, bool dark)
{
    const QString scale = qEnvironmentVariable("QT_SCALE_FACTOR", QStringLiteral("1"));
    const QString font = qEnvironmentVariableIsEmpty("QV_DESKTOP_FONT")
                             ? QString()
                             : QStringLiteral("-%1pt").arg(QApplication::font().pointSizeF());
    widget->grab().save(
        QDir(QStringLiteral(QV_SCREENSHOT_DIR))
            .filePath(QStringLiteral("%1-%2-x%3%4.png").arg(name, dark ? "dark" : "light", scale, font)));
}

bool isControl(const QWidget *widget)
{
    return qobject_cast<const QAbstractButton *>(widget) || qobject_cast<const QComboBox *>(widget) ||
           qobject_cast<const QLineEdit *>(widget) || qobject_cast<const QAbstractSpinBox *>(widget) ||
           qobject_cast<const QSlider *>(widget);
}

void showAt(QWidget &window, int height, bool dark)
{
    window.setPalette(WindowAppearance::palette(dark));
    window.setAutoFillBackground(true);
    window.resize(360, height);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QApplication::processEvents();
}

// The popover is 360 wide: every settings page fits that width, so no German text is cut off
// there; the shots show the whole of each page.
TEST(SettingsScreenshotTest, EveryPageFitsThePopoverWidth)
{
    QFile::remove(AppState::settingsPath());
    AppState state;
    QuorvaneShell shell;
    TextImprovementSettings rewrite = state.textImprovementSettings();
    rewrite.customTerms = {QStringLiteral("Müller"), QStringLiteral("Kubernetes-Cluster"), QStringLiteral("Quorvane"),
                           QStringLiteral("Dr. Anna-Lena Schäfer-Großmann"), QStringLiteral("ÄÖÜ")};
    state.setTextImprovementSettings(rewrite);

    for (const bool dark : {false, true}) {
        {
            CustomizeSettingsView page(&state, &shell);
            page.findChild<StyleProfilesEditor *>()->toggleEditor(state.appSettings().promptProfiles.first().id);
            QApplication::processEvents();
            EXPECT_LE(page.minimumSizeHint().width(), 360);
            showAt(page, page.layout()->totalHeightForWidth(360), dark);
            screenshot(&page, QStringLiteral("settings-customize"), dark);
        }
        // The access, update and account pages whole, at the popover's width: no German line may be
        // cut.
        for (const auto &[tab, name] : {std::pair{SettingsContentView::accessTab, "settings-access"},
                                        std::pair{SettingsContentView::updateTab, "settings-update"},
                                        std::pair{SettingsContentView::accountTab, "settings-account"}}) {
            state.setSettingsInitialTab(tab);
            SettingsContentView view(&state, &shell);
            showAt(view, 480, dark);
            QWidget *page = view.findChild<QWidget *>(QString::fromLatin1(name).mid(9) + QStringLiteral("Page"));
            ASSERT_TRUE(page) << name;
            EXPECT_LE(page->minimumSizeHint().width(), 360) << name;
            page->setPalette(WindowAppearance::palette(dark));
            page->setAutoFillBackground(true);
            page->resize(360, page->layout()->totalHeightForWidth(360));
            screenshot(page, QString::fromLatin1(name), dark);
        }
        for (const auto &[tab, name] : {std::pair{SettingsContentView::customizeTab, "settings-container"},
                                        std::pair{SettingsContentView::historyTab, "settings-history"},
                                        std::pair{SettingsContentView::usageTab, "settings-usage"}}) {
            state.setSettingsInitialTab(tab);
            SettingsContentView view(&state, &shell);
            showAt(view, 480, dark);
            EXPECT_LE(view.minimumSizeHint().width(), 360) << name;
            screenshot(&view, QString::fromLatin1(name), dark);
        }
    }
}

// In the desktop's font (GNOME's 11 pt; in the runs on X, the one Qt's GTK platform theme reads from
// GTK's settings) every settings page keeps each control wholly inside the popover's width, and a
// label that does not fit wraps, or ends in "…" and holds the whole text, as plain text, in its tool
// tip.
TEST(SettingsScreenshotTest, ControlsStayWholeInTheDesktopsFont)
{
    const QFont before = QApplication::font();
    if (qEnvironmentVariableIsEmpty("QV_DESKTOP_FONT"))
        QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 11));
    ASSERT_EQ(QApplication::font().pointSizeF(), 11.0) << QApplication::font().toString().toStdString();
    QFile::remove(AppState::settingsPath());
    AppState state;
    QuorvaneShell shell;
    for (const int tab :
         {SettingsContentView::customizeTab, SettingsContentView::accessTab, SettingsContentView::updateTab,
          SettingsContentView::historyTab, SettingsContentView::usageTab, SettingsContentView::accountTab}) {
        state.setSettingsInitialTab(tab);
        SettingsContentView view(&state, &shell);
        showAt(view, 480, false);
        QWidget *page = view.page();
        ASSERT_TRUE(page);
        const auto *area = view.findChild<QScrollArea *>();
        ASSERT_TRUE(area);
        const int room = area->viewport()->width();
        const std::string name = page->objectName().toStdString();
        for (const QWidget *widget : page->findChildren<QWidget *>()) {
            if (!widget->isVisibleTo(page) || qobject_cast<const QComboBox *>(widget->parentWidget()))
                continue;
            const QRect rect(widget->mapTo(page, QPoint(0, 0)), widget->size());
            const auto *label = qobject_cast<const QLabel *>(widget);
            const QString what =
                label ? label->text() : widget->accessibleName() + QLatin1Char(' ') + widget->metaObject()->className();
            if (isControl(widget) || (label && !label->text().isEmpty())) {
                EXPECT_TRUE(rect.left() >= 0 && rect.right() < room)
                    << name << ": " << what.toStdString() << " at " << rect.left() << ".." << rect.right() << " of "
                    << room;
            }
            if (label && !label->wordWrap() && !label->text().isEmpty() && label->sizeHint().width() > label->width()) {
                const auto *elided = qobject_cast<const ElidedLabel *>(label);
                EXPECT_TRUE(elided && elided->isElided() && label->text().endsWith(QStringLiteral("…")) &&
                            !elided->toolTip().isEmpty())
                    << name << ": cut without \"…\": " << what.toStdString();
            }
        }
        screenshot(&view, QStringLiteral("settings-desktop-font-") + page->objectName(), false);
    }
    QApplication::setFont(before);
}

// A cloud-folder file dated ahead of this computer's clock is not applied, and the account page
// says so, in plain text, below the folder, at the popover's width.
TEST(SettingsScreenshotTest, AccountPageSaysWhyTheCloudFileWasNotApplied)
{
    QTemporaryDir cloud;
    ASSERT_TRUE(cloud.isValid());
    QSettings().setValue(QString::fromLatin1(CloudSyncService::folderKey), cloud.path());
    ASSERT_TRUE(QDir().mkpath(cloud.filePath(QStringLiteral("Quorvane"))));
    QFile file(cloud.filePath(QStringLiteral("Quorvane/quorvane-sync.json")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(R"({"hosts":[],"snippets":[],"updatedAt":"2099-06-01T10:00:00Z","device":"<b>Büro-PC</b>"})");
    file.close();
    QuorvaneShell shell;
    ASSERT_FALSE(shell.cloudSync()->notice().isEmpty());
    for (const bool dark : {false, true}) {
        AccountSettingsView page(shell.accountSync(), shell.cloudSync(), shell.vesk());
        showAt(page, 900, dark);
        EXPECT_TRUE(page.cloudNoticeLabel()->isVisible());
        EXPECT_EQ(page.cloudNoticeLabel()->textFormat(), Qt::PlainText);
        EXPECT_EQ(page.cloudNoticeLabel()->text(), shell.cloudSync()->notice());
        EXPECT_TRUE(page.cloudNoticeLabel()->text().contains(QStringLiteral("„<b>Büro-PC</b>“")));
        EXPECT_LE(page.minimumSizeHint().width(), 360);
        page.resize(360, page.layout()->totalHeightForWidth(360));
        screenshot(&page, QStringLiteral("settings-account-cloud-notice"), dark);
    }
    QSettings().remove(QString::fromLatin1(CloudSyncService::folderKey));
}

// The access page with the removal options open and an error line, and the update page with an
// available update whose notes wrap: the longest states of both pages at the popover's width.
TEST(SettingsScreenshotTest, AccessAndUpdatePagesInTheirLongestStates)
{
    QTemporaryDir dir;
    HttpsServer server;
    ASSERT_TRUE(server.start(dir.path()));
    server.put(QStringLiteral("/feed.json"),
               R"({"version":"2.1","build":42,"dmgURL":"https://127.0.0.1:1/q.tar","notes":"Neu: Diktat mit lokalem Modell, schnellere Verbindungen und viele kleine Verbesserungen in den Einstellungen."})");
    QSettings().setValue(QLatin1String(UpdateService::feedURLsKey), QStringList{server.url(QStringLiteral("/feed.json"))});
    UpdateService::Environment environment = UpdateService::runningEnvironment();
    environment.currentBuild = 1;
    UpdateService updater(environment);
    Spin::await(updater.check(false));
    ASSERT_TRUE(updater.available());
    AppState state;
    state.setUpdater(&updater);
    QApplication::clipboard()->setText(QStringLiteral("kein Schlüssel"));

    for (const bool dark : {false, true}) {
        {
            AccessSettingsView page(&state);
            showAt(page, 480, dark);
            page.prepareCleanupButton()->click();
            page.pasteButton()->click();
            EXPECT_LE(page.minimumSizeHint().width(), 360);
            showAt(page, page.layout()->totalHeightForWidth(360), dark);
            screenshot(&page, QStringLiteral("settings-access-open"), dark);
        }
        {
            // Under Wayland the line says how typing reaches other programs there.
            const QByteArray session = qgetenv("XDG_SESSION_TYPE");
            qputenv("XDG_SESSION_TYPE", "wayland");
            AccessSettingsView page(&state);
            qputenv("XDG_SESSION_TYPE", session);
            if (session.isEmpty())
                qunsetenv("XDG_SESSION_TYPE");
            showAt(page, 480, dark);
            showAt(page, page.layout()->totalHeightForWidth(360), dark);
            screenshot(&page, QStringLiteral("settings-access-wayland"), dark);
        }
        {
            UpdateSettingsView page(&state);
            showAt(page, 480, dark);
            EXPECT_TRUE(page.updateCard()->isVisible());
            EXPECT_LE(page.minimumSizeHint().width(), 360);
            screenshot(&page, QStringLiteral("settings-update-card"), dark);
        }
    }
    QSettings().clear();
}

// The customize page of a Wayland session without the global shortcuts portal: the note under the
// hotkeys, the page's longest state of that section, at the popover's width.
TEST(SettingsScreenshotTest, CustomizePageWithoutTheDesktopsShortcuts)
{
    if (const QString reason = SessionBus::unavailableReason(); !reason.isEmpty())
        GTEST_SKIP() << reason.toStdString();
    PortalBus portal(QStringLiteral("settings-screenshot-portal"));
    QString error;
    ASSERT_TRUE(portal.start(&error)) << error.toStdString();
    AppState state;
    // No portal answers on this bus at all.
    state.hotkeyService()->startWithPortal(portal.connection());
    ASSERT_TRUE(Spin::until([&] { return !state.hotkeyService()->errorText().isEmpty(); }));
    for (const bool dark : {false, true}) {
        CustomizeSettingsView page(&state, nullptr);
        EXPECT_TRUE(page.hotkeyNote()->isVisibleTo(&page));
        EXPECT_LE(page.minimumSizeHint().width(), 360);
        showAt(page, page.layout()->totalHeightForWidth(360), dark);
        screenshot(&page, QStringLiteral("settings-customize-wayland"), dark);
    }
}

// A check whose feed cannot be reached: the warning mark and the orange error in both looks.
TEST(SettingsScreenshotTest, UpdatePageAfterAFailedCheck)
{
    QSettings().setValue(QLatin1String(UpdateService::feedURLsKey),
                         QStringList{QStringLiteral("https://127.0.0.1:1/feed.json")});
    UpdateService::Environment environment = UpdateService::runningEnvironment();
    environment.currentBuild = 1;
    UpdateService updater(environment);
    Spin::await(updater.check(false));
    ASSERT_TRUE(updater.lastError());
    AppState state;
    state.setUpdater(&updater);
    for (const bool dark : {false, true}) {
        UpdateSettingsView page(&state);
        showAt(page, 480, dark);
        EXPECT_TRUE(page.failedMark()->isVisible());
        EXPECT_TRUE(page.errorLabel()->isVisible());
        screenshot(&page, QStringLiteral("settings-update-failed"), dark);
    }
    QSettings().clear();
}

// The account page of a signed-in account while the keyring does not answer: first while the
// session is being checked, then signed in with the sync saying what the keyring lacks. A process of
// its own: the keyring's worker stays with the silent call, and no earlier keyring use is cached.
TEST(AccountScreenshotTest, PageWhileTheKeyringIsSilent)
{
    SessionBus bus(SessionBus::Keyring::silent);
    QV_START_PEER_OR_SKIP(bus);
    KeyringAccess::setTimeLimitMs(1500);
    QSettings().setValue(QString::fromLatin1(AccountSyncService::emailKey), QStringLiteral("anna@example.org"));
    AccountSyncService account;
    account.start();
    std::vector<std::unique_ptr<AccountSettingsView>> pages;
    for (const bool dark : {false, true}) {
        pages.push_back(std::make_unique<AccountSettingsView>(&account, nullptr));
        AccountSettingsView &page = *pages.back();
        showAt(page, 480, dark);
        ASSERT_EQ(account.state().kind, AccountSyncService::State::Kind::busy);
        EXPECT_FALSE(page.unpairButton()->isVisible()) << "the keyring has not told of a secret";
        screenshot(&page, QStringLiteral("settings-account-checking"), dark);
    }
    ASSERT_TRUE(Spin::until([&] { return account.lastError().has_value(); }, 10000));
    for (const bool dark : {false, true}) {
        AccountSettingsView &page = *pages.at(dark ? 1 : 0);
        EXPECT_TRUE(page.errorLabel()->isVisible());
        EXPECT_FALSE(page.unpairButton()->isVisible()) << "no secret the keyring told of";
        EXPECT_LE(page.minimumSizeHint().width(), 360);
        page.resize(360, page.layout()->totalHeightForWidth(360));
        QApplication::processEvents();
        screenshot(&page, QStringLiteral("settings-account-keyring-silent"), dark);
    }
    QSettings().clear();
}

} // namespace
