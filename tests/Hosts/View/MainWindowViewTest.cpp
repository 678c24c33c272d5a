#include "Hosts/View/MainWindowView.h"

#include "App/QuorvaneShell.h"
#include "App/SessionManager.h"
#include "Files/View/FileManagerView.h"
#include "Hosts/HostStore.h"
#include "Hosts/SnippetStore.h"
#include "Hosts/View/ConnectionFailureBar.h"
#include "Hosts/View/DetailHost.h"
#include "Hosts/View/EmptyStateView.h"
#include "Hosts/View/HostEditorView.h"
#include "Hosts/View/MainWindowBottomBar.h"
#include "Hosts/View/MainWindowTopBar.h"
#include "Hosts/View/PalettePanel.h"
#include "Hosts/View/SessionDetailView.h"
#include "Hosts/View/SessionToolbar.h"
#include "Hosts/View/SidebarView.h"
#include "Hosts/View/SidebarViewDelegate.h"
#include "Hosts/View/SidebarViewModel.h"
#include "Hosts/View/ThemedChrome.h"
#include "Platform/SymbolIcons.h"
#include "SSH/KnownHostsStore.h"
#include "Services/AppSupportPaths.h"
#include "Services/KeyringAccess.h"
#include "Services/SaveFailures.h"
#include "Terminal/LocalSession.h"
#include "Terminal/View/TerminalView.h"
#include "Views/ElidedLabel.h"
#include "Views/HealthDot.h"
#include "Views/ViewStyle.h"
#include "Views/WindowChromeStyler.h"

#include "fixtures/Questions.h"
#include "fixtures/SessionBus.h"
#include "fixtures/SmallDisk.h"
#include "fixtures/Spin.h"
#include "fixtures/SshProfile.h"
#include "fixtures/SshServer.h"
#include "fixtures/StartPeer.h"
#include "fixtures/WindowLook.h"

#include <QAbstractItemModelTester>
#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>
#include <QTreeView>

#include <gtest/gtest.h>

namespace {

QStringList entries(QMenu *menu)
{
    emit menu->aboutToShow();
    QStringList result;
    for (const QAction *action : menu->actions())
        result.append(action->isSeparator() && action->text().isEmpty() ? QStringLiteral("—") : action->text());
    return result;
}

QAction *entry(QMenu *menu, const QString &text)
{
    for (QAction *action : menu->actions()) {
        if (action->text() == text)
            return action;
    }
    return nullptr;
}

using SidebarKind = SidebarViewModel::Kind;

// The sidebar's rows of one kind, top to bottom.
QList<int> sidebarRows(const SidebarView *sidebar, SidebarKind kind)
{
    QList<int> rows;
    for (int row = 0; row < sidebar->model()->rowCount(); ++row) {
        if (sidebar->model()->kind(row) == kind)
            rows.append(row);
    }
    return rows;
}

QVariant rowData(const SidebarView *sidebar, int row, int role)
{
    return sidebar->model()->index(row).data(role);
}

// The middle of a sidebar row, in its window.
QPoint rowCentre(SidebarView *sidebar, int row)
{
    QListView *list = sidebar->list();
    const QModelIndex index = sidebar->model()->index(row);
    list->scrollTo(index);
    return list->viewport()->mapTo(list->window(), list->visualRect(index).center());
}

// A click on the row, as the mouse gives it to the shown window.
void clickRow(SidebarView *sidebar, int row)
{
    const QPoint at = rowCentre(sidebar, row);
    QTest::mouseClick(sidebar->window()->windowHandle(), Qt::LeftButton, {}, at);
}

// Presses the right mouse button on the row through its window, as the user opens a context menu,
// and returns the menu that opened.
QMenu *openRowMenu(SidebarView *sidebar, int row)
{
    const QPoint at = rowCentre(sidebar, row);
    QTest::mousePress(sidebar->window()->windowHandle(), Qt::RightButton, {}, at);
    Spin::until([] { return qobject_cast<QMenu *>(QApplication::activePopupWidget()) != nullptr; });
    return qobject_cast<QMenu *>(QApplication::activePopupWidget());
}

QString labelText(const QWidget *parent, const QString &name)
{
    const auto *label = parent->findChild<QLabel *>(name);
    return label ? label->text() : QString();
}

class MainWindowViewTest : public testing::Test {
protected:
    void SetUp() override
    {
        QSettings().clear();
        m_shell = std::make_unique<QuorvaneShell>();
        m_sessions = std::make_unique<SessionManager>(m_shell.get());
        m_sessions->mainWindowFactory = [this] { return new MainWindowView(m_shell.get(), m_sessions.get()); };
    }

    void TearDown() override
    {
        m_sessions.reset();
        m_shell.reset();
        Spin::wait(20); // deletions the teardown queued
    }

    MainWindowView *window()
    {
        m_sessions->showMainWindow();
        return qobject_cast<MainWindowView *>(m_sessions->mainWindow());
    }

    static SSHHost named(const QString &name, const QString &user = QStringLiteral("root"),
                         const QString &address = QStringLiteral("example.org"))
    {
        SSHHost host;
        host.name = name;
        host.username = user;
        host.host = address;
        return host;
    }

    std::unique_ptr<QuorvaneShell> m_shell;
    std::unique_ptr<SessionManager> m_sessions;
};

TEST_F(MainWindowViewTest, NothingSavedShowsTheFirstStepsAndFollowsTheProfileStore)
{
    MainWindowView *view = window();
    ASSERT_TRUE(view);
    SidebarView *sidebar = view->sidebar();
    EXPECT_EQ(sidebar->headings(), QStringList({"Profile", "Noch keine Profile"}));
    EXPECT_TRUE(sidebarRows(sidebar, SidebarKind::session).isEmpty());
    auto *empty = view->detail()->emptyState();
    EXPECT_TRUE(empty->stepsPanel()->isVisibleTo(view));
    EXPECT_TRUE(empty->firstProfileButton()->isVisibleTo(view));
    EXPECT_FALSE(empty->localTerminalButton()->isVisibleTo(view));
    EXPECT_EQ(labelText(view->topBar()->content(), QStringLiteral("topBarTitle")), QStringLiteral("QUORVANE"));
    EXPECT_FALSE(view->bottomBar()->statusArea()->findChild<QLabel *>());
    EXPECT_EQ(entries(view->bottomBar()->newMenu()), QStringList({"Lokales Terminal", "—", "Neues Profil…"}));

    const SSHHost nameless = named({}, {}, {});
    const SSHHost alpha = named(QStringLiteral("alpha"));
    m_shell->hostStore()->add(alpha);
    m_shell->hostStore()->add(nameless);
    EXPECT_FALSE(empty->stepsPanel()->isVisibleTo(view));
    EXPECT_TRUE(empty->localTerminalButton()->isVisibleTo(view));
    EXPECT_EQ(sidebar->headings(), QStringList({"Profile"}));
    const QList<int> rows = sidebarRows(sidebar, SidebarKind::profile);
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rowData(sidebar, rows[0], SidebarViewModel::SecondLineRole), QStringLiteral("root@example.org"));
    EXPECT_EQ(rowData(sidebar, rows[0], SidebarViewModel::ConnectedRole), false);
    EXPECT_EQ(rowData(sidebar, rows[1], SidebarViewModel::SecondLineRole), QStringLiteral("@"));
    EXPECT_EQ(entries(view->bottomBar()->newMenu()), QStringList({"Lokales Terminal", "—", "Verbinden", "alpha",
                                                                  nameless.displayName(), "—", "Neues Profil…"}));

    // "Neues Profil…" after editing a profile opens a blank one, not the last.
    view->showEditor(alpha);
    ASSERT_TRUE(view->editor());
    EXPECT_EQ(view->editor()->host().id, alpha.id);
    entry(view->bottomBar()->newMenu(), QStringLiteral("Neues Profil…"))->trigger();
    ASSERT_TRUE(Spin::until([&] { return view->editor() && view->editor()->host().id != alpha.id; }));
    EXPECT_TRUE(view->editor()->host().name.isEmpty());
    EXPECT_EQ(view->editor()->host().port, 22);

    // "Löschen" at once; the last profile gone brings the steps back.
    entry(sidebar->profileMenu(nameless, view), QStringLiteral("Löschen"))->trigger();
    EXPECT_EQ(m_shell->hostStore()->hosts(), QList<SSHHost>({alpha}));
    EXPECT_TRUE(empty->localTerminalButton()->isVisibleTo(view));
    m_shell->hostStore()->remove(alpha);
    EXPECT_TRUE(empty->stepsPanel()->isVisibleTo(view));
}

TEST_F(MainWindowViewTest, SidebarVisibilityAndFrameCarryOverToTheNextWindow)
{
    QPointer<MainWindowView> view = window();
    ASSERT_TRUE(view);
    EXPECT_TRUE(view->sidebarVisible());
    EXPECT_TRUE(view->sidebar()->isVisible());

    // The button and its shortcut flip the flag; the sidebar slides out and the flag is stored.
    view->topBar()->sidebarToggle()->click();
    EXPECT_FALSE(view->sidebarVisible());
    EXPECT_EQ(QSettings().value(QLatin1String(MainWindowView::sidebarVisibleKey)), false);
    EXPECT_TRUE(Spin::until([&] { return !view->sidebar()->isVisible(); }, 3000));

    // A frame inside the screen (800 × 800 offscreen) is taken as it was.
    view->setGeometry(20, 40, 760, 500);
    const QRect frame = view->geometry();
    view->close();
    ASSERT_TRUE(Spin::until([&] { return view.isNull(); }));

    view = window();
    EXPECT_FALSE(view->sidebarVisible());
    EXPECT_FALSE(view->sidebar()->isVisible());
    EXPECT_EQ(view->geometry(), frame);

    view->setSidebarVisible(true);
    EXPECT_TRUE(Spin::until([&] { return view->sidebar()->width() == SidebarView::columnWidth; }, 3000));
    EXPECT_EQ(QSettings().value(QLatin1String(MainWindowView::sidebarVisibleKey)), true);

    // Full screen hides the bars and the sidebar but keeps the flag.
    view->showFullScreen();
    ASSERT_TRUE(Spin::until([&] { return view->isFullscreen(); }, 3000));
    EXPECT_FALSE(view->topBar()->isVisible());
    EXPECT_FALSE(view->bottomBar()->isVisible());
    EXPECT_FALSE(view->sidebar()->isVisible());
    EXPECT_TRUE(view->sidebarVisible());
    view->showNormal();
    ASSERT_TRUE(Spin::until([&] { return !view->isFullscreen(); }, 3000));
    EXPECT_TRUE(view->topBar()->isVisible());
    EXPECT_TRUE(view->sidebar()->isVisible());
}

