/*
 * Drives the snippet window through its own child widgets, looked up by object name, and checks
 * that every tested edit arrives both in the SnippetStore and in the snippets.json behind it. The
 * view works on the store through a pointer, so each test declares the store first and lets it
 * outlive the view. The file outlives a single test, which is why tests that compare its content
 * or row numbers first replace the list. Reading it requires waiting for pending writes. Tests
 * about keys, focus or the wheel need a window that is really shown and active.
 */
#include "Hosts/View/SnippetsView.h"
#include "Hosts/SnippetStore.h"
#include "Services/AppSupportPaths.h"
#include "Services/StoreFile.h"
#include "Views/WheelGuard.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTest>
#include <QToolButton>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace {

// Returns the titles in file order, read from disk so that a change kept only in memory is
// noticed. Without the wait for pending writes the file could still hold an older state. A file
// that cannot be opened gives an empty list, while broken JSON or an entry without a title throws
// and fails the test.
QStringList fileTitles()
{
    StoreFile::waitForWrites();
    QFile file(AppSupportPaths::file(QStringLiteral("snippets.json")));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList titles;
    for (const auto &entry : nlohmann::json::parse(file.readAll().toStdString()))
        titles << QString::fromStdString(entry.at("title").get<std::string>());
    return titles;
}

TEST(SnippetsViewTest, AddEditRemoveAndMove)
{
    SnippetStore store;
    // Empties the list so that rows 0 and 1 below are exactly the two snippets added here.
    store.setSnippets({});
    SnippetsView view(&store);
    EXPECT_EQ(view.list()->count(), 0);
    EXPECT_FALSE(view.showsEditor());
    EXPECT_FALSE(view.removeButton()->isEnabled());

    view.findChild<QToolButton *>(QStringLiteral("add"))->click();
    view.findChild<QToolButton *>(QStringLiteral("add"))->click();
    ASSERT_EQ(store.snippets().size(), 2);
    // A new snippet goes to the end of the list and becomes the selection, so all edits below
    // concern row 1 while row 0 keeps its default title.
    EXPECT_EQ(store.snippets()[1].title, QStringLiteral("Neues Snippet"));
    EXPECT_EQ(view.selection(), store.snippets()[1].id);
    EXPECT_TRUE(view.removeButton()->isEnabled());

    // Each keystroke lands in the store and its file.
    auto *title = view.findChild<QLineEdit *>(QStringLiteral("title"));
    title->clear();
    // QLineEdit sends textEdited only for input by the user, not for clear(), so the signal is
    // emitted by hand.
    emit title->textEdited(QString());
    // The placeholder belongs to the list row alone. If it were written back into the field, the
    // keystrokes below would be added to it.
    EXPECT_EQ(view.list()->item(1)->text(), QStringLiteral("(ohne Titel)"));
    EXPECT_TRUE(title->text().isEmpty());
    QTest::keyClicks(title, QStringLiteral("Deploy"));
    EXPECT_EQ(fileTitles(), QStringList({"Neues Snippet", "Deploy"}));

    view.findChild<QPlainTextEdit *>(QStringLiteral("command"))
        ->setPlainText(QStringLiteral("git checkout {{ branch }} && git pull {{branch}} {{remote}}\\n"));
    // The row's second line names each variable once, in order of first appearance: "{{ branch }}"
    // and "{{branch}}" differ only in inner spaces and count as one, then "{{remote}}" follows.
    EXPECT_EQ(view.list()->item(1)->text(), QStringLiteral("Deploy\n{{branch}} {{remote}}"));
    auto *variables = view.findChild<QLabel *>(QStringLiteral("variables"));
    EXPECT_EQ(variables->text(), QStringLiteral("Variablen: branch, remote"));
    // The window is never shown in this test, so isVisible() would be false for every child.
    // isVisibleTo() tells whether the label would appear along with the view.
    EXPECT_TRUE(variables->isVisibleTo(&view));

    auto *trigger = view.findChild<QComboBox *>(QStringLiteral("trigger"));
    auto *hint = view.findChild<QLabel *>(QStringLiteral("onConnectHint"));
    EXPECT_EQ(trigger->currentText(), QStringLiteral("Manuell"));
    EXPECT_FALSE(hint->isVisibleTo(&view));
    trigger->setCurrentIndex(1);
    // As with the title, setCurrentIndex() does not send activated, which Qt keeps for a choice
    // made by the user.
    emit trigger->activated(1);
    EXPECT_EQ(store.snippets()[1].trigger, SnippetTrigger::onConnect);
    EXPECT_TRUE(hint->isVisibleTo(&view));
    trigger->setCurrentIndex(0);
    emit trigger->activated(0);
    EXPECT_EQ(store.snippets()[1].trigger, SnippetTrigger::manual);

    // The last row dragged to the top.
    view.move({1}, 0);
    EXPECT_EQ(fileTitles(), QStringList({"Deploy", "Neues Snippet"}));
    // The selection follows the snippet and not the row number: "Deploy" was selected in row 1 and
    // still is in row 0. The removal below therefore takes "Deploy" and leaves "Neues Snippet".
    EXPECT_EQ(view.selectedIndex(), 0);

    view.removeButton()->click();
    EXPECT_EQ(fileTitles(), QStringList({"Neues Snippet"}));
    // The remaining snippet does not inherit the selection, so a second click cannot remove it by
    // accident.
    EXPECT_FALSE(view.selection().has_value());
    EXPECT_FALSE(view.showsEditor());
}

