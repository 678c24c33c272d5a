#include "Features/Settings/SettingsContentView.h"
#include "App/AppState.h"
#include "App/QuorvaneShell.h"
#include "Features/Settings/AccessSettingsView.h"
#include "Features/Settings/GeneralQuickTogglesSection.h"
#include "Services/LaunchAtLoginService.h"
#include "Views/SegmentedControl.h"
#include "Views/ToggleSwitch.h"
#include "Views/WheelGuard.h"

#include "fixtures/Spin.h"

#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QWindow>

#include <gtest/gtest.h>

namespace {

using Kind = InstallLocation::Kind;

struct DefaultCase {
    const char *name;
    bool trusted;
    bool key;
    bool model;
    Kind location;
    int tab;
};

class DefaultTabTest : public testing::TestWithParam<DefaultCase> {};

TEST_P(DefaultTabTest, OpensOnAccessUntilEverythingIsSetUp)
{
    const DefaultCase &c = GetParam();
    EXPECT_EQ(SettingsContentView::defaultTab(c.trusted, c.key, c.model, c.location), c.tab);
}

INSTANTIATE_TEST_SUITE_P(
    Rule, DefaultTabTest,
    testing::Values(DefaultCase{"AllSetWithKey", true, true, false, Kind::userPrefix, 0},
                    DefaultCase{"AllSetWithModel", true, false, true, Kind::userPrefix, 0},
                    DefaultCase{"PackageInstall", true, true, false, Kind::system, 0},
                    DefaultCase{"NotTrusted", false, true, true, Kind::userPrefix, 1},
                    DefaultCase{"NoWayToTranscribe", true, false, false, Kind::userPrefix, 1},
                    DefaultCase{"LooseBuild", true, true, true, Kind::elsewhere, 1},
                    DefaultCase{"ExecutableGone", true, true, false, Kind::unknown, 1}),
    [](const testing::TestParamInfo<DefaultCase> &info) { return std::string(info.param.name); });

void show(QWidget &view)
{
    view.resize(360, 480);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
}

TEST(SettingsContentViewTest, APageRequestIsTakenOnceAndWithoutWorkspaceIndexFiveIsTheUpdatePage)
{
    AppState state;
    state.setSettingsInitialTab(5);
    SettingsContentView view(&state, nullptr);
    EXPECT_EQ(view.tabBar()->count(), 5) << "no \"Konto\" without a workspace";
    show(view);
    EXPECT_EQ(view.selectedTab(), 5);
    EXPECT_EQ(view.page()->objectName(), QStringLiteral("updatePage"));
    EXPECT_EQ(view.tabBar()->currentIndex(), -1);
    EXPECT_FALSE(state.settingsInitialTab());

    // While shown, a request switches at once and is cleared.
    state.setSettingsInitialTab(3);
    EXPECT_EQ(view.page()->objectName(), QStringLiteral("historyPage"));
    EXPECT_EQ(view.tabBar()->currentIndex(), 3);
    EXPECT_FALSE(state.settingsInitialTab());
    state.setSettingsInitialTab(9);
    EXPECT_EQ(view.page()->objectName(), QStringLiteral("updatePage"));

    // A click on a segment shows its page.
    QTest::mouseClick(view.tabBar()->segment(4), Qt::LeftButton);
    EXPECT_EQ(view.page()->objectName(), QStringLiteral("usagePage"));

    // Hidden, a request waits for the next showing, which takes it instead of the default.
    view.hide();
    state.setSettingsInitialTab(0);
    EXPECT_EQ(state.settingsInitialTab(), 0);
    view.show();
    EXPECT_EQ(view.page()->objectName(), QStringLiteral("customizePage"));
    EXPECT_FALSE(state.settingsInitialTab());

    // Without a request it opens on the default once the keyring has answered, which it is asked
    // off the main thread: a test binary is a loose build, so "Zugang".
    view.hide();
    view.show();
    EXPECT_TRUE(Spin::until([&] { return view.page()->objectName() == QStringLiteral("accessPage"); }));

    // A page chosen while the keyring is asked stays.
    view.hide();
    view.show();
    QTest::mouseClick(view.tabBar()->segment(4), Qt::LeftButton);
    Spin::wait(300); // for the keyring's answer
    EXPECT_EQ(view.page()->objectName(), QStringLiteral("usagePage"));
}

TEST(SettingsContentViewTest, WithAWorkspaceTheAccountPageHasItsSegment)
{
    AppState state;
    QuorvaneShell shell;
    state.setSettingsInitialTab(5);
    SettingsContentView view(&state, &shell);
    ASSERT_EQ(view.tabBar()->count(), 6);
    EXPECT_EQ(view.tabBar()->segment(5)->text(), QStringLiteral("Konto"));
    show(view);
    EXPECT_EQ(view.page()->objectName(), QStringLiteral("accountPage"));
    EXPECT_EQ(view.tabBar()->currentIndex(), 5);
}

// Both autostart switches, "Quorvane automatisch starten" on "Zugang" and "Bei Anmeldung starten"
// on "Anpassen", show the one entry in the test's autostart folder, whichever page changed it,
// and a change made outside the program shows at the next opening of the settings.
TEST(SettingsContentViewTest, BothAutostartSwitchesShowTheSameEntry)
{
    QFile::remove(LaunchAtLoginService::autostartFilePath());
    AppState state;
    state.setSettingsInitialTab(SettingsContentView::accessTab);
    SettingsContentView view(&state, nullptr);
    show(view);
    view.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    const auto flip = [](QCheckBox *toggle) {
        ASSERT_TRUE(toggle->isVisible());
        toggle->setFocus(Qt::TabFocusReason);
        QApplication::processEvents();
        ASSERT_EQ(QApplication::focusWidget(), toggle);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    };
    const auto quickToggles = [&] {
        QTest::mouseClick(view.tabBar()->segment(SettingsContentView::customizeTab), Qt::LeftButton);
        return view.page()->findChild<GeneralQuickTogglesSection *>();
    };
    const auto accessPage = [&] {
        QTest::mouseClick(view.tabBar()->segment(SettingsContentView::accessTab), Qt::LeftButton);
        return qobject_cast<AccessSettingsView *>(view.page());
    };

    AccessSettingsView *access = qobject_cast<AccessSettingsView *>(view.page());
    ASSERT_TRUE(access);
    ASSERT_FALSE(access->launchAtLoginSwitch()->isChecked());
    flip(access->launchAtLoginSwitch());
    ASSERT_TRUE(QFile::exists(LaunchAtLoginService::autostartFilePath()));
    EXPECT_TRUE(state.launchAtLogin()->isEnabled());

    GeneralQuickTogglesSection *toggles = quickToggles();
    ASSERT_TRUE(toggles);
    EXPECT_TRUE(toggles->launchAtLoginSwitch()->isChecked());
    EXPECT_EQ(toggles->launchAtLoginSubtitle()->text(), QStringLiteral("Quorvane startet beim Anmelden automatisch."));
    flip(toggles->launchAtLoginSwitch());
    EXPECT_FALSE(QFile::exists(LaunchAtLoginService::autostartFilePath()));
    access = accessPage();
    ASSERT_TRUE(access);
    EXPECT_FALSE(access->launchAtLoginSwitch()->isChecked());

    // Another copy of the program writes the entry while the settings are closed.
    view.hide();
    LaunchAtLoginService elsewhere;
    elsewhere.setEnabled(true);
    ASSERT_TRUE(QFile::exists(LaunchAtLoginService::autostartFilePath()));
    state.setSettingsInitialTab(SettingsContentView::customizeTab);
    view.show();
    toggles = view.page()->findChild<GeneralQuickTogglesSection *>();
    ASSERT_TRUE(toggles);
    EXPECT_TRUE(toggles->launchAtLoginSwitch()->isChecked());
    elsewhere.setEnabled(false);
}

// A settings window narrower than the popover (a small screen at scale 2): every switch of the
// pages that have them shows its whole text, wrapped onto more lines where the row is too narrow,
// never cut with "…", and a click on the text's last line still flips it. The phone link's switch
// on "Konto" is the longest.
TEST(SettingsContentViewTest, EverySwitchShowsItsWholeTextInANarrowWindow)
{
    QFile::remove(AppState::settingsPath());
    AppState state;
    QuorvaneShell shell;
    SettingsContentView view(&state, &shell);
    view.resize(360, 480);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    auto *area = view.findChild<QScrollArea *>();
    ASSERT_TRUE(area);
    // The switch's knob with its gap takes this much of the row's right end.
    constexpr int knobArea = 48;
    bool wrapped = false;
    for (const int tab :
         {SettingsContentView::customizeTab, SettingsContentView::accessTab, SettingsContentView::accountTab}) {
        QTest::mouseClick(view.tabBar()->segment(tab), Qt::LeftButton);
        QApplication::processEvents();
        const QList<ToggleSwitch *> switches = view.page()->findChildren<ToggleSwitch *>();
        ASSERT_FALSE(switches.isEmpty()) << tab;
        for (ToggleSwitch *toggle : switches) {
            if (toggle->text().isEmpty() || !toggle->isVisibleTo(view.page()))
                continue;
            const std::string name = toggle->text().toStdString();
            const QRect inView(toggle->mapTo(area->viewport(), QPoint()), toggle->size());
            EXPECT_LE(inView.right(), area->viewport()->width()) << name;
            const QFontMetrics metrics = toggle->fontMetrics();
            const QRect text =
                metrics.boundingRect(QRect(0, 0, toggle->width() - knobArea, 1000), Qt::TextWordWrap, toggle->text());
            EXPECT_LE(text.height(), toggle->height()) << name;
            if (text.height() <= metrics.height()) {
                EXPECT_EQ(toggle->height(), toggle->sizeHint().height()) << name << ": one line, no taller";
                continue;
            }
            wrapped = true;
            // Nothing beside it is drawn over its lines.
            for (QWidget *other : toggle->parentWidget()->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
                if (other != toggle && other->isVisibleTo(view.page())) {
                    EXPECT_FALSE(other->geometry().intersects(toggle->geometry()))
                        << name << " / " << other->metaObject()->className();
                }
            }
            if (tab != SettingsContentView::accountTab)
                continue;
            area->ensureWidgetVisible(toggle);
            const bool before = toggle->isChecked();
            QTest::mouseClick(toggle, Qt::LeftButton, Qt::NoModifier, QPoint(4, toggle->height() - 4));
            EXPECT_NE(toggle->isChecked(), before) << name;
            QTest::mouseClick(toggle, Qt::LeftButton, Qt::NoModifier, QPoint(4, toggle->height() - 4));
            EXPECT_EQ(toggle->isChecked(), before) << name;
        }
    }
    EXPECT_TRUE(wrapped) << "at this width the phone link's text takes two lines";
}

} // namespace