// The offscreen screen (800 × 800, or 400 × 400 at QT_SCALE_FACTOR=2) is smaller than the window's
// usual size: the window, a remembered frame and the profile editor sheet keep inside it, and the
// buttons that matter can be reached.
TEST_F(MainWindowViewTest, WindowsAndSheetsFitTheScreen)
{
    // Scrolled to, as a user would scroll: a part of it large enough to click shows, inside its
    // window and the screen.
    const auto reachable = [](QWidget *widget, const QRect &area) {
        for (QWidget *parent = widget->parentWidget(); parent; parent = parent->parentWidget()) {
            if (auto *scroll = qobject_cast<QScrollArea *>(parent))
                scroll->ensureWidgetVisible(widget, 0, 0);
        }
        QApplication::processEvents();
        const QRect shown = widget->visibleRegion().boundingRect();
        const QRect global(widget->mapToGlobal(shown.topLeft()), shown.size());
        const QRect window(widget->window()->mapToGlobal(QPoint()), widget->window()->size());
        if (widget->isVisible() && shown.width() >= 20 && shown.height() >= 10 && window.contains(global) &&
            area.contains(global))
            return testing::AssertionSuccess();
        return testing::AssertionFailure() << widget->objectName().toStdString() << " shows " << global.x() << ","
                                           << global.y() << " " << global.width() << "x" << global.height();
    };

    MainWindowView *view = window();
    ASSERT_TRUE(view);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view));
    const QRect area = view->screen()->availableGeometry();
    EXPECT_TRUE(area.contains(view->frameGeometry()));
    EXPECT_TRUE(reachable(view->detail()->emptyState()->firstProfileButton(), area));

    view->showEditor(std::nullopt);
    HostEditorView *editor = view->editor();
    ASSERT_TRUE(editor);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(editor));
    EXPECT_TRUE(area.contains(editor->frameGeometry()));
    EXPECT_TRUE(reachable(editor->findChild<QPushButton *>(QStringLiteral("save")), area));
    EXPECT_TRUE(reachable(editor->findChild<QLineEdit *>(QStringLiteral("startupCommand")), area));
    editor->close();

    // A frame remembered from a larger screen comes back inside this one.
    QPointer<MainWindowView> gone = view;
    view->close();
    ASSERT_TRUE(Spin::until([&] { return gone.isNull(); }));
    QWidget far;
    far.setGeometry(area.right() + 400, area.bottom() + 300, area.width() + 500, area.height() + 300);
    QSettings().setValue(QLatin1String(MainWindowView::frameKey), far.saveGeometry());
    view = window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view));
    EXPECT_TRUE(area.contains(view->frameGeometry()));
}

TEST_F(MainWindowViewTest, WindowTakesTheLookOfTheActiveTheme)
{
    // The standard controls (fields, menus, scroll bars) follow the terminal theme's darkness, at
    // the next turn of the event loop after each change and back again.
    const auto windowIsDark = [](const QWidget *view) { return view->palette().color(QPalette::Base).lightness() < 128; };
    m_shell->setSelectedThemeID(QStringLiteral("dracula"));
    MainWindowView *view = window();
    ASSERT_TRUE(view);
    EXPECT_TRUE(Spin::until([&] { return m_sessions->chromeStyler()->isDark() && windowIsDark(view); }));
    m_shell->setSelectedThemeID(QStringLiteral("light"));
    EXPECT_TRUE(Spin::until([&] { return !m_sessions->chromeStyler()->isDark() && !windowIsDark(view); }));
    m_shell->setSelectedThemeID(QStringLiteral("midnight"));
    EXPECT_TRUE(Spin::until([&] { return m_sessions->chromeStyler()->isDark() && windowIsDark(view); }));
}

TEST_F(MainWindowViewTest, LocalSessionsAreSelectedAndClosedFromTheSidebar)
{
    MainWindowView *view = window();
    LocalSession *first = m_sessions->openLocalSession();
    LocalSession *second = m_sessions->openLocalSession();
    EXPECT_EQ(m_sessions->selectedSessionID(), second->id());
    EXPECT_EQ(labelText(view->topBar()->content(), QStringLiteral("topBarTitle")), QStringLiteral("Lokales Terminal"));
    EXPECT_EQ(labelText(view->bottomBar()->statusArea(), QStringLiteral("statusText")),
              QStringLiteral("Lokales Terminal — Linux-Shell"));
    ASSERT_TRUE(view->currentTerminal());
    TerminalView *secondTerminal = view->currentTerminal();

    SidebarView *sidebar = view->sidebar();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view));
    const QList<int> rows = sidebarRows(sidebar, SidebarKind::session);
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rowData(sidebar, rows[0], SidebarViewModel::SelectedRole), false);
    EXPECT_EQ(rowData(sidebar, rows[1], SidebarViewModel::SelectedRole), true);
    EXPECT_EQ(rowData(sidebar, rows[0], SidebarViewModel::SymbolRole), QStringLiteral("apple.terminal"));
    clickRow(sidebar, rows[0]);
    EXPECT_EQ(m_sessions->selectedSessionID(), first->id());
    EXPECT_NE(view->currentTerminal(), secondTerminal);
    EXPECT_EQ(rowData(sidebar, rows[0], SidebarViewModel::SelectedRole), true);
    EXPECT_EQ(rowData(sidebar, rows[1], SidebarViewModel::SelectedRole), false);
    // The selected row again: stays selected.
    clickRow(sidebar, rows[0]);
    EXPECT_EQ(m_sessions->selectedSessionID(), first->id());

    entry(sidebar->sessionMenu(second->id(), view), QStringLiteral("Schließen"))->trigger();
    EXPECT_EQ(m_sessions->localSessions().size(), 1);
    EXPECT_EQ(sidebarRows(sidebar, SidebarKind::session).size(), 1);
}

// Strg+Bild↓ and Strg+Bild↑ typed in the shown terminal go to the next and the previous session in
// the sidebar's order, round from the last to the first, as in the desktop's terminals.
TEST_F(MainWindowViewTest, CtrlPageKeysInTheTerminalSwitchSessions)
{
    MainWindowView *view = window();
    LocalSession *first = m_sessions->openLocalSession();
    LocalSession *second = m_sessions->openLocalSession();
    LocalSession *third = m_sessions->openLocalSession();
    ASSERT_TRUE(QTest::qWaitForWindowActive(view));
    struct Step {
        Qt::Key key;
        LocalSession *shown;
    };
    for (const Step &step : {Step{Qt::Key_PageDown, first}, Step{Qt::Key_PageDown, second}, Step{Qt::Key_PageUp, first},
                             Step{Qt::Key_PageUp, third}}) {
        TerminalView *terminal = view->currentTerminal();
        ASSERT_TRUE(terminal);
        terminal->setFocus();
        ASSERT_TRUE(Spin::until([&] { return QApplication::focusWidget() == terminal; }));
        QTest::keyClick(view->windowHandle(), step.key, Qt::ControlModifier);
        EXPECT_EQ(m_sessions->selectedSessionID(), step.shown->id());
        EXPECT_TRUE(Spin::until([&] { return view->currentTerminal() && view->currentTerminal() != terminal; }));
    }
}

// A long profile name, a long user@host and a long session title end in "…" inside the sidebar
// (the whole text stays the tool tip and what a screen reader reads); short ones show whole.
TEST_F(MainWindowViewTest, LongNamesInTheSidebarEndInAnEllipsis)
{
    const QString longName = QStringLiteral("produktionsdatenbank-cluster-frankfurt-replica-zwei");
    const QString longHost = QStringLiteral("db-primary-replica-01.rechenzentrum.example-company.de");
    m_shell->hostStore()->add(named(longName, QStringLiteral("postgres"), longHost));
    m_shell->hostStore()->add(named(QStringLiteral("web"), QStringLiteral("root"), QStringLiteral("example.org")));
    MainWindowView *view = window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view));
    m_sessions->openLocalSession()->setTitle(QStringLiteral("Lokales Terminal mit einem sehr langen Titel vom Prompt"));
    SidebarView *sidebar = view->sidebar();
    ASSERT_TRUE(Spin::until([&] { return sidebarRows(sidebar, SidebarKind::session).size() == 1; }));

    // What a row shows: its name (its second line with `second`), whole or shortened.
    struct Shown {
        int row;
        bool second;
        QString full;
        bool elided;
    };
    const QList<int> rows = sidebarRows(sidebar, SidebarKind::profile);
    ASSERT_EQ(rows.size(), 2);
    const int session = sidebarRows(sidebar, SidebarKind::session).constFirst();
    const QList<Shown> shown = {
        {rows[0], false, longName, true},
        {rows[0], true, QStringLiteral("postgres@") + longHost, true},
        {rows[1], false, QStringLiteral("web"), false},
        {rows[1], true, QStringLiteral("root@example.org"), false},
        {session, false, QStringLiteral("Lokales Terminal mit einem sehr langen Titel vom Prompt"), true},
    };
    QAccessibleInterface *list = QAccessible::queryAccessibleInterface(sidebar->list());
    ASSERT_TRUE(list);
    QFont small = sidebar->list()->font();
    small.setPointSizeF(small.pointSizeF() * 0.78);
    const QString scale = qEnvironmentVariable("QT_SCALE_FACTOR", QStringLiteral("1"));
    for (const auto &[theme, look] :
         {std::pair{QStringLiteral("black"), "dark"}, std::pair{QStringLiteral("light"), "light"}}) {
        m_shell->setSelectedThemeID(theme);
        ASSERT_TRUE(WindowLook::waitFor(QLatin1String(look) == QLatin1String("dark")));
        for (const Shown &each : shown) {
            const SidebarViewDelegate::Layout parts = sidebar->delegate()->layout(each.row);
            const QString text = each.second ? parts.secondLineText : parts.titleText;
            const QRect area = each.second ? parts.secondLine : parts.title;
            EXPECT_EQ(text != each.full, each.elided) << text.toStdString();
            // Names are cut at their end; an address in its middle, where both its user and its
            // domain stay readable.
            if (each.elided) {
                EXPECT_TRUE(each.second ? text.contains(QStringLiteral("…")) : text.endsWith(QStringLiteral("…")))
                    << text.toStdString();
            }
            // What a screen reader reads is the whole text.
            const QString read =
                list->child(each.row)->text(each.second ? QAccessible::Description : QAccessible::Name);
            EXPECT_EQ(read, each.full);
            // The shown text fits its place, and the place the sidebar.
            EXPECT_LE(QFontMetrics(each.second ? small : sidebar->list()->font()).horizontalAdvance(text), area.width())
                << each.full.toStdString();
            const QRect inSidebar(sidebar->list()->viewport()->mapTo(sidebar, area.topLeft()), area.size());
            EXPECT_TRUE(sidebar->rect().contains(inSidebar)) << each.full.toStdString();
            // The mouse over a shortened text shows it whole, as plain text.
            QToolTip::hideText();
            ASSERT_TRUE(Spin::until([] { return !QToolTip::isVisible(); }));
            QHelpEvent help(QEvent::ToolTip, area.center(), sidebar->list()->viewport()->mapToGlobal(area.center()));
            QApplication::sendEvent(sidebar->list()->viewport(), &help);
            EXPECT_EQ(QToolTip::isVisible() ? QToolTip::text() : QString(),
                      each.elided ? ViewStyle::plainToolTip(each.full) : QString());
        }
        view->grab().save(
            QDir(QStringLiteral(QV_SCREENSHOT_DIR))
                .filePath(QStringLiteral("sidebar-long-names-%1-x%2.png").arg(QLatin1String(look), scale)));
    }
}

