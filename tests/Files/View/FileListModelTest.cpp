/*
 * Checks how a remote listing becomes the rows on show: filtered for hidden files, then sorted by
 * a key and a direction. One fixed listing runs through a static function for each row of a table,
 * and only the resulting names are compared, in order. A separate test drives the sort state that
 * a model object keeps between clicks.
 */
#include "Files/View/FileListModel.h"

#include <gtest/gtest.h>

namespace {

// The raw name is the UTF-8 form of the name, so both describe the same file. Modified times are
// zero-padded with the year first, so their text order is also their time order.
RemoteEntry entry(const QString &name, bool directory, qint64 size, const QString &modified)
{
    RemoteEntry made;
    made.name = name;
    made.isDirectory = directory;
    made.size = size;
    made.modified = modified;
    made.rawName = name.toUtf8();
    return made;
}

QStringList names(const QList<RemoteEntry> &entries)
{
    QStringList result;
    for (const RemoteEntry &e : entries)
        result.append(e.name);
    return result;
}

// In the session's order (folders first, then by lower-cased name), as a listing leaves them.
QList<RemoteEntry> listing()
{
    return {
        entry("logs", true, 4096, "2024-05-01 10:00"),
        entry("Zeta", true, 4096, "2023-01-01 09:00"),
        entry(".env", false, 20, "2024-02-01 08:00"),
        entry("a.b", false, 300, "2024-03-01 12:00"),
        entry("Apfel", false, 100, "2022-12-31 23:59"),
        entry("apfel", false, 100, "2024-06-01 00:00"),
        entry("x.", false, 5, "2021-01-01 00:00"),
        entry("Ärger", false, 7, "2020-01-01 00:00"),
    };
}

// The expected list names every row left after filtering, so a lost or extra entry fails as well
// as a wrong order.
struct SortCase {
    const char *label;
    bool showHidden;
    FileListModel::SortKey key;
    bool ascending;
    QStringList expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// SortCase; failures then show the label instead of raw bytes.
void PrintTo(const SortCase &c, std::ostream *os) { *os << c.label; }

class DisplayedEntriesTest : public testing::TestWithParam<SortCase> {};

// Descending is not the ascending list reversed: by size both folders tie at 4096 and stay logs,
// Zeta, while the files turn from 5, 7, 20, 100, 100, 300 to 300, 100, 100, 20, 7, 5.
TEST_P(DisplayedEntriesTest, FoldersFirstEitherWayEqualKeysKeepTheSessionsOrder)
{
    const SortCase &c = GetParam();
    EXPECT_EQ(names(FileListModel::displayedEntries(listing(), c.showHidden, c.key, c.ascending)), c.expected);
}

using Key = FileListModel::SortKey;

INSTANTIATE_TEST_SUITE_P(
    Table, DisplayedEntriesTest,
    testing::Values(
        // Code points of the lower-cased names: "Ä" after every ASCII letter; Apfel/apfel stay as listed.
        SortCase{"name up", true, Key::name, true, {"logs", "Zeta", ".env", "a.b", "Apfel", "apfel", "x.", "Ärger"}},
        SortCase{"name down", true, Key::name, false,
                 {"Zeta", "logs", "Ärger", "x.", "Apfel", "apfel", "a.b", ".env"}},
        SortCase{"hidden filtered", false, Key::name, true, {"logs", "Zeta", "a.b", "Apfel", "apfel", "x.", "Ärger"}},
        // Equal sizes (Apfel, apfel) keep their order in both directions; folders stay on top.
        SortCase{"size up", true, Key::size, true, {"logs", "Zeta", "x.", "Ärger", ".env", "Apfel", "apfel", "a.b"}},
        SortCase{"size down", true, Key::size, false,
                 {"logs", "Zeta", "a.b", "Apfel", "apfel", ".env", "Ärger", "x."}},
        SortCase{"modified up", true, Key::modified, true,
                 {"Zeta", "logs", "Ärger", "x.", "Apfel", ".env", "a.b", "apfel"}},
        SortCase{"modified down", false, Key::modified, false,
                 {"logs", "Zeta", "apfel", "a.b", "Apfel", "x.", "Ärger"}}));

// Size is left descending before modified is chosen, which shows that the direction does not carry
// over to a new key.
TEST(FileListModelTest, ToggleSortTurnsTheCurrentKeyAndStartsAnotherAscending)
{
    FileListModel model(nullptr);
    EXPECT_EQ(model.sortKey(), Key::name);
    EXPECT_TRUE(model.sortAscending());
    model.toggleSort(Key::size);
    EXPECT_EQ(model.sortKey(), Key::size);
    EXPECT_TRUE(model.sortAscending());
    model.toggleSort(Key::size);
    EXPECT_FALSE(model.sortAscending());
    model.toggleSort(Key::modified);
    EXPECT_EQ(model.sortKey(), Key::modified);
    EXPECT_TRUE(model.sortAscending());
    // The permissions column sorts nothing.
    EXPECT_FALSE(FileListModel::keyOfColumn(FileListModel::permissionsColumn));
}

} // namespace