namespace {

// A wheel turn sent to the window over the middle of `target`: the window hands it to the widget
// under the pointer, as it does with the mouse's.
void turnWheel(QWidget *target, int notches)
{
    QWidget *window = target->window();
    const QPoint local = target->mapTo(window, target->rect().center());
    QWheelEvent wheel(QPointF(local), QPointF(window->mapToGlobal(local)), QPoint(), QPoint(0, -120 * notches),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(window->windowHandle(), &wheel);
    QApplication::processEvents();
}

} // namespace

// On the scrolling "Anpassen" page the wheel over a combo box, spin box or slider without focus
// scrolls the page and changes nothing; once the control has the focus, the wheel is its own.
TEST(SettingsContentViewTest, WheelScrollsThePageOverControlsWithoutFocus)
{
    QFile::remove(AppState::settingsPath());
    WheelGuard::guardEveryControl();
    AppState state;
    QuorvaneShell shell;
    shell.setSelectedThemeID(QStringLiteral("black"));
    state.setSettingsInitialTab(SettingsContentView::customizeTab);
    SettingsContentView view(&state, &shell);
    view.resize(360, 480);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    QApplication::setActiveWindow(&view);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    auto *area = view.findChild<QScrollArea *>();
    ASSERT_TRUE(area);
    QScrollBar *bar = area->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0) << "the page scrolls";