// Keyboard users: the rows take the focus (the headings are passed over), and Return or Space on
// the focused row does what a click does; assistive technology activates a row through its one
// action, which selects it: the list's selection is the selected session.
TEST_F(MainWindowViewTest, SidebarRowsTakeTheFocusAndActivateFromTheKeyboardAndAssistiveTechnology)
{
    // An address of the documentation range: the tab opens and never connects.
    m_shell->hostStore()->add(named(QStringLiteral("alpha"), QStringLiteral("root"), QStringLiteral("192.0.2.1")));
    MainWindowView *view = window();
    LocalSession *first = m_sessions->openLocalSession();
    LocalSession *second = m_sessions->openLocalSession();
    view->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(view));
    SidebarView *sidebar = view->sidebar();
    QListView *list = sidebar->list();
    const int profile = sidebarRows(sidebar, SidebarKind::profile).constFirst();
    const QList<int> sessions = sidebarRows(sidebar, SidebarKind::session);
    ASSERT_EQ(sessions.size(), 2);
    EXPECT_EQ(list->selectionModel()->selectedRows(), QModelIndexList({sidebar->model()->index(sessions[1])}));

    const auto focusList = [&] {
        list->setFocus(Qt::TabFocusReason);
        return Spin::until([&] { return QApplication::focusWidget() == list; });
    };
    const auto press = [](Qt::Key key) { QTest::keyClick(QApplication::focusWidget(), key); };
    ASSERT_TRUE(focusList());
    EXPECT_EQ(list->currentIndex().row(), profile);
    press(Qt::Key_Down); // over the heading "Sitzungen"
    EXPECT_EQ(list->currentIndex().row(), sessions[0]);
    press(Qt::Key_Return);
    EXPECT_EQ(m_sessions->selectedSessionID(), first->id());
    EXPECT_EQ(list->selectionModel()->selectedRows(), QModelIndexList({sidebar->model()->index(sessions[0])}));

    ASSERT_TRUE(focusList());
    list->setCurrentIndex(sidebar->model()->index(sessions[0]));
    press(Qt::Key_Down);
    press(Qt::Key_Space);
    EXPECT_EQ(m_sessions->selectedSessionID(), second->id());
    // Moving the focus selects nothing.
    ASSERT_TRUE(focusList());
    list->setCurrentIndex(sidebar->model()->index(sessions[1]));
    press(Qt::Key_Up);
    press(Qt::Key_Up);
    EXPECT_EQ(list->currentIndex().row(), profile);
    EXPECT_EQ(m_sessions->selectedSessionID(), second->id());
    press(Qt::Key_Return);
    ASSERT_EQ(m_shell->tabs().size(), 1);
    EXPECT_EQ(m_shell->tabs().constFirst()->host().name, QStringLiteral("alpha"));

    // The rows are items with their names and an action; the headings are text that does nothing.
    QAccessibleInterface *table = QAccessible::queryAccessibleInterface(list);
    ASSERT_TRUE(table);
    QAccessibleInterface *heading = table->child(0);
    EXPECT_EQ(heading->text(QAccessible::Name), QStringLiteral("Profile"));
    EXPECT_FALSE(heading->state().focusable);
    const int firstRow = sidebar->model()->sessionRow(first->id());
    QAccessibleInterface *row = table->child(firstRow);
    ASSERT_TRUE(row && row->actionInterface());
    EXPECT_TRUE(row->state().focusable);
    EXPECT_EQ(row->text(QAccessible::Name), first->title());
    ASSERT_EQ(row->actionInterface()->actionNames(), QStringList({QAccessibleActionInterface::toggleAction()}));
    row->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    ASSERT_TRUE(Spin::until([&] { return m_sessions->selectedSessionID() == first->id(); }));
    EXPECT_EQ(list->selectionModel()->selectedRows(), QModelIndexList({sidebar->model()->index(firstRow)}));
}

// The sidebar follows the store and the sessions row by row (Qt's model checker watches every
// step): changing one profile of a thousand redraws that row alone, and no change rebuilds all.
TEST_F(MainWindowViewTest, SidebarFollowsEachChangeWithTheRowsItTouches)
{
    MainWindowView *view = window();
    SidebarView *sidebar = view->sidebar();
    QAbstractItemModelTester tester(sidebar->model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    QSignalSpy resets(sidebar->model(), &QAbstractItemModel::modelReset);
    QSignalSpy layouts(sidebar->model(), &QAbstractItemModel::layoutChanged);
    QSignalSpy changed(sidebar->model(), &QAbstractItemModel::dataChanged);

    const SSHHost alpha = named(QStringLiteral("alpha"));
    m_shell->hostStore()->add(alpha);
    EXPECT_EQ(sidebar->headings(), QStringList({"Profile"}));
    QList<SSHHost> many = m_shell->hostStore()->hosts();
    for (int i = 0; i < 999; ++i)
        many.append(named(QStringLiteral("host-%1").arg(i)));
    m_shell->hostStore()->setHosts(many);
    ASSERT_EQ(sidebarRows(sidebar, SidebarKind::profile).size(), 1000);

    changed.clear();
    SSHHost renamed = many.at(600);
    renamed.name = QStringLiteral("umbenannt");
    m_shell->hostStore()->update(renamed);
    ASSERT_EQ(changed.size(), 1);
    const auto range = [](const QList<QVariant> &signal) {
        return std::pair{signal.at(0).toModelIndex().row(), signal.at(1).toModelIndex().row()};
    };
    EXPECT_EQ(range(changed.constFirst()), std::pair(601, 601));
    EXPECT_EQ(rowData(sidebar, 601, Qt::DisplayRole), QStringLiteral("umbenannt"));

    // Sessions come and go below the profiles; the selected one is marked.
    LocalSession *local = m_sessions->openLocalSession();
    EXPECT_EQ(sidebar->headings(), QStringList({"Profile", "Sitzungen"}));
    const int sessionRow = sidebarRows(sidebar, SidebarKind::session).constFirst();
    EXPECT_EQ(sessionRow, 1002);
    EXPECT_EQ(rowData(sidebar, sessionRow, SidebarViewModel::SelectedRole), true);
    m_sessions->close(local->id());
    EXPECT_EQ(sidebar->headings(), QStringList({"Profile"}));

    m_shell->hostStore()->setHosts({});
    EXPECT_EQ(sidebar->headings(), QStringList({"Profile", "Noch keine Profile"}));
    EXPECT_EQ(resets.size(), 0);
    EXPECT_EQ(layouts.size(), 0);
}

// A row's context menu stays open while the sidebar follows a change of its session: rows are
// updated in place, not built anew.
TEST_F(MainWindowViewTest, SessionMenuStaysOpenWhileTheRowChanges)
{
    MainWindowView *view = window();
    LocalSession *first = m_sessions->openLocalSession();
    m_sessions->openLocalSession();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view));
    SidebarView *sidebar = view->sidebar();
    const int row = sidebarRows(sidebar, SidebarKind::session).constFirst();
    QPointer<QMenu> menu = openRowMenu(sidebar, row);
    ASSERT_TRUE(menu);
    EXPECT_EQ(entries(menu), QStringList({"Schließen"}));

    first->setTitle(QStringLiteral("htop"));
    m_sessions->setSelectedSessionID(first->id());
    Spin::wait(50); // for a rebuild that would close the menu
    EXPECT_TRUE(menu && menu->isVisible());
    EXPECT_EQ(rowData(sidebar, row, SidebarViewModel::SessionIdRole), first->id());
    EXPECT_EQ(rowData(sidebar, row, Qt::DisplayRole), QStringLiteral("htop"));
    EXPECT_EQ(rowData(sidebar, row, SidebarViewModel::SelectedRole), true);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(sidebar->list())->child(row)->text(QAccessible::Name),
              QStringLiteral("htop"));
    menu->close();
}

// A toolbar for a tab that never connects: the controls that need no session.
class SessionToolbarTest : public MainWindowViewTest {
protected:
    void SetUp() override
    {
        MainWindowViewTest::SetUp();
        m_tab = std::make_shared<TerminalTab>(named(QStringLiteral("alpha")), nullptr);
        m_toolbar = std::make_unique<SessionToolbar>(m_shell.get(), m_sessions.get(), m_tab);
    }
    void TearDown() override
    {
        m_toolbar.reset();
        MainWindowViewTest::TearDown();
    }

    // The toolbar in a shown window of its own; null when the window did not come up.
    SessionToolbar *showIn(QWidget &window)
    {
        (new QHBoxLayout(&window))->addWidget(m_toolbar.release());
        window.show();
        return QTest::qWaitForWindowExposed(&window) ? window.findChild<SessionToolbar *>() : nullptr;
    }

