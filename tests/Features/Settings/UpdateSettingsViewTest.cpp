#include "App/AppState.h"
#include "App/UpdateService.h"
#include "Features/Settings/UpdateSettingsView.h"

#include "fixtures/Contrast.h"
#include "fixtures/HttpsServer.h"
#include "fixtures/Spin.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

#include <gtest/gtest.h>

namespace {

class UpdateSettingsViewTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        ASSERT_TRUE(m_server.start(m_dir.path()));
    }
    void TearDown() override { QSettings().clear(); }

    // A program installed in the per-user prefix of a home of the test's, or one in a build folder.
    std::unique_ptr<UpdateService> service(qint64 build, const QString &version = QStringLiteral("1.0"),
                                           bool installed = true)
    {
        UpdateService::Environment environment;
        environment.currentBuild = build;
        environment.currentVersion = version;
        environment.executable = m_dir.filePath(installed ? QStringLiteral("home/.local/opt/quorvane/bin/quorvane")
                                                          : QStringLiteral("build/quorvane"));
        QDir().mkpath(QFileInfo(environment.executable).absolutePath());
        QFile program(environment.executable);
        EXPECT_TRUE(program.open(QIODevice::WriteOnly));
        environment.home = m_dir.filePath(QStringLiteral("home"));
        environment.startInstaller = [](const QStringList &) { return false; };
        environment.quit = [] {};
        return std::make_unique<UpdateService>(environment);
    }
    void feeds(const QStringList &urls) { QSettings().setValue(QLatin1String(UpdateService::feedURLsKey), urls); }
    void show(QWidget &page)
    {
        page.resize(360, 480);
        page.show();
        page.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&page));
    }
    void press(QPushButton *button)
    {
        ASSERT_TRUE(button->isVisible() && button->isEnabled()) << button->text().toStdString();
        button->setFocus(Qt::TabFocusReason);
        QApplication::processEvents();
        ASSERT_EQ(QApplication::focusWidget(), button);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    }

    QTemporaryDir m_dir;
    HttpsServer m_server;
    AppState m_state;
};

TEST_F(UpdateSettingsViewTest, WithoutVersionAndBuildTheLineShowsAQuestionMarkAndZero)
{
    auto updater = service(0, QString());
    m_state.setUpdater(updater.get());
    UpdateSettingsView page(&m_state);
    show(page);
    EXPECT_EQ(page.versionLabel()->text(), QStringLiteral("Version ? (Build 0)"));
    EXPECT_EQ(page.statusLabel()->text(), QStringLiteral("QUORVANE ist auf dem aktuellen Stand."));
    EXPECT_FALSE(page.updateCard()->isVisible());
    EXPECT_FALSE(page.errorLabel()->isVisible());
}

// A check from the page: the button gives way to the progress while it runs; a newer build shows
// its card with the notes as plain text; installing hides the button behind the progress, and a
// failed install brings it back without showing the failure here.
TEST_F(UpdateSettingsViewTest, CheckShowsProgressThenTheCardAndTheInstallFollowsTheService)
{
    m_server.put(QStringLiteral("/feed.json"),
                 QStringLiteral(R"({"version":"2.0","build":7,"dmgURL":"%1","notes":"Neu: <b>fett</b> und ein langer Satz, der in der schmalen Seite umbrechen muss."})")
                     .arg(m_server.url(QStringLiteral("/fehlt.tar")))
                     .toUtf8());
    feeds({m_server.url(QStringLiteral("/feed.json"))});
    auto updater = service(5);
    m_state.setUpdater(updater.get());
    UpdateSettingsView page(&m_state);
    show(page);
    EXPECT_EQ(page.versionLabel()->text(), QStringLiteral("Version 1.0 (Build 5)"));

    press(page.checkButton());
    EXPECT_TRUE(page.checkingLabel()->isVisible());
    EXPECT_EQ(page.checkingLabel()->text(), QStringLiteral("Suche nach Updates …"));
    EXPECT_FALSE(page.checkButton()->isEnabled());
    EXPECT_FALSE(page.statusLabel()->isVisible());

    ASSERT_TRUE(Spin::until([&] { return page.updateCard()->isVisible(); }, 10000));
    EXPECT_EQ(page.updateTitle()->text(), QStringLiteral("Version 2.0 (Build 7) ist verfügbar"));
    EXPECT_EQ(page.notesLabel()->textFormat(), Qt::PlainText);
    EXPECT_TRUE(page.notesLabel()->text().startsWith(QStringLiteral("Neu: <b>fett</b>")));
    EXPECT_GT(page.notesLabel()->height(), page.notesLabel()->fontMetrics().lineSpacing()); // wrapped, not cut
    EXPECT_FALSE(page.checkButton()->isVisible());

    press(page.installButton());
    EXPECT_FALSE(page.installButton()->isVisible());
    EXPECT_TRUE(page.installingLabel()->isVisible());
    EXPECT_EQ(page.installingLabel()->text(), QStringLiteral("Lade Update …"));
    ASSERT_TRUE(Spin::until([&] { return !updater->isInstalling(); }, 10000));
    EXPECT_TRUE(page.installButton()->isVisible());
    EXPECT_TRUE(page.updateCard()->isVisible());
    EXPECT_FALSE(page.errorLabel()->isVisible());
    EXPECT_FALSE(page.installRefusalLabel()->isVisible());

    // A program outside the per-user prefix is not replaced: the card says why.
    auto loose = service(5, QStringLiteral("1.0"), false);
    m_state.setUpdater(loose.get());
    UpdateSettingsView second(&m_state);
    show(second);
    press(second.checkButton());
    ASSERT_TRUE(Spin::until([&] { return second.updateCard()->isVisible(); }, 10000));
    EXPECT_FALSE(second.installRefusalLabel()->isVisible());
    press(second.installButton());
    EXPECT_FALSE(loose->isInstalling());
    EXPECT_TRUE(second.installRefusalLabel()->isVisible());
    EXPECT_TRUE(second.installRefusalLabel()->text().startsWith(
        QStringLiteral("Update 2.0 verfügbar. Updates gibt es für die Installation in ")));
}