    auto *picker = view.page()->findChild<QComboBox *>(QStringLiteral("themePicker"));
    ASSERT_TRUE(picker);
    area->ensureWidgetVisible(picker);
    QApplication::processEvents();
    ASSERT_NE(QApplication::focusWidget(), picker);
    const int before = bar->value();
    const QString theme = shell.selectedThemeID();
    turnWheel(picker, 2);
    EXPECT_EQ(shell.selectedThemeID(), theme);
    EXPECT_EQ(picker->currentData().toString(), theme);
    EXPECT_GT(bar->value(), before) << "the page scrolled instead";
    EXPECT_NE(QApplication::focusWidget(), picker) << "the wheel hands out no focus";

    // Every other such control of the page, too.
    for (QWidget *control : view.page()->findChildren<QWidget *>()) {
        const bool spin = qobject_cast<QAbstractSpinBox *>(control) != nullptr;
        const bool slider = qobject_cast<QAbstractSlider *>(control) && !qobject_cast<QScrollBar *>(control);
        auto *combo = qobject_cast<QComboBox *>(control);
        if ((!spin && !slider && !combo) || !control->isVisible())
            continue;
        area->ensureWidgetVisible(control);
        QApplication::processEvents();
        const QVariant value = combo ? QVariant(combo->currentIndex())
                               : spin ? QVariant(static_cast<QAbstractSpinBox *>(control)->text())
                                      : QVariant(static_cast<QAbstractSlider *>(control)->value());
        turnWheel(control, bar->value() == bar->maximum() ? -1 : 1);
        const QVariant after = combo ? QVariant(combo->currentIndex())
                               : spin ? QVariant(static_cast<QAbstractSpinBox *>(control)->text())
                                      : QVariant(static_cast<QAbstractSlider *>(control)->value());
        EXPECT_EQ(after, value) << control->objectName().toStdString();
    }

    // Focused (as by a click or Tab), the picker takes the wheel.
    picker->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    ASSERT_EQ(QApplication::focusWidget(), picker);
    const int index = picker->currentIndex();
    // A turn towards the user steps down the list.
    turnWheel(QApplication::focusWidget(), index + 1 < picker->count() ? 1 : -1);
    EXPECT_NE(picker->currentIndex(), index);
}