    QMenu *submenu(const QString &title)
    {
        emit m_toolbar->overflowMenu()->aboutToShow();
        for (QAction *action : m_toolbar->overflowMenu()->actions()) {
            if (action->menu() && action->text().startsWith(title))
                return action->menu();
        }
        return nullptr;
    }

    std::shared_ptr<TerminalTab> m_tab;
    std::unique_ptr<SessionToolbar> m_toolbar;
};

// "Diktat ins Terminal" asks the application, through the coordinator, to start or stop the
// dictation into the focused terminal; without a connection there is nothing to dictate into.
TEST_F(SessionToolbarTest, DictationItemAsksTheApplicationOnlyWhenConnected)
{
    QSignalSpy requests(m_sessions.get(), &SessionManager::terminalDictationRequested);
    const auto dictation = [&]() -> QAction * {
        emit m_toolbar->overflowMenu()->aboutToShow();
        for (QAction *action : m_toolbar->overflowMenu()->actions()) {
            if (action->text() == QStringLiteral("Diktat ins Terminal"))
                return action;
        }
        return nullptr;
    };
    ASSERT_TRUE(dictation());
    EXPECT_FALSE(dictation()->isEnabled());
    m_tab->setConnected(true);
    QAction *action = dictation();
    ASSERT_TRUE(action && action->isEnabled());
    action->trigger();
    EXPECT_EQ(requests.count(), 1);
}

TEST_F(SessionToolbarTest, FontSizeStaysBetweenNineAndTwentyEight)
{
    struct Case {
        double from;
        QString item;
        double to;
    };
    for (const Case &c : {Case{28, "Größer", 28}, Case{27.5, "Größer", 28}, Case{9, "Kleiner", 9},
                          Case{9.5, "Kleiner", 9}, Case{13, "21 pt", 21}, Case{13, "Größer", 14}}) {
        m_shell->setTerminalFontSize(c.from);
        entry(submenu(QStringLiteral("Schriftgröße")), c.item)->trigger();
        EXPECT_EQ(m_shell->terminalFontSize(), c.to) << c.from << " " << c.item.toStdString();
    }
    m_shell->setTerminalFontSize(13.7);
    EXPECT_TRUE(submenu(QStringLiteral("Schriftgröße (13 pt)")));
}

// The first font entry names the monospaced font the terminal gets without a choice of its own.
TEST_F(SessionToolbarTest, SystemFontIsNamedAsTheFontInUse)
{
    QMenu *family = submenu(QStringLiteral("Schriftart"));
    ASSERT_TRUE(family);
    EXPECT_EQ(family->actions().first()->text(),
              QStringLiteral("System (%1)").arg(QFontInfo(TerminalView::defaultFont()).family()));
    EXPECT_FALSE(family->actions().first()->text().contains(QLatin1String("SF Mono")));
}

TEST_F(SessionToolbarTest, DisconnectedTabKeepsOnlyTheSessionlessControls)
{
    EXPECT_FALSE(m_tab->connected());
    for (QToolButton *segment : m_toolbar->modeButtons())
        EXPECT_FALSE(segment->isEnabled());
    EXPECT_FALSE(m_toolbar->uploadButton()->isEnabled());
    EXPECT_FALSE(m_toolbar->diffButton()->isEnabled());
    EXPECT_FALSE(m_toolbar->aiButton()->isEnabled());
    m_toolbar->findButton()->click();
    EXPECT_TRUE(m_tab->searchVisible());
    m_toolbar->findButton()->click();
    EXPECT_FALSE(m_tab->searchVisible());

    m_shell->snippets()->setSnippets({});
    EXPECT_FALSE(submenu(QStringLiteral("Snippets")));
    EXPECT_FALSE(entry(m_toolbar->overflowMenu(), QStringLiteral("Snippets verwalten…")));
    EXPECT_FALSE(entry(m_toolbar->overflowMenu(), QStringLiteral("Port-Weiterleitung…"))->isEnabled());
    EXPECT_TRUE(entry(m_toolbar->overflowMenu(), QStringLiteral("Sitzung schließen"))->isEnabled());
    entry(m_toolbar->overflowMenu(), QStringLiteral("Eingabe an alle senden (Broadcast)"))->trigger();
    EXPECT_TRUE(m_shell->broadcastInput());

    m_tab->setConnected(true);
    EXPECT_TRUE(m_toolbar->modeButtons()[2]->isEnabled());
    m_toolbar->modeButtons()[2]->click();
    EXPECT_EQ(m_tab->mode(), SessionMode::split);
    m_toolbar->diffButton()->click();
    EXPECT_TRUE(m_tab->showDiff());
}

// A screen reader's action on a mode (what the accessibility bus hands the program) switches the
// mode as a click does, and the mode reads as the selected tab; without a connection it offers none.
TEST_F(SessionToolbarTest, ModesAnswerTheAccessibilityActionAsAClick)
{
    QWidget window;
    SessionToolbar *toolbar = showIn(window);
    ASSERT_TRUE(toolbar);
    const auto accessible = [&](SessionMode mode) {
        return QAccessible::queryAccessibleInterface(toolbar->modeButtons()[int(mode)]);
    };
    EXPECT_FALSE(accessible(SessionMode::files)
                     ->actionInterface()
                     ->actionNames()
                     .contains(QAccessibleActionInterface::pressAction()));

    m_tab->setConnected(true);
    for (const SessionMode mode : {SessionMode::files, SessionMode::split, SessionMode::terminal}) {
        QAccessibleInterface *segment = accessible(mode);
        ASSERT_TRUE(segment && segment->actionInterface());
        EXPECT_EQ(segment->role(), QAccessible::PageTab);
        EXPECT_FALSE(segment->state().selected);
        const QStringList actions = segment->actionInterface()->actionNames();
        ASSERT_FALSE(actions.isEmpty());
        segment->actionInterface()->doAction(actions.first());
        EXPECT_EQ(m_tab->mode(), mode);
        EXPECT_TRUE(segment->state().selected);
    }
}

// "Datei hochladen" opens its panel in the home folder, not in the folder the program was started
// from, with the columns of the key file's panel.
TEST_F(SessionToolbarTest, UploadPanelOpensAtHome)
{
    QTemporaryDir elsewhere;
    const QString working = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(elsewhere.path()));
    QFile file(QDir::home().filePath(QStringLiteral("bericht-fuer-die-quartalsbesprechung-final-v2.pdf")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(123456, 'x'));
    file.close();
    m_tab->setConnected(true);
    QWidget window;
    SessionToolbar *toolbar = showIn(window);
    ASSERT_TRUE(toolbar);

    bool seen = false;
    QTimer::singleShot(0, [&] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        ASSERT_TRUE(Spin::until([&] {
            dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
            return dialog && dialog->isVisible();
        }));
        seen = true;
        EXPECT_EQ(QFileInfo(dialog->directory().absolutePath()).canonicalFilePath(),
                  QFileInfo(QDir::homePath()).canonicalFilePath());
        // The key file's panel, whose columns its own test sees whole: the name takes the room the
        // others leave.
        EXPECT_EQ(dialog->viewMode(), QFileDialog::Detail);
        auto *tree = dialog->findChild<QTreeView *>();
        ASSERT_TRUE(tree);
        ASSERT_TRUE(Spin::until([&] { return tree->model() && tree->model()->rowCount(tree->rootIndex()) > 0; }));
        EXPECT_EQ(tree->header()->sectionResizeMode(0), QHeaderView::Stretch);
        EXPECT_EQ(tree->header()->sectionResizeMode(1), QHeaderView::ResizeToContents);
        dialog->grab().save(QDir(QStringLiteral(QV_SCREENSHOT_DIR))
                                .filePath(QStringLiteral("upload-dialog-x%1.png")
                                              .arg(qEnvironmentVariable("QT_SCALE_FACTOR", QStringLiteral("1")))));
        dialog->reject();
    });
    QTest::mouseClick(toolbar->uploadButton(), Qt::LeftButton);
    EXPECT_TRUE(seen);
    QDir::setCurrent(working);
    QFile::remove(file.fileName());
}

// The toolbar is made before it sits in the themed top bar: its symbols still take the bar's text
// colour, and again after the theme changes; the active mode is filled with the accent.
TEST_F(SessionToolbarTest, SymbolsTakeTheBarsColourAndTheActiveModeStandsOut)
{
    // The colour of the strongest pixel of the symbol as drawn.
    const auto tint = [](const QToolButton *button, QIcon::State state = QIcon::Off) {
        const QImage image = button->icon().pixmap(button->iconSize(), QIcon::Normal, state).toImage();
        QColor strongest(Qt::transparent);
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                if (image.pixelColor(x, y).alpha() > strongest.alpha())
                    strongest = image.pixelColor(x, y);
            }
        }
        strongest.setAlpha(255);
        return strongest;
    };
    m_tab->setConnected(true);
    m_shell->setSelectedThemeID(QStringLiteral("black"));
    QWidget bar;
    ThemedChrome::follow(m_shell.get(), &bar, ThemedChrome::Fill::chrome);
    (new QHBoxLayout(&bar))->addWidget(m_toolbar.release());
    bar.resize(900, 50);
    bar.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar));
    auto *toolbar = bar.findChild<SessionToolbar *>();
    ASSERT_TRUE(toolbar);
    const QList<QToolButton *> symbols = {toolbar->findButton(), toolbar->aiButton(), toolbar->modeButtons()[1]};

    for (const auto &[theme, text] : {std::pair{QStringLiteral("black"), QColor(236, 236, 236)},
                                      std::pair{QStringLiteral("light"), QColor(28, 28, 30)}}) {
        m_shell->setSelectedThemeID(theme);
        for (QToolButton *button : symbols)
            EXPECT_EQ(tint(button), text) << theme.toStdString() << " " << button->text().toStdString();
        // The checked segment (terminal) is white on the accent; the others stay in the bar's colours.
        QToolButton *checked = toolbar->modeButtons()[0];
        ASSERT_TRUE(checked->isChecked());
        EXPECT_EQ(tint(checked, QIcon::On), QColor(Qt::white));
        const auto background = [](QToolButton *segment) {
            const QImage image = segment->grab().toImage();
            return image.pixel(image.width() - 4 * int(segment->devicePixelRatioF()), image.height() / 2);
        };
        EXPECT_EQ(background(checked), SymbolIcons::accent().rgb()) << theme.toStdString();
        EXPECT_NE(background(toolbar->modeButtons()[2]), SymbolIcons::accent().rgb()) << theme.toStdString();
    }
}

