/*
 * Exercises the editor for user themes against a real store and shell: adding, renaming, deleting,
 * colour picking, activating and importing. Each step acts on the editor's own widgets, found by
 * object name or accessor, and is then checked in the list, in the store, in the shell's selected
 * id or in the saved file. Selecting a theme in the editor and activating it for the terminals are
 * separate states, and many checks make sure that one does not change the other. The fixture
 * starts each test with cleared settings and an empty store.
 */
#include "Terminal/View/ThemeEditorView.h"
#include "App/QuorvaneShell.h"
#include "Services/AppSupportPaths.h"
#include "Services/StoreFile.h"
#include "Terminal/CustomThemeStore.h"
#include "Terminal/TerminalTheme.h"

#include "fixtures/Spin.h"

#include <QColorDialog>
#include <QFile>
#include <QFontDatabase>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace {

// The macro is joined to the literal at compile time, so the samples are found under the source
// tree whatever the working directory is.
const QString kSamples = QStringLiteral(QUORVANE_SOURCE_DIR "/tests/fixtures/golden/itermcolors/");

// Builds a theme whose colours default to readable values, so a test spells out just the fields it
// is about.
CustomThemeDef theme(const QString &id, const QString &name, const QString &fg = QStringLiteral("#FFFFFF"),
                     const QString &bg = QStringLiteral("#000000"), const QString &caret = QStringLiteral("#FF0000"))
{
    return {id, name, fg, bg, caret};
}

// Reads the theme names from disk, in file order, to prove that a change was saved and not merely
// held in memory. Pending writes have to finish first, or the file could still show an earlier
// state. A file that cannot be opened gives an empty list.
QStringList fileNames()
{
    StoreFile::waitForWrites();
    QFile file(AppSupportPaths::file(QStringLiteral("themes.json")));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList names;
    for (const auto &entry : nlohmann::json::parse(file.readAll().toStdString()))
        names << QString::fromStdString(entry.at("name").get<std::string>());
    return names;
}

// Looks the row widget up anew on every call, so a check does not hold on to a widget from before
// the list changed.
QWidget *row(const ThemeEditorView &view, int index)
{
    return view.list()->itemWidget(view.list()->item(index));
}

QString rowName(const ThemeEditorView &view, int index)
{
    return row(view, index)->findChild<QLabel *>(QStringLiteral("name"))->text();
}

// An unmarked row has no "check" label at all, so its mere presence is the answer.
bool rowChecked(const ThemeEditorView &view, int index)
{
    return row(view, index)->findChild<QLabel *>(QStringLiteral("check")) != nullptr;
}

// Item rectangles are in viewport coordinates, so the click goes to the viewport and not to the
// list itself.
void clickRow(const ThemeEditorView &view, int index)
{
    const QRect rect = view.list()->visualItemRect(view.list()->item(index));
    QTest::mouseClick(view.list()->viewport(), Qt::LeftButton, {}, rect.center());
}

// Takes a point in the widget's own coordinates and scales it, since the grabbed image has more
// pixels than that on a high-density screen.
QColor pixel(QWidget *widget, QPoint at)
{
    return widget->grab().toImage().pixelColor(at * widget->devicePixelRatioF());
}

// The sum of the channel differences, from 0 for equal colours to 765 between black and white. It
// suffices to tell which of two colours a pixel is nearer to.
double distance(const QColor &a, const QColor &b)
{
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
}

class ThemeEditorViewTest : public testing::Test {
protected:
    // The shell is already made here and its store may have loaded themes an earlier test saved;
    // they are dropped before the test body runs.
    void SetUp() override { shell.customThemes()->setThemes({}); }

    // The workspace reads the active theme from the settings when it is made, so they are
    // cleared first: a theme an earlier test activated must not carry over.
    struct FreshSettings {
        FreshSettings() { QSettings().clear(); }
    } freshSettings;
    // Members are made in the order they are declared: the settings are cleared first, then the
    // shell reads them, and `store` takes its pointer from the finished shell. Moving the shell up
    // would let it read the old settings.
    QuorvaneShell shell;
    CustomThemeStore *store = shell.customThemes();
};