// Escape closes the shown window from each of its fields and the list, and what was typed just
// before is kept.
TEST(SnippetsViewTest, EscapeClosesTheWindowFromWhereverTheKeyboardIs)
{
    SnippetStore store;
    store.setSnippets({});
    // All four rounds share one store but get a fresh view each. The first round adds the snippet
    // and the later ones select it again, so the file ends with a single title.
    for (const char *focus : {"list", "title", "command", "trigger"}) {
        SnippetsView view(&store);
        view.setWindowTitle(QStringLiteral("Snippets"));
        if (store.snippets().isEmpty())
            view.addSnippet();
        else
            view.setSelection(store.snippets().first().id);
        view.show();
        // Qt gives keyboard focus only within an active window, so the focus check below would
        // fail without these waits.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
        view.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
        QWidget *target = QLatin1String(focus) == QLatin1String("list")
                              ? static_cast<QWidget *>(view.list())
                              : view.findChild<QWidget *>(QString::fromLatin1(focus));
        ASSERT_TRUE(target) << focus;
        target->setFocus(Qt::OtherFocusReason);
        ASSERT_EQ(QApplication::focusWidget(), target) << focus;
        // Focus given with OtherFocusReason does not select the field's text, unlike focus by Tab,
        // so the typed words are appended instead of replacing the title.
        if (QLatin1String(focus) == QLatin1String("title"))
            QTest::keyClicks(target, QStringLiteral(" vor Esc"));
        // The key goes to the focused child and not to the window, since the point is that Escape
        // works from there.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        EXPECT_FALSE(view.isVisible()) << focus;
    }
    EXPECT_EQ(fileTitles(), QStringList({"Neues Snippet vor Esc"}));
}

// One wheel step over the unfocused "Auslöser" box (no page scrolls around it) changes nothing and
// saves nothing.
TEST(SnippetsViewTest, WheelOverTheUnfocusedTriggerChangesNothing)
{
    WheelGuard::guardEveryControl();
    SnippetStore store;
    store.setSnippets({});
    SnippetsView view(&store);
    view.resize(640, 480);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    QApplication::setActiveWindow(&view);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    view.findChild<QToolButton *>(QStringLiteral("add"))->click();
    ASSERT_EQ(store.snippets().size(), 1);
    // The bytes are taken after the new snippet has been written, so any difference later on can
    // only come from the wheel.
    const QByteArray saved = [] {
        StoreFile::waitForWrites();
        QFile file(AppSupportPaths::file(QStringLiteral("snippets.json")));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    auto *title = view.findChild<QLineEdit *>(QStringLiteral("title"));
    // The focus has to sit somewhere other than the trigger box, and it must still be there after
    // the wheel step.
    title->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), title);

    auto *trigger = view.findChild<QComboBox *>(QStringLiteral("trigger"));
    // Sends one step down (-120) to the native window, so that Qt itself finds the widget under
    // the point, as with a real wheel. An unguarded combo box would go from index 0 to 1 even
    // without focus.
    const auto turnWheel = [&] {
        const QPoint local = trigger->mapTo(&view, trigger->rect().center());
        QWheelEvent wheel(QPointF(local), QPointF(view.mapToGlobal(local)), QPoint(), QPoint(0, -120),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(view.windowHandle(), &wheel);
        QApplication::processEvents();
    };
    turnWheel();
    EXPECT_EQ(trigger->currentIndex(), 0);
    EXPECT_NE(store.snippets().constFirst().trigger, std::optional(SnippetTrigger::onConnect));
    StoreFile::waitForWrites();
    QFile file(AppSupportPaths::file(QStringLiteral("snippets.json")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), saved);
    EXPECT_EQ(QApplication::focusWidget(), title);
}

// Typing into a command keeps what the editor cannot show as such: its CR LF line breaks, no-break
// spaces and U+2028 line separators.
TEST(SnippetsViewTest, EditingACommandKeepsItsLineBreaksAndSpecialSpaces)
{
    SnippetStore store;
    Snippet snippet;
    snippet.title = QStringLiteral("Windows");
    snippet.command = QStringLiteral("echo a\u00a0b\u2028c\r\ndir\r\n");
    store.setSnippets({snippet});
    SnippetsView view(&store);
    view.setSelection(snippet.id);
    view.show();
    view.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    auto *command = view.findChild<QPlainTextEdit *>(QStringLiteral("command"));
    command->setFocus();
    // The command ends in a line break, so the cursor now stands on an empty last line and "cls"
    // becomes a line of its own.
    command->moveCursor(QTextCursor::End);
    ASSERT_EQ(QApplication::focusWidget(), command);
    // Showing and selecting it changed nothing.
    EXPECT_EQ(store.snippets()[0].command, snippet.command);

    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("cls"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    // The typed Return is stored as CR LF like the breaks around it: "dir\r\n" becomes
    // "dir\r\ncls\r\n".
    EXPECT_EQ(store.snippets()[0].command, QStringLiteral("echo a\u00a0b\u2028c\r\ndir\r\ncls\r\n"));
}

TEST(SnippetsViewTest, ReplacedListDropsTheSelection)
{
    SnippetStore store;
    SnippetsView view(&store);
    view.addSnippet();
    EXPECT_TRUE(view.showsEditor());
    store.setSnippets(SnippetStore::defaults());
    EXPECT_FALSE(view.showsEditor());
    EXPECT_FALSE(view.removeButton()->isEnabled());
    const qsizetype count = store.snippets().size();
    // Called directly because a click on the disabled button would do nothing anyway. Without a
    // selection the call must leave the count as it is.
    view.removeSelected();
    EXPECT_EQ(store.snippets().size(), count);
}

} // namespace