TEST_F(SessionToolbarTest, PlaceholderSheetAsksForEachNameOnceAndStartsEmpty)
{
    Snippet first;
    first.title = QStringLiteral("Kopieren");
    first.command = QStringLiteral("cp {{from}} {{to}} && ls {{from}}");
    m_shell->snippets()->setSnippets({first});
    entry(submenu(QStringLiteral("Snippets")), QStringLiteral("Kopieren"))->trigger();
    ASSERT_TRUE(m_toolbar->fillSheet());
    QList<QLineEdit *> fields = m_toolbar->fillSheet()->fields();
    ASSERT_EQ(fields.size(), 2);
    EXPECT_EQ(fields[0]->placeholderText(), QStringLiteral("from"));
    EXPECT_EQ(fields[1]->placeholderText(), QStringLiteral("to"));
    fields[0]->setText(QStringLiteral("a"));

    m_toolbar->runSnippet(first);
    ASSERT_TRUE(
        Spin::until([&] { return m_toolbar->fillSheet() && m_toolbar->fillSheet()->fields()[0]->text().isEmpty(); }));
    // Without a session nothing is typed, and the sheet still closes.
    QPointer<SnippetFillSheet> sheet = m_toolbar->fillSheet();
    sheet->send();
    EXPECT_TRUE(Spin::until([&] { return sheet.isNull(); }));
}

// ---- against a real sshd ----

class MainWindowViewSshTest : public MainWindowViewTest {
protected:
    void SetUp() override
    {
        QV_START_PEER_OR_SKIP(m_server);
        MainWindowViewTest::SetUp();
    }

    SSHHost profile(const QString &name) const
    {
        return sshProfile(m_server, name);
    }

    SshServer m_server;
};

TEST_F(MainWindowViewSshTest, SidebarShowsHealthAndVitalsOfTheConnectedTab)
{
    const SSHHost alpha = profile(QStringLiteral("alpha"));
    m_shell->hostStore()->add(alpha);
    MainWindowView *view = window();
    SidebarView *sidebar = view->sidebar();

    // A click on the profile connects it and selects the new tab.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view));
    const int row = sidebarRows(sidebar, SidebarKind::profile).constFirst();
    clickRow(sidebar, row);
    ASSERT_EQ(m_shell->tabs().size(), 1);
    const std::shared_ptr<TerminalTab> tab = m_shell->tabs().first();
    EXPECT_EQ(m_sessions->selectedSessionID(), tab->id());
    ASSERT_TRUE(Spin::until([&] { return tab->connected(); }, 20000));
    Spin::until([&] { return tab->stats().has_value(); }, 300);

    tab->setStats(std::nullopt);
    EXPECT_EQ(rowData(sidebar, row, SidebarViewModel::ConnectedRole), true);
    EXPECT_EQ(sidebar->delegate()->layout(row).symbolColour, HealthDot::green());
    EXPECT_EQ(rowData(sidebar, row, SidebarViewModel::SecondLineRole),
              SshServer::user() + QLatin1Char('@') + m_server.host());

    ServerStats stats;
    stats.load1 = 0.52;
    stats.memUsedPercent = 37;
    stats.diskPercent = 81;
    tab->setStats(stats);
    EXPECT_EQ(rowData(sidebar, row, SidebarViewModel::SecondLineRole), stats.summary());
    EXPECT_EQ(sidebar->delegate()->layout(row).symbolColour, HealthDot::green());
    stats.diskPercent = 95;
    tab->setStats(stats);
    EXPECT_EQ(rowData(sidebar, row, SidebarViewModel::SecondLineRole), stats.summary());
    EXPECT_EQ(sidebar->delegate()->layout(row).symbolColour, HealthDot::red());

    // The dot of the session row and of the status area follow the tab's health.
    tab->setHealth(SessionHealth::offline);
    ASSERT_EQ(sidebarRows(sidebar, SidebarKind::session).size(), 1);
    EXPECT_EQ(sidebar->delegate()->layout(sidebarRows(sidebar, SidebarKind::session).constFirst()).symbolColour,
              HealthDot::yellow());
    auto *statusDot = view->bottomBar()->statusArea()->findChild<HealthDot *>(QStringLiteral("statusDot"));
    ASSERT_TRUE(statusDot);
    EXPECT_EQ(statusDot->colour(), HealthDot::yellow());
    tab->setStatus(QStringLiteral("Verbindung getrennt"));
    EXPECT_EQ(labelText(view->bottomBar()->statusArea(), QStringLiteral("statusText")),
              QStringLiteral("Verbindung getrennt"));
    m_shell->setBroadcastInput(true);
    EXPECT_EQ(labelText(view->bottomBar()->statusArea(), QStringLiteral("broadcastLabel")),
              QStringLiteral("Broadcast"));

    // "Dateien öffnen" reuses the tab; "Löschen" keeps the open tab listed.
    entry(sidebar->profileMenu(alpha, view), QStringLiteral("Dateien öffnen"))->trigger();
    EXPECT_EQ(tab->mode(), SessionMode::files);
    EXPECT_EQ(m_shell->tabs().size(), 1);
    entry(sidebar->profileMenu(alpha, view), QStringLiteral("Löschen"))->trigger();
    EXPECT_EQ(sidebar->headings(), QStringList({"Profile", "Noch keine Profile", "Sitzungen"}));
    EXPECT_EQ(sidebarRows(sidebar, SidebarKind::session).size(), 1);
}

// The vitals refresh every few seconds: a context menu open on the profile row stays open, and
// the row shows the new values.
TEST_F(MainWindowViewSshTest, ProfileMenuStaysOpenAcrossAVitalsRefresh)
{
    const SSHHost alpha = profile(QStringLiteral("alpha"));
    m_shell->hostStore()->add(alpha);
    MainWindowView *view = window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view));
    SidebarView *sidebar = view->sidebar();
    const int row = sidebarRows(sidebar, SidebarKind::profile).constFirst();
    clickRow(sidebar, row);
    ASSERT_EQ(m_shell->tabs().size(), 1);
    const std::shared_ptr<TerminalTab> tab = m_shell->tabs().first();
    ASSERT_TRUE(Spin::until([&] { return tab->connected(); }, 20000));
    // The server's first reading follows the connect; the readings set below must not race it.
    ASSERT_TRUE(Spin::until([&] { return tab->stats().has_value(); }, 20000));

    QPointer<QMenu> menu = openRowMenu(sidebar, row);
    ASSERT_TRUE(menu);
    EXPECT_EQ(entries(menu).first(), QStringLiteral("Terminal verbinden"));
    ServerStats stats;
    stats.load1 = 3.5;
    stats.memUsedPercent = 40;
    stats.diskPercent = 96;
    tab->setStats(stats);
    tab->setHealth(SessionHealth::offline);
    Spin::wait(50); // for a rebuild that would close the menu
    EXPECT_TRUE(menu && menu->isVisible());
    EXPECT_EQ(rowData(sidebar, row, SidebarViewModel::SecondLineRole), stats.summary());
    EXPECT_EQ(sidebar->delegate()->layout(row).symbolColour, HealthDot::red());
    EXPECT_TRUE(sidebar->delegate()->layout(row).vitalsHtml.contains(HealthDot::red().name()));
    // Back from critical: no value is red any more.
    stats.diskPercent = 50;
    tab->setStats(stats);
    EXPECT_EQ(sidebar->delegate()->layout(row).symbolColour, HealthDot::green());
    EXPECT_FALSE(sidebar->delegate()->layout(row).vitalsHtml.contains(HealthDot::red().name()));
    EXPECT_TRUE(menu && menu->isVisible());
    menu->close();
}

TEST_F(MainWindowViewSshTest, SnippetsAreTypedWithoutALineEnd)
{
    const SSHHost alpha = profile(QStringLiteral("alpha"));
    m_shell->hostStore()->add(alpha);
    MainWindowView *view = window();
    const std::shared_ptr<TerminalTab> tab = m_sessions->openSSHSession(alpha);
    ASSERT_TRUE(tab);
    ASSERT_TRUE(Spin::until([&] { return tab->connected() && tab->controller()->ptySession(); }, 20000));
    auto *toolbar = qobject_cast<SessionToolbar *>(view->topBar()->content());
    ASSERT_TRUE(toolbar);

    // The two parts make one line only if neither brought a line end; the product shows only when
    // the shell ran that one line.
    Snippet plain;
    plain.command = QStringLiteral("echo $((6");
    Snippet filled;
    filled.command = QStringLiteral("*{{n}}+{{m}}))");
    toolbar->runSnippet(plain);
    toolbar->runSnippet(filled);
    ASSERT_TRUE(toolbar->fillSheet());
    toolbar->fillSheet()->fields()[0]->setText(QStringLiteral("7"));
    toolbar->fillSheet()->fields()[1]->setText(QStringLiteral("1000"));
    toolbar->fillSheet()->send();
    ASSERT_TRUE(Spin::until([&] { return tab->controller()->transcript().contains(QStringLiteral("6*7+1000))")); }));
    EXPECT_FALSE(tab->controller()->transcript().contains(QStringLiteral("1042")));
    tab->controller()->ptySession()->write("\r");
    EXPECT_TRUE(Spin::until([&] { return tab->controller()->transcript().contains(QStringLiteral("1042")); }));
}