// No feed answers: the status line says so beside the check mark, the error shows under the
// button in at most two lines; an update without notes shows no notes line.
TEST_F(UpdateSettingsViewTest, UnreachableFeedShowsTheStatusAndTheErrorAndEmptyNotesShowNothing)
{
    feeds({QStringLiteral("https://127.0.0.1:1/feed.json")});
    auto updater = service(5);
    m_state.setUpdater(updater.get());
    UpdateSettingsView page(&m_state);
    show(page);
    press(page.checkButton());
    ASSERT_TRUE(Spin::until([&] { return !updater->isChecking(); }, 10000));
    EXPECT_EQ(page.statusLabel()->text(), QStringLiteral("Keine Update-Info erreichbar."));
    EXPECT_TRUE(page.statusLabel()->isVisible());
    ASSERT_TRUE(updater->lastError());
    EXPECT_TRUE(page.errorLabel()->isVisible());
    EXPECT_EQ(page.errorLabel()->text(), *updater->lastError());
    EXPECT_LE(page.errorLabel()->height(), 2 * page.errorLabel()->fontMetrics().lineSpacing());
    EXPECT_TRUE(page.checkButton()->isEnabled());
    // The failure shows its warning mark, not the tick of a check that worked.
    EXPECT_TRUE(page.failedMark()->isVisible());
    EXPECT_FALSE(page.doneMark()->isVisible());
    // The orange error reads on light and dark windows alike (contrast of at least 4.5:1).
    for (const QColor window : {QColor(0xff, 0xff, 0xff), QColor(0xef, 0xef, 0xef), QColor(0x1e, 0x1e, 0x1e)}) {
        QPalette palette = page.palette();
        palette.setColor(QPalette::Window, window);
        page.setPalette(palette);
        const QColor text = page.errorLabel()->palette().color(QPalette::WindowText);
        EXPECT_GE(contrastRatio(text, window), 4.5) << window.name().toStdString() << " " << text.name().toStdString();
    }

    // The silent check at start that reached no feed: the line says so too, beside the warning
    // mark, rather than calling the program current.
    auto background = service(5);
    m_state.setUpdater(background.get());
    UpdateSettingsView later(&m_state);
    show(later);
    Spin::await(background->check(true));
    EXPECT_FALSE(background->statusText());
    EXPECT_EQ(later.statusLabel()->text(), QStringLiteral("Keine Update-Info erreichbar."));
    EXPECT_TRUE(later.failedMark()->isVisible());
    later.grab().save(QDir(QStringLiteral(QV_SCREENSHOT_DIR))
                          .filePath(QStringLiteral("update-page-unreachable-x%1.png")
                                        .arg(qEnvironmentVariable("QT_SCALE_FACTOR", QStringLiteral("1")))));
    m_state.setUpdater(updater.get());
    later.close();
    show(page);

    m_server.put(QStringLiteral("/plain.json"), R"({"version":"3.0","build":9,"dmgURL":"https://127.0.0.1:1/x.tar","notes":""})");
    feeds({m_server.url(QStringLiteral("/plain.json"))});
    press(page.checkButton());
    ASSERT_TRUE(Spin::until([&] { return page.updateCard()->isVisible(); }, 10000));
    EXPECT_FALSE(page.notesLabel()->isVisible());
    EXPECT_FALSE(page.errorLabel()->isVisible());
}

} // namespace