TEST_F(ThemeEditorViewTest, AddRenameAndDelete)
{
    ThemeEditorView view(store, &shell);
    EXPECT_FALSE(view.showsEditor());
    EXPECT_FALSE(view.removeButton()->isEnabled());
    EXPECT_EQ(view.findChild<QLabel *>(QStringLiteral("emptyEditor"))->text(),
              QStringLiteral("Theme wählen oder anlegen"));

    auto *add = view.findChild<QToolButton *>(QStringLiteral("add"));
    add->click();
    ASSERT_EQ(store->themes().size(), 1);
    const CustomThemeDef first = store->themes()[0];
    EXPECT_EQ(first.name, QStringLiteral("Mein Theme 1"));
    // The id is the fixed prefix and eight upper-case hex digits. It is what tells themes apart,
    // as names may repeat.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^custom-[0-9A-F]{8}$")).match(first.id).hasMatch()) << first.id.toStdString();
    EXPECT_EQ(first.fg, QStringLiteral("#E9EEFF"));
    EXPECT_EQ(first.bg, QStringLiteral("#12100F"));
    EXPECT_EQ(first.caret, QStringLiteral("#00D1FF"));
    EXPECT_EQ(view.selection(), first.id);
    EXPECT_TRUE(view.showsEditor());
    EXPECT_TRUE(view.removeButton()->isEnabled());
    EXPECT_EQ(shell.selectedThemeID(), QStringLiteral("black")); // added, not activated
    EXPECT_FALSE(rowChecked(view, 0));

    // The swatch: "Aa" in the light text colour on the dark background.
    auto *swatch = row(view, 0)->findChild<QWidget *>(QStringLiteral("swatch"));
    ASSERT_TRUE(swatch);
    EXPECT_EQ(swatch->size(), QSize(26, 18));
    const QImage image = swatch->grab().toImage();
    const QColor fg(0xE9, 0xEE, 0xFF);
    const QColor bg(0x12, 0x10, 0x0F);
    // Two pixels from the left and at half of the 18 pixel height, the point lies beside the
    // letters and must show plain background.
    EXPECT_EQ(image.pixelColor(2 * image.devicePixelRatio(), 9 * image.devicePixelRatio()), bg);
    bool textDrawn = false;
    for (int y = 0; y < image.height(); ++y) {
        // Antialiased letters need not contain the exact text colour, so one pixel nearer to it
        // than to the background counts as drawn text.
        for (int x = 0; x < image.width(); ++x)
            textDrawn = textDrawn || distance(image.pixelColor(x, y), fg) < distance(image.pixelColor(x, y), bg);
    }
    EXPECT_TRUE(textDrawn);

    // Numbers count the themes before adding, so they repeat after a delete.
    add->click();
    view.list()->setCurrentRow(0);
    EXPECT_EQ(view.selection(), first.id);
    view.removeButton()->click();
    EXPECT_EQ(view.selection(), std::nullopt);
    EXPECT_FALSE(view.showsEditor());
    EXPECT_FALSE(view.removeButton()->isEnabled());
    ASSERT_EQ(store->themes().size(), 1);
    add->click();
    ASSERT_EQ(store->themes().size(), 2);
    EXPECT_EQ(store->themes()[0].name, QStringLiteral("Mein Theme 2"));
    EXPECT_EQ(store->themes()[1].name, QStringLiteral("Mein Theme 2"));
    EXPECT_NE(store->themes()[0].id, store->themes()[1].id);
    // The new theme goes to the end of the list and is selected there, which makes the name field
    // below belong to row 1.
    EXPECT_EQ(view.selectedIndex(), 1);

    // Every keystroke is saved; an empty name is listed as "(ohne Name)" while the field stays empty.
    auto *name = view.findChild<QLineEdit *>(QStringLiteral("name"));
    name->clear();
    // QLineEdit sends textEdited only for edits by the user, not for clear(), so the signal is
    // raised by hand.
    emit name->textEdited(QString());
    EXPECT_EQ(rowName(view, 1), QStringLiteral("(ohne Name)"));
    EXPECT_TRUE(name->text().isEmpty());
    EXPECT_TRUE(store->themes()[1].name.isEmpty());
    // The keys arrive one at a time, and each is saved and listed. If the field were refilled
    // badly in between, with the cursor moved or the placeholder put in, the word would not come
    // out whole.
    QTest::keyClicks(name, QStringLiteral("Ozean"));
    EXPECT_EQ(fileNames(), QStringList({"Mein Theme 2", "Ozean"}));
    EXPECT_EQ(rowName(view, 1), QStringLiteral("Ozean"));
    EXPECT_EQ(name->text(), QStringLiteral("Ozean"));
}