// "Datei hochladen" in the session's toolbar never replaces a file on the server unasked: it asks as
// the file manager does, "Abbrechen" leaves the server's file as it was, "Ersetzen" replaces it.
TEST_F(MainWindowViewSshTest, ToolbarUploadOntoAnExistingFileAsks)
{
    const SSHHost alpha = profile(QStringLiteral("alpha"));
    m_shell->hostStore()->add(alpha);
    MainWindowView *view = window();
    const std::shared_ptr<TerminalTab> tab = m_sessions->openSSHSession(alpha);
    ASSERT_TRUE(tab);
    ASSERT_TRUE(Spin::until([&] { return tab->connected() && !tab->browserPath().isEmpty(); }, 20000));
    auto *toolbar = qobject_cast<SessionToolbar *>(view->topBar()->content());
    ASSERT_TRUE(toolbar);
    const QString dir = m_server.makeRemoteDir();
    const QString remote = dir + QStringLiteral("/notiz.txt");
    ASSERT_EQ(m_server.run(QStringLiteral("printf alt > '%1'").arg(remote)).exitCode, 0);
    tab->setBrowserPath(dir);
    QTemporaryDir local;
    QFile file(local.filePath(QStringLiteral("notiz.txt")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("neu");
    file.close();
    toolbar->chooseUploadFile = [&] { return std::optional(file.fileName()); };

    QString question;
    answerNextQuestion(QStringLiteral("Abbrechen"), &question);
    QTest::mouseClick(toolbar->uploadButton(), Qt::LeftButton);
    ASSERT_TRUE(Spin::until([&] { return tab->status() == QStringLiteral("nicht hochgeladen: notiz.txt"); }))
        << tab->status().toStdString();
    EXPECT_EQ(question, QStringLiteral("Ersetzen? | „notiz.txt“ gibt es auf dem Server schon. Ersetzen?"));
    EXPECT_EQ(m_server.run(QStringLiteral("cat '%1'").arg(remote)).out, "alt");

    answerNextQuestion(QStringLiteral("Ersetzen"));
    QTest::mouseClick(toolbar->uploadButton(), Qt::LeftButton);
    ASSERT_TRUE(Spin::until([&] { return tab->status() == QStringLiteral("hochgeladen: notiz.txt"); }))
        << tab->status().toStdString();
    EXPECT_EQ(m_server.run(QStringLiteral("cat '%1'").arg(remote)).out, "neu");
}

TEST_F(MainWindowViewSshTest, ModeChangesOpenAndCloseTheSplitSession)
{
    const SSHHost alpha = profile(QStringLiteral("alpha"));
    MainWindowView *view = window();
    const std::shared_ptr<TerminalTab> tab = m_sessions->openSSHSession(alpha);
    ASSERT_TRUE(tab);
    ASSERT_TRUE(Spin::until([&] { return tab->connected(); }, 20000));
    SessionDetailView *detail = view->detail()->sessionDetail();
    ASSERT_TRUE(detail);
    EXPECT_EQ(view->currentTerminal(), detail->mainTerminal());
    EXPECT_FALSE(detail->splitTerminal());

    // The right pane shows as soon as the second session exists, before it has connected.
    tab->setMode(SessionMode::split);
    ASSERT_TRUE(tab->splitController());
    TerminalSessionController *split = tab->splitController();
    EXPECT_TRUE(detail->splitTerminal());
    tab->setMode(SessionMode::terminal);
    EXPECT_FALSE(tab->splitController());
    EXPECT_FALSE(detail->splitTerminal());

    tab->setMode(SessionMode::split);
    ASSERT_TRUE(tab->splitController());
    EXPECT_NE(tab->splitController(), split);
    tab->setMode(SessionMode::files);
    EXPECT_FALSE(tab->splitController());
    EXPECT_TRUE(Spin::until([&] { return !tab->browserFiles().isEmpty(); }, 10000));
    // Files mode shows the file manager in the terminal's place; back in terminal mode it goes.
    ASSERT_TRUE(detail->filesPane());
    ASSERT_TRUE(detail->mainTerminal());
    EXPECT_FALSE(detail->mainTerminal()->isVisible());
    EXPECT_TRUE(Spin::until([&] { return detail->filesPane()->page() == QStringLiteral("files"); }, 10000));
    tab->setMode(SessionMode::terminal);
    EXPECT_FALSE(detail->filesPane());
    EXPECT_EQ(view->currentTerminal(), detail->mainTerminal());

    // Another selection builds another view; the terminal goes back to its session.
    QPointer<TerminalView> terminal = detail->mainTerminal();
    m_sessions->openLocalSession();
    EXPECT_FALSE(view->detail()->sessionDetail());
    ASSERT_TRUE(terminal);
    EXPECT_FALSE(terminal->parent());
}

// As rich text "<b>x</b>" draws as a bold "x": a label shows its text as it is when it is as wide as
// the whole text.
bool showsLiterally(const QLabel *label)
{
    return label->sizeHint().width() >= label->fontMetrics().horizontalAdvance(label->text());
}

TEST_F(MainWindowViewSshTest, ProfileNamesAndServerTextsShowAsTheyAre)
{
    const SSHHost web = profile(QStringLiteral("<b>Web</b>"));
    m_shell->hostStore()->add(web);
    MainWindowView *view = window();
    const std::shared_ptr<TerminalTab> tab = m_sessions->openSSHSession(web);
    ASSERT_TRUE(tab);
    ASSERT_TRUE(Spin::until([&] { return tab->connected(); }, 20000));
    tab->setStatus(QStringLiteral("Listing fehlgeschlagen: <b>x</b>"));
    // The bars take the change on their next update, which may come a turn of the event loop later.
    ASSERT_TRUE(Spin::until([&] {
        const auto *status = view->findChild<QLabel *>(QStringLiteral("statusText"));
        return status && status->text().contains(QStringLiteral("<b>x</b>"));
    }));

    const auto marked = [&] {
        QList<const QLabel *> labels;
        for (const QLabel *label : view->findChildren<QLabel *>()) {
            if (label->isVisibleTo(view) && label->text().contains(QStringLiteral("<b>")))
                labels << label;
        }
        return labels;
    };
    // The toolbar's name and the status line at least (the sidebar paints its rows' texts as plain
    // text through its delegate, with no label of its own).
    QStringList checked;
    Spin::until([&] {
        checked.clear();
        for (const QLabel *label : marked())
            checked << label->objectName();
        return checked.size() >= 2 && checked.contains(QStringLiteral("statusText"));
    });
    EXPECT_GE(checked.size(), 2) << checked.join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(checked.contains(QStringLiteral("statusText")));
    for (const QLabel *label : marked())
        EXPECT_TRUE(showsLiterally(label)) << label->objectName().toStdString() << ": " << label->text().toStdString();
}

// The failure bar as the user sees it: the window in the dark and in the light theme, for a person
// to look at; the scale is in the name (run again with QT_SCALE_FACTOR=2).
void shootFailure(QuorvaneShell *shell, MainWindowView *view, const QString &name)
{
    const QString scale = qEnvironmentVariable("QT_SCALE_FACTOR", QStringLiteral("1"));
    for (const auto &[theme, look] : {std::pair{QStringLiteral("black"), "dark"}, std::pair{QStringLiteral("light"), "light"}}) {
        shell->setSelectedThemeID(theme);
        EXPECT_TRUE(WindowLook::waitFor(QLatin1String(look) == QLatin1String("dark")));
        view->grab().save(QDir(QStringLiteral(QV_SCREENSHOT_DIR))
                              .filePath(QStringLiteral("%1-%2-x%3.png").arg(name, QLatin1String(look), scale)));
    }
}

ConnectionFailureBar *shownFailureBar(MainWindowView *view)
{
    SessionDetailView *detail = view->detail()->sessionDetail();
    ConnectionFailureBar *bar = detail ? detail->failureBar() : nullptr;
    return bar && bar->isVisible() ? bar : nullptr;
}

// Why the bar does not show whole above the terminal in its window, or empty when it does: it stands
// above the terminal and never over it, the terminal keeps a height of its own, and every text of the
// bar shows all its lines at its width (a fingerprint too), its buttons their whole labels. Where the
// window leaves too little room for both, the bar's texts scroll in their place.
QString barFault(MainWindowView *view, ConnectionFailureBar *bar)
{
    SessionDetailView *detail = view->detail()->sessionDetail();
    const auto *area = detail->findChild<QScrollArea *>(QStringLiteral("failureArea"));
    TerminalView *terminal = detail->mainTerminal();
    if (!area || !terminal || !terminal->isVisible())
        return QStringLiteral("no place for the bar or no terminal");
    const QRect place(area->mapTo(view, QPoint()), area->size());
    const QRect below(terminal->mapTo(view, QPoint()), terminal->size());
    if (place.intersects(below) || place.bottom() >= below.top())
        return QStringLiteral("bar %1,%2 %3x%4 over terminal %5,%6 %7x%8")
            .arg(place.x())
            .arg(place.y())
            .arg(place.width())
            .arg(place.height())
            .arg(below.x())
            .arg(below.y())
            .arg(below.width())
            .arg(below.height());
    if (below.height() < 100)
        return QStringLiteral("terminal only %1 high").arg(below.height());
    if (bar->height() > area->viewport()->height() &&
        (!area->verticalScrollBar()->isVisible() ||
         area->verticalScrollBar()->maximum() < bar->height() - area->viewport()->height()))
        return QStringLiteral("bar %1 high in %2 and does not scroll")
            .arg(bar->height())
            .arg(area->viewport()->height());
    if (bar->width() > area->viewport()->width())
        return QStringLiteral("bar %1 wide in %2").arg(bar->width()).arg(area->viewport()->width());
    const QLabel *title = bar->titleLabel();
    if (title->heightForWidth(title->width()) > title->height() || title->minimumSizeHint().width() > title->width())
        return QStringLiteral("title cut: %1x%2").arg(title->width()).arg(title->height());
    for (const QPlainTextEdit *text : {bar->messageText(), bar->hintText()}) {
        if (text && text->heightForWidth(text->width()) > text->height())
            return QStringLiteral("%1 cut: %2 lines high at %3, %4 wanted")
                .arg(text->objectName())
                .arg(text->height())
                .arg(text->width())
                .arg(text->heightForWidth(text->width()));
        if (text && text->verticalScrollBar()->maximum() > 0)
            return QStringLiteral("%1 scrolls inside").arg(text->objectName());
    }
    for (const QPushButton *button : bar->findChildren<QPushButton *>()) {
        const QRect inBar(button->mapTo(bar, QPoint()), button->size());
        if (button->width() < button->sizeHint().width() || !bar->rect().contains(inBar))
            return QStringLiteral("button %1 cut").arg(button->text());
    }
    return {};
}

void expectWholeAboveTerminal(MainWindowView *view, ConnectionFailureBar *bar)
{
    // The layout settles in the turns after the bar came.
    Spin::until([&] { return barFault(view, bar).isEmpty(); }, 2000);
    EXPECT_EQ(barFault(view, bar), QString());
    // The main window's usual size has room for the whole bar; one as small as the screen at scale 2
    // allows may scroll it.
    if (qEnvironmentVariable("QT_SCALE_FACTOR", QStringLiteral("1")) == QStringLiteral("1")) {
        EXPECT_LE(bar->height(), bar->parentWidget()->height()) << "the whole bar shows";
    }
}

// Texts longer than their room end in "…" and keep the whole text in their tool tip, shown as plain
// text: the session's name in the toolbar of the smallest window, the window's status line and the
// file manager's status line.
TEST_F(MainWindowViewSshTest, ShortenedTextsEndInAnEllipsisAndShowTheWholeTextPlain)
{
    const SSHHost host =
        profile(QStringLiteral("<h1>Produktions-Datenbank Frankfurt West, zweites Rechenzentrum</h1>"));
    m_shell->hostStore()->add(host);
    MainWindowView *view = window();
    view->resize(view->minimumSize());
    const std::shared_ptr<TerminalTab> tab = m_sessions->openSSHSession(host);
    ASSERT_TRUE(tab);
    ASSERT_TRUE(Spin::until([&] { return tab->connected(); }, 20000));
    // What a tool tip shows: Qt takes one that looks like markup for rich text.
    const auto shownAs = [](const QString &tip) {
        if (!Qt::mightBeRichText(tip))
            return tip;
        QTextDocument document;
        document.setHtml(tip);
        return document.toPlainText().replace(QChar::Nbsp, QLatin1Char(' '));
    };
    const auto endsShortened = [&](const ElidedLabel *label, const QString &whole) {
        return label->isElided() && label->text().endsWith(QStringLiteral("…")) && shownAs(label->toolTip()) == whole;
    };

    const auto *title = view->topBar()->findChild<ElidedLabel *>(QStringLiteral("sessionTitle"));
    ASSERT_TRUE(title);
    EXPECT_TRUE(Spin::until([&] { return endsShortened(title, host.displayName()); }))
        << title->text().toStdString() << " / " << title->toolTip().toStdString();

    const QString status = QStringLiteral("Gespeichert: <h1>index.html</h1> nach /srv/www/htdocs/");
    tab->setStatus(status);
    ASSERT_TRUE(Spin::until([&] {
        const auto *text = view->bottomBar()->statusArea()->findChild<QLabel *>(QStringLiteral("statusText"));
        return text && text->text() == status;
    }));
    EXPECT_EQ(shownAs(view->bottomBar()->statusArea()->findChild<QLabel *>(QStringLiteral("statusText"))->toolTip()),
              status);

    tab->setMode(SessionMode::files);
    FileManagerView *files = nullptr;
    ASSERT_TRUE(Spin::until(
        [&] {
            files = view->findChild<FileManagerView *>();
            return files && files->isVisible() && files->session()->connected() && !files->session()->busy();
        },
        20000));
    const QString sentence =
        QStringLiteral("Dieses Konto führt bei jeder Anmeldung einen festen Befehl aus; Dateien lassen sich hier "
                       "weder auflisten noch übertragen. <b>Frag den Betreiber des Servers.</b>");
    files->session()->setStatus(sentence);
    EXPECT_TRUE(Spin::until([&] { return endsShortened(files->statusLabel(), sentence); }))
        << files->statusLabel()->text().toStdString();
}

// A session that cannot get through says why in the tab itself, in red, with what to check for the
// profile's way of logging in and the buttons that do something about it; the whole text is the
// bar's tooltip, and the bottom bar's line carries its own whole text as tooltip. It does not knock
// again by itself. "Profil bearbeiten" opens the editor for the profile; "Erneut verbinden" takes
// the profile as it is saved now and gets through, and the bar goes.
TEST_F(MainWindowViewSshTest, AFailedLoginSaysWhyInTheTabAndRetriesOnRequest)
{
    SSHHost alpha = profile(QStringLiteral("alpha"));
    alpha.username = QStringLiteral("niemand");
    m_shell->hostStore()->add(alpha);
    MainWindowView *view = window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view));
    clickRow(view->sidebar(), sidebarRows(view->sidebar(), SidebarKind::profile).constFirst());
    ASSERT_EQ(m_shell->tabs().size(), 1);
    const std::shared_ptr<TerminalTab> tab = m_shell->tabs().first();
    ASSERT_TRUE(Spin::until([&] { return shownFailureBar(view) != nullptr; }, 15000)) << tab->status().toStdString();
    ConnectionFailureBar *bar = shownFailureBar(view);

    const QString refusal = QStringLiteral("Anmeldung als „niemand“ abgelehnt.");
    EXPECT_EQ(tab->failure(), (ConnectionFailure{ConnectionFailure::Kind::login, refusal}));
    EXPECT_EQ(bar->titleLabel()->text(), QStringLiteral("Anmeldung fehlgeschlagen"));
    EXPECT_EQ(bar->titleLabel()->palette().color(QPalette::WindowText), ConnectionFailureBar::red(bar->palette()));
    EXPECT_EQ(bar->messageText()->toPlainText(), refusal);
    ASSERT_TRUE(bar->hintText());
    const QString hint = bar->hintText()->toPlainText();
    EXPECT_TRUE(hint.contains(QStringLiteral("eigenen SSH-Key"))) << hint.toStdString();
    EXPECT_FALSE(hint.contains(QStringLiteral("quorvane-Schlüssel"))) << hint.toStdString();
    EXPECT_EQ(bar->toolTip(), QStringLiteral("Anmeldung fehlgeschlagen\n") + refusal + QLatin1Char('\n') + hint);
    ASSERT_TRUE(bar->editButton() && bar->retryButton());
    EXPECT_EQ(bar->editButton()->text(), QStringLiteral("Profil bearbeiten"));
    EXPECT_EQ(bar->retryButton()->text(), QStringLiteral("Erneut verbinden"));
    EXPECT_FALSE(bar->profilesButton());
    // The password profile is told about its password, not about keys.
    ConnectionFailure login{ConnectionFailure::Kind::login, refusal};
    EXPECT_TRUE(ConnectionFailureBar::hint(login, AuthKind::password).contains(QStringLiteral("Passwort")));
    EXPECT_FALSE(ConnectionFailureBar::hint(login, AuthKind::password).contains(QStringLiteral("authorized_keys")));

    EXPECT_EQ(tab->health(), SessionHealth::error);
    auto *statusDot = view->bottomBar()->statusArea()->findChild<HealthDot *>(QStringLiteral("statusDot"));
    ASSERT_TRUE(statusDot);
    EXPECT_EQ(statusDot->colour(), HealthDot::red());
    const auto *statusText = view->bottomBar()->statusArea()->findChild<QLabel *>(QStringLiteral("statusText"));
    ASSERT_TRUE(statusText);
    EXPECT_EQ(statusText->toolTip(), QStringLiteral("Fehler: ") + refusal);
    expectWholeAboveTerminal(view, bar);
    shootFailure(m_shell.get(), view, QStringLiteral("connection-failure-login"));
    Spin::wait(1500); // for an attempt of its own
    EXPECT_EQ(tab->status(), QStringLiteral("Fehler: ") + refusal) << "no attempt of its own";
    ASSERT_EQ(shownFailureBar(view), bar);

    // The buttons take no focus from the terminal, where typing goes on.
    SessionDetailView *detail = view->detail()->sessionDetail();
    detail->mainTerminal()->setFocus(Qt::OtherFocusReason);
    QTest::mouseClick(bar->editButton(), Qt::LeftButton);
    ASSERT_TRUE(Spin::until([&] { return view->editor() != nullptr; }));
    EXPECT_EQ(view->editor()->host().id, alpha.id);
    EXPECT_EQ(view->editor()->host().username, QStringLiteral("niemand"));
    view->editor()->close();

    // The user corrects the saved profile; the new attempt logs in with it.
    alpha.username = m_server.loginUser();
    m_shell->hostStore()->update(alpha);
    view->activateWindow();
    detail->mainTerminal()->setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(Spin::until([&] { return QApplication::focusWidget() == detail->mainTerminal(); }));
    QTest::mouseClick(bar->retryButton(), Qt::LeftButton);
    ASSERT_TRUE(Spin::until([&] { return tab->connected(); }, 20000))
        << tab->status().toStdString() << " " << tab->controller()->terminal()->columns() << "x"
        << tab->controller()->terminal()->rows() << " " << tab->controller()->transcript().right(300).toStdString();
    EXPECT_FALSE(tab->failure().has_value());
    EXPECT_TRUE(Spin::until([&] { return shownFailureBar(view) == nullptr; }));
    EXPECT_EQ(QApplication::focusWidget(), detail->mainTerminal());
}

