/*
 * Checks which fonts are offered for terminals, what an unknown family turns into, and that a view
 * bound to a shell keeps taking over its settings. The first two tests call the lookups without a
 * shell; their checks on particular DejaVu fonts run only where the font is installed. The last
 * test binds a view with follow(), then changes the shell alone and reads the resulting font size
 * and colours back from the view.
 */
#include "Terminal/View/QuorvaneShellAppearance.h"

#include "App/QuorvaneShell.h"
#include "Terminal/CustomThemeStore.h"
#include "Terminal/TerminalTheme.h"
#include "Terminal/View/TerminalView.h"

#include <QFontDatabase>
#include <QFontInfo>

#include <gtest/gtest.h>

namespace {

TEST(QuorvaneShellAppearanceTest, MonospaceFamiliesAreFixedPitchAndSorted)
{
    const QStringList &families = QuorvaneShellAppearance::availableMonospaceFamilies();
    ASSERT_FALSE(families.isEmpty());
    for (const QString &family : families)
        EXPECT_TRUE(QFontDatabase::isFixedPitch(family)) << family.toStdString();
    // The strict comparison rules out duplicates as well as disorder. toUcs4() makes it an order
    // of code points; comparing UTF-16 units would put characters past U+FFFF, stored as
    // surrogates from 0xD800 on, ahead of U+E000 to U+FFFF.
    for (qsizetype i = 1; i < families.size(); ++i)
        EXPECT_LT(families[i - 1].toUcs4(), families[i].toUcs4());
    if (QFontDatabase::hasFamily(QStringLiteral("DejaVu Sans"))) {
        EXPECT_TRUE(families.contains(QStringLiteral("DejaVu Sans Mono")));
        EXPECT_FALSE(families.contains(QStringLiteral("DejaVu Sans")));
    }
    // Addresses are compared, not contents: a second call must hand out the same list object
    // instead of building another.
    EXPECT_EQ(&families, &QuorvaneShellAppearance::availableMonospaceFamilies());
}

TEST(QuorvaneShellAppearanceTest, UnknownFamilyFallsBackToTheMonospacedFont)
{
    const QFont fallback = QuorvaneShellAppearance::terminalFont(QStringLiteral("Gibt Es Nicht Mono"), 17);
    EXPECT_EQ(fallback.family(), TerminalView::defaultFont().family());
    EXPECT_EQ(fallback.pointSizeF(), 17);
    EXPECT_TRUE(QFontInfo(fallback).fixedPitch());
    EXPECT_EQ(QuorvaneShellAppearance::terminalFont(QString(), 11).family(), TerminalView::defaultFont().family());
    if (QFontDatabase::hasFamily(QStringLiteral("DejaVu Sans Mono"))) {
        EXPECT_EQ(QuorvaneShellAppearance::terminalFont(QStringLiteral("DejaVu Sans Mono"), 9).family(),
                  QStringLiteral("DejaVu Sans Mono"));
    }
}

// Every terminal view takes a new font or theme at once, also after a change of the user themes.
TEST(QuorvaneShellAppearanceTest, ViewsFollowTheWorkspace)
{
    QuorvaneShell shell;
    TerminalView view;
    QuorvaneShellAppearance::follow(&shell, &view);
    EXPECT_EQ(view.font().pointSizeF(), 13);
    EXPECT_EQ(view.backgroundColor(), QColor(0, 0, 0));

    shell.setSelectedThemeID(QStringLiteral("dracula"));
    EXPECT_EQ(view.foregroundColor(), QColor(248, 248, 242));
    EXPECT_EQ(view.backgroundColor(), QColor(40, 42, 54));
    EXPECT_EQ(view.caretColor(), QColor(255, 121, 198));

    shell.setTerminalFontSize(18);
    EXPECT_EQ(view.font().pointSizeF(), 18);

    // A user theme under the selected id shows as soon as the store has it.
    shell.setSelectedThemeID(QStringLiteral("mein"));
    // The id was selected while the store had no such theme, so the add itself has to reach the
    // view. The fourth field is the background: #405060 is the colour expected below.
    shell.customThemes()->add({QStringLiteral("mein"), QStringLiteral("Meins"), QStringLiteral("#102030"),
                               QStringLiteral("#405060"), QStringLiteral("#708090")});
    EXPECT_EQ(view.backgroundColor(), QColor(0x40, 0x50, 0x60));
}

} // namespace