TEST_F(ThemeEditorViewTest, ColourPickersWriteEveryChangeLive)
{
    // An unreadable colour text shows as black until a colour is picked for it.
    store->setThemes({theme(QStringLiteral("t1"), QStringLiteral("Eins"), QStringLiteral("nicht-hex"))});
    ThemeEditorView view(store, &shell);
    view.show();
    view.setSelection(QStringLiteral("t1"));

    // Opens the colour dialog by its button, sets a colour and closes it, and returns the colour
    // the dialog had shown at first. Closing does not confirm anything, so the value must already
    // have been written when the current colour changed. If no dialog appears, the result is an
    // invalid colour.
    const auto pick = [&](const QString &button, const QColor &colour) {
        view.findChild<QToolButton *>(button)->click();
        auto *dialog = view.findChild<QColorDialog *>();
        EXPECT_TRUE(dialog && dialog->isVisible());
        if (!dialog)
            return QColor();
        EXPECT_FALSE(dialog->testOption(QColorDialog::ShowAlphaChannel));
        EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
        const QColor before = dialog->currentColor();
        dialog->setCurrentColor(colour);
        dialog->close();
        // The dialog may be deleted later than it closes. Without this wait the next pick could
        // find the old one.
        Spin::until([&] { return !view.findChild<QColorDialog *>(); });
        return before;
    };
    // The stored text "nicht-hex" is no colour, so the dialog has to start from black. The picked
    // colour carries an alpha of 100 to show that it does not get into the saved text.
    EXPECT_EQ(pick(QStringLiteral("fg"), QColor(0x12, 0x34, 0x56, 100)), QColor(Qt::black));
    EXPECT_EQ(store->themes()[0].fg, QStringLiteral("#123456")); // alpha dropped
    pick(QStringLiteral("bg"), QColor(0x20, 0x30, 0x40));
    pick(QStringLiteral("caret"), QColor(0xFF, 0x80, 0x00));
    // Comparing the whole theme also shows that three picks left its id and name alone and that no
    // pick undid another.
    EXPECT_EQ(store->themes()[0], theme(QStringLiteral("t1"), QStringLiteral("Eins"), QStringLiteral("#123456"),
                                        QStringLiteral("#203040"), QStringLiteral("#FF8000")));
    // The registry the terminals read has the change.
    ASSERT_EQ(TerminalTheme::custom().size(), 1);
    EXPECT_EQ(TerminalTheme::custom()[0].background, ThemeColor::rgb(0x20, 0x30, 0x40));

    // The preview follows: background around the text, the caret after the prompt "> ".
    auto *preview = view.findChild<QWidget *>(QStringLiteral("preview"));
    ASSERT_TRUE(preview);
    // Close to the right edge and at half height, the point is clear of the text and the caret.
    EXPECT_EQ(pixel(preview, {preview->width() - 12, preview->height() / 2}), QColor(0x20, 0x30, 0x40));
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(12);
    const QFontMetrics metrics(mono);
    // The caret starts after a margin of 8 pixels and the width of the prompt; 3 more pixels lead
    // into its inside. This works only with the font the preview draws with, hence the fixed font
    // at 12 pixels.
    const int caretLeft = 8 + metrics.horizontalAdvance(QStringLiteral("> "));
    // The second line lies below the margin, one line of text and a gap of 2. With a font height
    // of 15, that is 8 + 15 + 2 = 25, and the probe at half of max(15, 14) lands on 25 + 7 = 32.
    const int secondLine = 8 + metrics.height() + 2;
    EXPECT_EQ(pixel(preview, {caretLeft + 3, secondLine + std::max(metrics.height(), 14) / 2}),
              QColor(0xFF, 0x80, 0x00));
}

TEST_F(ThemeEditorViewTest, ActivationMarksOnlyTheActiveTheme)
{
    store->setThemes({theme(QStringLiteral("a"), QStringLiteral("A")), theme(QStringLiteral("b"), QStringLiteral("B"))});
    shell.setSelectedThemeID(QStringLiteral("dracula"));
    ThemeEditorView view(store, &shell);
    view.show();

    // A built-in theme is active: no check mark, every user theme can be activated.
    for (int i = 0; i < 2; ++i) {
        clickRow(view, i);
        EXPECT_EQ(view.selectedIndex(), i);
        EXPECT_FALSE(rowChecked(view, i));
        EXPECT_TRUE(view.activateButton()->isEnabled());
    }
    // The loop ended with row 1 selected, so this activates "b". The check mark has to appear in
    // that row alone, and the button goes dead because the selected theme is now the active one.
    view.activateButton()->click();
    EXPECT_EQ(shell.selectedThemeID(), QStringLiteral("b"));
    EXPECT_FALSE(rowChecked(view, 0));
    EXPECT_TRUE(rowChecked(view, 1));
    EXPECT_FALSE(view.activateButton()->isEnabled());
    clickRow(view, 0);
    EXPECT_TRUE(view.activateButton()->isEnabled());

    // Deleting the active theme keeps its id; the lookup falls back to the system theme.
    clickRow(view, 1);
    view.removeButton()->click();
    EXPECT_EQ(shell.selectedThemeID(), QStringLiteral("b"));
    // Since the id stays selected without a theme behind it, the lookup must accept ids it does
    // not know.
    EXPECT_EQ(TerminalTheme::by(QStringLiteral("b")), TerminalTheme::system());
    ASSERT_EQ(view.list()->count(), 1);
    EXPECT_FALSE(rowChecked(view, 0));
}