// A server that cannot be reached: the reason in red after the first attempt, "Erneut versuchen",
// and no attempts of its own.
TEST_F(MainWindowViewSshTest, AnUnreachableServerSaysWhyAfterTheFirstAttempt)
{
    quint16 port = 0;
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        port = probe.serverPort();
    }
    SSHHost dead = profile(QStringLiteral("dead"));
    dead.port = port;
    MainWindowView *view = window();
    const std::shared_ptr<TerminalTab> tab = m_sessions->openSSHSession(dead);
    ASSERT_TRUE(tab);
    ASSERT_TRUE(Spin::until([&] { return shownFailureBar(view) != nullptr; }, 15000)) << tab->status().toStdString();
    ConnectionFailureBar *bar = shownFailureBar(view);
    const QString reason = QStringLiteral("Verbindung zu 127.0.0.1:%1 abgelehnt.").arg(port);
    EXPECT_EQ(tab->status(), QStringLiteral("Fehler: ") + reason);
    EXPECT_EQ(bar->titleLabel()->text(), QStringLiteral("Verbindung fehlgeschlagen"));
    EXPECT_EQ(bar->messageText()->toPlainText(), reason);
    EXPECT_EQ(bar->retryButton()->text(), QStringLiteral("Erneut versuchen"));
    EXPECT_EQ(tab->health(), SessionHealth::error);
    expectWholeAboveTerminal(view, bar);
    shootFailure(m_shell.get(), view, QStringLiteral("connection-failure-unreachable"));
    // Without the sidebar the row is wide enough for the buttons beside the texts, and the bar is
    // as tall as its texts at the new width.
    view->setSidebarVisible(false);
    ASSERT_TRUE(Spin::until([&] { return bar->width() >= view->width() - 20; }, 3000));
    expectWholeAboveTerminal(view, bar);
    if (qEnvironmentVariable("QT_SCALE_FACTOR", QStringLiteral("1")) == QStringLiteral("1")) {
        EXPECT_TRUE(bar->buttonsBeside());
        EXPECT_EQ(bar->height(), bar->heightAt(bar->width()));
    }
    shootFailure(m_shell.get(), view, QStringLiteral("connection-failure-unreachable-wide"));
    view->setSidebarVisible(true);
    Spin::wait(1500); // for an attempt of its own
    EXPECT_EQ(tab->status(), QStringLiteral("Fehler: ") + reason);
    EXPECT_EQ(tab->controller()->reconnectAttempts(), 0);

    // Retried, it fails once more and says so again.
    QSignalSpy statuses(tab.get(), &TerminalTab::statusChanged);
    QTest::mouseClick(bar->retryButton(), Qt::LeftButton);
    ASSERT_TRUE(Spin::until([&] { return statuses.size() >= 2 && shownFailureBar(view); }, 15000));
    EXPECT_EQ(tab->status(), QStringLiteral("Fehler: ") + reason);
    EXPECT_EQ(statuses.size(), 2);
}