TEST_F(ThemeEditorViewTest, ImportAddsAndSelectsOrShowsTheError)
{
    ThemeEditorView view(store, &shell);
    QStringList chosen;
    // Replaces the file dialog. `chosen` is captured by reference, so assigning to it decides what
    // the next click on the import button gets.
    view.chooseImportFiles = [&](QWidget *) { return chosen; };
    auto *import = view.findChild<QPushButton *>(QStringLiteral("import"));

    // No cursor colour in the file: the default one; named after the file, selected, not active.
    chosen = {kSamples + QStringLiteral("OhneCursor.itermcolors")};
    import->click();
    ASSERT_EQ(store->themes().size(), 1);
    const CustomThemeDef imported = store->themes()[0];
    EXPECT_EQ(imported.name, QStringLiteral("OhneCursor"));
    EXPECT_EQ(imported.fg, QStringLiteral("#000000"));
    EXPECT_EQ(imported.caret, QStringLiteral("#00D1FF"));
    EXPECT_EQ(view.selection(), imported.id);
    EXPECT_EQ(shell.selectedThemeID(), QStringLiteral("black"));
    // The view is never shown in this test, so isVisible() would be false in any case.
    // isVisibleTo() tells whether the label would show together with the view.
    EXPECT_FALSE(view.errorLabel()->isVisibleTo(&view));

    struct Failure {
        QString file;
        QString text;
    };
    // Three different failures with a text each: a file that is no colour scheme, a file that does
    // not exist, and one whose format cannot be read.
    const Failure failures[] = {
        {QStringLiteral("Liste.itermcolors"), QStringLiteral("Datei ist kein gültiges iTerm2-Farbschema (.itermcolors).")},
        {QStringLiteral("Fehlt.itermcolors"), QStringLiteral("Die Datei „Fehlt.itermcolors“ existiert nicht.")},
        {QStringLiteral("Text.itermcolors"),
         QStringLiteral("Die Datei „Text.itermcolors“ konnte nicht gelesen werden, da sie nicht das richtige Format hat.")},
    };
    for (const Failure &failure : failures) {
        chosen = {kSamples + failure.file};
        import->click();
        EXPECT_EQ(view.importError(), failure.text);
        EXPECT_EQ(view.errorLabel()->text(), failure.text);
        EXPECT_TRUE(view.errorLabel()->isVisibleTo(&view));
        EXPECT_EQ(view.errorLabel()->palette().color(QPalette::WindowText), QColor(Qt::red));
        // A failed import leaves everything as it was: nothing is added, and the theme imported
        // before stays selected.
        EXPECT_EQ(store->themes().size(), 1);
        EXPECT_EQ(view.selection(), imported.id);
    }

    // The next attempt clears the text, also when the importer was cancelled.
    chosen = {};
    import->click();
    // No error is an empty optional, so the cancelled import must reset it and not just hide the
    // label.
    EXPECT_EQ(view.importError(), std::nullopt);
    EXPECT_FALSE(view.errorLabel()->isVisibleTo(&view));
    EXPECT_EQ(store->themes().size(), 1);
}

TEST_F(ThemeEditorViewTest, EachPresentationStartsAfresh)
{
    store->setThemes({theme(QStringLiteral("a"), QStringLiteral("A"))});
    QWidget settings;
    settings.show();
    // The guarded pointer turns null once the sheet is deleted, which is how the test notices that
    // closing also destroys it.
    QPointer<ThemeEditorView> sheet = ThemeEditorView::present(store, &shell, &settings);
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_TRUE(sheet->isWindow());
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_EQ(sheet->size(), QSize(560, 400));
    sheet->setSelection(QStringLiteral("a"));
    // Provokes an import error on purpose: together with the selection it gives the first sheet
    // state that the second one must not show.
    sheet->chooseImportFiles = [](QWidget *) { return QStringList{kSamples + QStringLiteral("Liste.itermcolors")}; };
    sheet->findChild<QPushButton *>(QStringLiteral("import"))->click();
    ASSERT_TRUE(sheet->importError());

    QTest::keyClick(sheet, Qt::Key_Return); // "Fertig" is the default button
    EXPECT_TRUE(Spin::until([&] { return sheet.isNull(); }));
    // The store outlives the sheet, and the failed import has added nothing to its one theme.
    EXPECT_EQ(store->themes().size(), 1);

    // Theme "a" is still in the store, so the missing selection comes from a new sheet and not
    // from an empty list.
    sheet = ThemeEditorView::present(store, &shell, &settings);
    EXPECT_EQ(sheet->selection(), std::nullopt);
    EXPECT_FALSE(sheet->showsEditor());
    EXPECT_EQ(sheet->importError(), std::nullopt);
    sheet->close();
}

} // namespace