// The server comes back with another host key: the tab ends red with both fingerprints and how to
// reset the pin, the dots turn red, a desktop alert is raised for it, and nothing knocks again.
TEST_F(MainWindowViewSshTest, AChangedHostKeyEndsRedWithBothFingerprints)
{
    const SSHHost alpha = profile(QStringLiteral("alpha"));
    m_shell->hostStore()->add(alpha);
    MainWindowView *view = window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view));
    const std::shared_ptr<TerminalTab> tab = m_sessions->openSSHSession(alpha);
    ASSERT_TRUE(tab);
    ASSERT_TRUE(Spin::until([&] { return tab->connected(); }, 20000));
    const QString oldPin = m_server.hostKeyFingerprint();
    QSignalSpy alerts(m_shell.get(), &QuorvaneShell::connectionAlert);

    m_server.dropSessions();
    QString error;
    ASSERT_TRUE(m_server.restartWithNewHostKey(&error)) << error.toStdString();
    ASSERT_TRUE(Spin::until([&] { return shownFailureBar(view) != nullptr; }, 30000)) << tab->status().toStdString();
    ConnectionFailureBar *bar = shownFailureBar(view);
    ASSERT_TRUE(tab->failure().has_value());
    EXPECT_EQ(tab->failure()->kind, ConnectionFailure::Kind::hostKeyChanged);
    const QString message = bar->messageText()->toPlainText();
    EXPECT_TRUE(message.startsWith(QStringLiteral("\u26A0\uFE0F HOST-KEY VON 127.0.0.1:%1 HAT SICH GEÄNDERT").arg(m_server.port())))
        << message.toStdString();
    EXPECT_TRUE(message.contains(QStringLiteral("Gepinnt: ") + oldPin + QStringLiteral(", jetzt: ") +
                                 m_server.hostKeyFingerprint()));
    EXPECT_EQ(tab->status(), QStringLiteral("Fehler: ") + message);
    EXPECT_EQ(bar->titleLabel()->text(), QStringLiteral("Host-Key hat sich geändert – Verbindung abgebrochen"));
    ASSERT_TRUE(bar->hintText());
    EXPECT_TRUE(bar->hintText()->toPlainText().contains(QStringLiteral("„Host-Key zurücksetzen“")));
    ASSERT_TRUE(bar->profilesButton());
    EXPECT_EQ(bar->profilesButton()->text(), QStringLiteral("Profile öffnen"));
    EXPECT_EQ(bar->retryButton()->text(), QStringLiteral("Erneut verbinden"));
    EXPECT_FALSE(bar->editButton());
    EXPECT_EQ(tab->health(), SessionHealth::error);
    const QList<int> sessionRows = sidebarRows(view->sidebar(), SidebarKind::session);
    ASSERT_EQ(sessionRows.size(), 1);
    EXPECT_EQ(view->sidebar()->delegate()->layout(sessionRows.constFirst()).symbolColour, HealthDot::red());
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_EQ(alerts.first().at(0).toUuid(), tab->id());
    EXPECT_EQ(alerts.first().at(1).toString(), QStringLiteral("Host-Key von alpha abgelehnt"));
    EXPECT_EQ(alerts.first().at(2).toString(), message);
    expectWholeAboveTerminal(view, bar);
    shootFailure(m_shell.get(), view, QStringLiteral("connection-failure-host-key"));

    Spin::wait(2500); // for an attempt of its own
    EXPECT_EQ(tab->status(), QStringLiteral("Fehler: ") + message);
    EXPECT_EQ(alerts.size(), 1);
    EXPECT_EQ(m_shell->knownHosts()->pinnedFingerprint(alpha.host, int(alpha.port)), oldPin);

    // Once the pin is reset, "Erneut verbinden" gets through.
    m_shell->knownHosts()->forget(alpha.host, int(alpha.port));
    QTest::mouseClick(bar->retryButton(), Qt::LeftButton);
    ASSERT_TRUE(Spin::until([&] { return tab->connected(); }, 20000)) << tab->status().toStdString();
    EXPECT_TRUE(Spin::until([&] { return shownFailureBar(view) == nullptr; }));
}

// A server's key that could not be pinned (the data folder's disk is full): the session runs, and
// the tab's status line says the key is trusted in this run only, until a later write pins it.
TEST_F(MainWindowViewSshTest, AHostKeyThatCouldNotBePinnedSaysSoInTheStatusLine)
{
    SmallDisk disk(AppSupportPaths::appSupportDirectory());
    if (!disk.unavailableReason().isEmpty())
        GTEST_SKIP() << disk.unavailableReason().toStdString();
    const SSHHost alpha = profile(QStringLiteral("alpha"));
    m_shell->hostStore()->add(alpha);
    MainWindowView *view = window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view));
    disk.fill();
    const std::shared_ptr<TerminalTab> tab = m_sessions->openSSHSession(alpha);
    ASSERT_TRUE(tab);
    ASSERT_TRUE(Spin::until([&] { return tab->connected(); }, 20000));
    QWidget *status = view->bottomBar()->statusArea();
    ASSERT_TRUE(Spin::until([&] {
        return labelText(status, QStringLiteral("statusText")) == TerminalSessionController::connectedStatus(false);
    })) << labelText(status, QStringLiteral("statusText")).toStdString();
    EXPECT_EQ(status->findChild<QLabel *>(QStringLiteral("statusText"))->toolTip(),
              QStringLiteral("verbunden \u2013 Host-Key nicht gepinnt (nicht gespeichert)"));
    shootFailure(m_shell.get(), view, QStringLiteral("host-key-not-pinned"));

    disk.mend();
    SaveFailures::instance()->retryNow();
    EXPECT_TRUE(
        Spin::until([&] { return labelText(status, QStringLiteral("statusText")) == QStringLiteral("verbunden"); }));
    EXPECT_TRUE(m_shell->knownHosts()->isPinSaved(alpha.host, int(alpha.port)));
}

// A keyring that takes the calls and answers none (as one that waits for its password): the tab
// opens at once and the window goes on handling events while connecting waits for it; then the tab
// says in red what to do, with "Erneut versuchen" only, never a status code.
TEST_F(MainWindowViewTest, AKeyringThatDoesNotAnswerLeavesTheWindowResponsive)
{
    SessionBus bus(SessionBus::Keyring::silent);
    QV_START_PEER_OR_SKIP(bus);
    KeyringAccess::setTimeLimitMs(1500);
    SSHHost vault = named(QStringLiteral("tresor"), QStringLiteral("root"), QStringLiteral("127.0.0.1"));
    vault.authKind = AuthKind::password;
    m_shell->hostStore()->add(vault);
    MainWindowView *view = window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view));
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(20);
    QElapsedTimer clock;
    clock.start();
    clickRow(view->sidebar(), sidebarRows(view->sidebar(), SidebarKind::profile).constFirst());
    EXPECT_LT(clock.elapsed(), 500) << "the tap waited for the keyring";
    ASSERT_EQ(m_shell->tabs().size(), 1);
    const std::shared_ptr<TerminalTab> tab = m_shell->tabs().first();
    EXPECT_EQ(m_sessions->selectedSessionID(), tab->id());
    ASSERT_TRUE(Spin::until([&] { return shownFailureBar(view) != nullptr; }, 10000)) << tab->status().toStdString();
    EXPECT_GE(clock.elapsed(), 1400);
    // Most of the 20-ms ticks came while the keyring was asked.
    EXPECT_GT(ticks, 1400 / 20 / 2);
    ConnectionFailureBar *bar = shownFailureBar(view);
    const QString advice = QStringLiteral("Zugangsdaten konnten nicht aus dem Schlüsselbund gelesen werden. Der "
                                          "Schlüsselbund antwortet nicht: Entsperre ihn, falls er nach seinem "
                                          "Passwort fragt, und versuche es erneut.");
    EXPECT_EQ(bar->titleLabel()->text(), QStringLiteral("Kein Zugriff auf den Schlüsselbund"));
    EXPECT_EQ(bar->messageText()->toPlainText(), advice);
    EXPECT_FALSE(bar->hintText());
    EXPECT_FALSE(bar->editButton());
    EXPECT_FALSE(bar->profilesButton());
    EXPECT_EQ(bar->retryButton()->text(), QStringLiteral("Erneut versuchen"));
    EXPECT_EQ(tab->status(), QStringLiteral("Fehler: ") + advice);
    EXPECT_EQ(tab->health(), SessionHealth::error);
    EXPECT_EQ(tab->controller()->connection(), nullptr);
    expectWholeAboveTerminal(view, bar);
    shootFailure(m_shell.get(), view, QStringLiteral("connection-failure-keyring"));

    // The keyring answers at last, with a refusal: "Erneut versuchen" asks it again and says so.
    bus.wakeKeyring();
    const QPointer<ConnectionFailureBar> first(bar);
    QTest::mouseClick(bar->retryButton(), Qt::LeftButton);
    ASSERT_TRUE(Spin::until([&] { return !first && shownFailureBar(view); }, 10000)) << tab->status().toStdString();
    EXPECT_EQ(shownFailureBar(view)->messageText()->toPlainText(),
              QStringLiteral("Zugangsdaten konnten nicht aus dem Schlüsselbund gelesen werden. Der Schlüsselbund "
                             "hat den Zugriff abgelehnt: Entsperre ihn und versuche es erneut."));
}

} // namespace
