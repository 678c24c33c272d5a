/*
 * Checks how the output of ls becomes a list of remote entries, from the unescaping of a single
 * name up to whole detailed listings. parseListing takes the raw bytes and the folder they came
 * from, drops rows that cannot be entries, decodes the names and sorts folders first. Where the
 * output holds a second listing with links followed, the ids line between the two decides which
 * links take over the type and size of their target. The name exists twice in an entry: as raw
 * bytes, from which paths are built, and as decoded text for display and sorting.
 */
#include "SSH/RemoteEntry.h"
#include "SSH/RemoteFile.h"
#include "SSH/RemoteListing.h"

#include <gtest/gtest.h>

namespace {

struct EscapeCase {
    QByteArray escaped, raw;
};
class RemoteListingUnescapeTest : public testing::TestWithParam<EscapeCase> {};
TEST_P(RemoteListingUnescapeTest, GivesTheNamesBytes)
{
    EXPECT_EQ(RemoteListing::unescape(GetParam().escaped), GetParam().raw);
}
INSTANTIATE_TEST_SUITE_P(
    Names, RemoteListingUnescapeTest,
    testing::Values(EscapeCase{"plain", "plain"}, EscapeCase{"a\\ b", "a b"}, EscapeCase{"\\ lead", " lead"},
                    EscapeCase{"trail\\ ", "trail "}, EscapeCase{"a\\\\b", "a\\b"}, EscapeCase{"end\\\\", "end\\"},
                    EscapeCase{"line\\nfeed", "line\nfeed"}, EscapeCase{"tab\\tx", "tab\tx"},
                    EscapeCase{"cr\\rx", "cr\rx"}, EscapeCase{"del\\177", "del\x7f"},
                    EscapeCase{"\\303\\244", "\xc3\xa4"}, EscapeCase{"a\\314\\210", "a\xcc\x88"},
                    EscapeCase{"bad\\377\\376", "bad\xff\xfe"}, EscapeCase{"\\360\\237\\230\\200", "\xf0\x9f\x98\x80"},
                    EscapeCase{"x\\ ->\\ y", "x -> y"}, EscapeCase{"it's", "it's"}, EscapeCase{"q\"uote", "q\"uote"},
                    // Not ls's own output, but never more than the bytes there are.
                    EscapeCase{"\\12", "12"}, EscapeCase{"dangling\\", "dangling\\"}));

// Builds an expected entry of the folder /srv. The name is decoded from the raw bytes, so bytes
// that are not UTF-8 differ between the two. Fields without a parameter, such as the link target,
// keep their defaults, and the comparison of whole entries relies on that.
RemoteEntry entry(const char *raw, char type, qint64 size, const char *permissions, const char *modified,
                  bool isDirectory = false, bool isSymlink = false)
{
    RemoteEntry e;
    e.rawName = raw;
    e.name = QString::fromUtf8(e.rawName);
    e.type = type;
    e.size = size;
    e.permissions = QString::fromLatin1(permissions);
    e.modified = QString::fromLatin1(modified);
    e.isDirectory = isDirectory;
    e.isSymlink = isSymlink;
    e.folder = RemotePath(QStringLiteral("/srv"));
    return e;
}

// What GNU ls 9.1 printed for a folder of odd names (C locale, escape style, numeric owners).
TEST(RemoteEntryTest, ParsesEveryRowOfARealListing)
{
    // Two rows break the usual columns. A device has "1, 3" where others have a size, one field
    // more, so a parser that counts fields blindly would take the time for part of the name. A
    // link whose target is missing has question marks and no date at all.
    const QByteArray output = "total 8\n"
                              "-rw-r--r-- 1 0 0    0 2024-03-01 09:15 \\ lead\n"
                              "-rw-r--r-- 1 0 0   12 2024-03-01 09:15 $HOME\n"
                              "-rw-r--r-- 1 0 0    0 2024-03-01 09:15 --checkpoint=1\n"
                              "-rw-r--r-- 1 0 0    0 2024-03-01 09:15 README\n"
                              "-rw-r--r-- 1 0 0    0 2024-03-01 09:15 a\\ b\n"
                              "-rw-r--r-- 1 0 0    0 2024-03-01 09:15 bad\\377\\376\n"
                              "l????????? ? ? ?    ?                ? dangling\n"
                              "crw-r--r-- 1 0 0 1, 3 2024-03-01 09:15 dev\n"
                              "drwxr-xr-x 2 0 0 4096 2024-03-01 09:15 dir/\n"
                              "-rw-r--r-- 1 0 0    0 2024-03-01 09:15 dou\\ \\ ble\n"
                              "prw-r--r-- 1 0 0    0 2024-03-01 09:15 fifo\n"
                              "-rw-r--r-- 1 0 0    0 2024-03-01 09:15 line\\nfeed\n"
                              "drwxr-xr-x 2 0 0 4096 2024-03-01 09:15 linkdir/\n"
                              "-rw-r--r-- 1 0 0    0 2024-03-01 09:15 readme\n"
                              "-rw-r--r-- 1 0 0    0 2024-03-01 09:15 trail\\ \n"
                              "-rw-r--r-- 1 0 0    0 2024-03-01 09:15 x\\ ->\\ y\n"
                              "-rw-r--r-- 1 0 0    0 2024-03-01 09:15 \\303\\244\n";
    // Folders come first, the rest by lower-cased name, which moves README from near the top of
    // the output to just before readme. The slash that marks a folder is not part of its name. A
    // device gets size 0, and the missing date of the dangling link becomes an empty string.
    const QList<RemoteEntry> expected = {
        entry("dir", 'd', 4096, "rwxr-xr-x", "2024-03-01 09:15", true),
        entry("linkdir", 'd', 4096, "rwxr-xr-x", "2024-03-01 09:15", true),
        entry(" lead", '-', 0, "rw-r--r--", "2024-03-01 09:15"),
        entry("$HOME", '-', 12, "rw-r--r--", "2024-03-01 09:15"),
        entry("--checkpoint=1", '-', 0, "rw-r--r--", "2024-03-01 09:15"),
        entry("a b", '-', 0, "rw-r--r--", "2024-03-01 09:15"),
        entry("bad\xff\xfe", '-', 0, "rw-r--r--", "2024-03-01 09:15"),
        entry("dangling", 'l', 0, "?????????", "", false, true),
        entry("dev", 'c', 0, "rw-r--r--", "2024-03-01 09:15"),
        entry("dou  ble", '-', 0, "rw-r--r--", "2024-03-01 09:15"),
        entry("fifo", 'p', 0, "rw-r--r--", "2024-03-01 09:15"),
        entry("line\nfeed", '-', 0, "rw-r--r--", "2024-03-01 09:15"),
        // Equal when lower-cased: the listing's order (the C locale's, upper case first) stays.
        entry("README", '-', 0, "rw-r--r--", "2024-03-01 09:15"),
        entry("readme", '-', 0, "rw-r--r--", "2024-03-01 09:15"),
        entry("trail ", '-', 0, "rw-r--r--", "2024-03-01 09:15"),
        entry("x -> y", '-', 0, "rw-r--r--", "2024-03-01 09:15"),
        entry("\xc3\xa4", '-', 0, "rw-r--r--", "2024-03-01 09:15"),
    };
    const QList<RemoteEntry> parsed = RemoteEntry::parseListing(output, RemotePath(QStringLiteral("/srv")));
    // Has to stop the test on a mismatch: the loop and the checks by index below would otherwise
    // read past the end of the shorter list.
    ASSERT_EQ(parsed.size(), expected.size());
    for (qsizetype i = 0; i < parsed.size(); ++i) {
        SCOPED_TRACE(expected[i].rawName.toStdString());
        EXPECT_EQ(parsed[i].rawName, expected[i].rawName);
        EXPECT_EQ(parsed[i], expected[i]);
    }
    // Only the display name is decoded; the bytes stay for the commands.
    EXPECT_EQ(parsed[6].name, QStringLiteral("bad\uFFFD\uFFFD"));
    // Built from the raw bytes. Encoding the display name again would give the replacement
    // character's bytes in place of \xff\xfe, and so the path of another file.
    EXPECT_EQ(parsed[6].path().bytes(), QByteArray("/srv/bad\xff\xfe"));
    EXPECT_FALSE(parsed[7].isRegularFile()); // dangling
    EXPECT_FALSE(parsed[8].isRegularFile()); // device
    EXPECT_FALSE(parsed[10].isRegularFile()); // FIFO
    EXPECT_TRUE(parsed[11].isRegularFile());
}

TEST(RemoteEntryTest, SkipsRowsThatDoNotFitAndKeepsLinkNames)
{
    const QByteArray output = "total 48\n"
                              "short\n"
                              "-rw-r--r-- 1 0 0 5 2024-03-01\n"                          // no time, no name
                              "drwxr-xr-x 2 0 0 4096 2024-03-01 09:15 ./\n"              // never listed by -A
                              "drwxr-xr-x 2 0 0 4096 2024-03-01 09:15 ../\n"
                              "lrwxrwxrwx 1 0 0 6 2024-03-01 09:15 link -> target\n"      // without -L
                              "lrwxrwxrwx 1 0 0 6 2024-03-01 09:15 odd\\ ->\\ x -> y\n"
                              "-rw-r--r--  1  0  0  7  2024-03-01  09:15  spaced\n"
                              // No file name holds a slash or NUL: joined to a path, it would reach
                              // into another folder.
                              "-rw-r--r-- 1 0 0 1 2024-03-01 09:15 ..\\057..\\057etc\n"
                              "-rw-r--r-- 1 0 0 1 2024-03-01 09:15 in/side\n"
                              "-rw-r--r-- 1 0 0 1 2024-03-01 09:15 nul\\000\n";
    const QList<RemoteEntry> parsed = RemoteEntry::parseListing(output, RemotePath(QStringLiteral("/")));
    ASSERT_EQ(parsed.size(), 3);
    EXPECT_EQ(parsed[0].rawName, "link");
    EXPECT_TRUE(parsed[0].isSymlink);
    EXPECT_EQ(parsed[0].linkTarget, "target");
    EXPECT_EQ(parsed[1].rawName, "odd -> x");
    EXPECT_EQ(parsed[1].linkTarget, "y");
    EXPECT_EQ(parsed[2].rawName, "spaced");
    EXPECT_EQ(parsed[2].size, 7);
    // The root folder already ends in a slash, so joining must not add a second one.
    EXPECT_EQ(parsed[2].path().bytes(), "/spaced");
}

// The listing of RemoteCommand::listDetailed: links as links, the ids line, the rows again with
// links followed. A link takes what it leads to only when the rule of the server's commands lets it
// be followed: the user's own, or the folder owner's or root's in a folder no one else may write.
struct FollowCase {
    const char *name;
    QByteArray folder; // owner and mode in the ids line
    QList<QByteArray> followed;
};
class RemoteEntryFollowTest : public testing::TestWithParam<FollowCase> {};
TEST_P(RemoteEntryFollowTest, FollowsOnlyLinksNobodyElseCouldHavePlanted)
{
    // The ids line starts with :: and gives the user's id, 1000, then the folder's owner and mode
    // from the case. The links belong to three owners: own and dangling to the user, report.txt to
    // 1001, rootlink to root. That way each part of the rule has a link that depends on it.
    const QByteArray output = "total 12\n"
                              "lrwxrwxrwx 1 1000 1000 13 2024-03-01 09:15 own -> ../victim.txt\n"
                              "lrwxrwxrwx 1 1001 1001 18 2024-03-01 09:15 report.txt -> /home/a/victim.txt\n"
                              "lrwxrwxrwx 1 0 0 4 2024-03-01 09:15 rootlink -> real\n"
                              "lrwxrwxrwx 1 1000 1000 7 2024-03-01 09:15 dangling -> nowhere\n"
                              "drwxr-xr-x 2 1000 1000 4096 2024-03-01 09:15 real/\n"
                              ":: 1000 " +
                              GetParam().folder +
                              "\n"
                              "total 16\n"
                              "-rw------- 1 1000 1000 6 2024-03-02 10:00 own\n"
                              "-rw------- 1 1000 1000 6 2024-03-02 10:00 report.txt\n"
                              "drwxr-xr-x 2 1000 1000 4096 2024-03-01 09:15 rootlink/\n"
                              "l????????? ? ? ? ? ? dangling\n"
                              "drwxr-xr-x 2 1000 1000 4096 2024-03-01 09:15 real/\n";
    const QList<RemoteEntry> parsed = RemoteEntry::parseListing(output, RemotePath(QStringLiteral("/srv")));
    QList<QByteArray> followed;
    for (const RemoteEntry &e : parsed) {
        SCOPED_TRACE(e.rawName.toStdString());
        if (e.rawName == "real") {
            EXPECT_FALSE(e.isSymlink);
            continue;
        }
        EXPECT_TRUE(e.isSymlink);
        // A followed link shows the type of its target, taken from the second listing. The
        // dangling one is still an l there, so it never counts as followed.
        const bool wasFollowed = e.type != 'l';
        if (wasFollowed)
            followed << e.rawName;
        // Foreign marks a link that the rule refused. The dangling link is the user's own and
        // merely leads nowhere, and without the folder's ids no link is marked. With "1000
        // drwxr-xr-x" this leaves report.txt alone.
        EXPECT_EQ(e.isForeignLink, !wasFollowed && e.rawName != "dangling" && !GetParam().folder.isEmpty());
        EXPECT_EQ(e.isDirectory, e.rawName == "rootlink" && wasFollowed);
        // A link that is not followed has size 0, not the length of its target path that the first
        // listing gives: own shows 6 or 0, never 13. rootlink shows the 4096 of the folder it
        // leads to, once followed.
        EXPECT_EQ(e.size,
                  e.rawName == "own" || e.rawName == "report.txt" ? (wasFollowed ? 6 : 0) : (e.isDirectory ? 4096 : 0));
        // The target's path comes from the first listing and has to survive the merge, as the rows
        // with links followed carry no arrow.
        if (e.rawName == "report.txt") {
            EXPECT_EQ(e.linkTarget, "/home/a/victim.txt");
        }
    }
    // A followed rootlink is a folder and is sorted to the front by parseListing. Sorting by bytes
    // makes the order independent of that, and the expected lists are written in this order.
    std::sort(followed.begin(), followed.end());
    EXPECT_EQ(followed, GetParam().followed);
}
// In OwnPrivate rootlink is followed because root made it, while report.txt belongs to 1001, who
// is neither the user, the folder's owner nor root. In AnothersPrivate 1001 owns the folder, so
// report.txt is followed too. A write bit for the group or for others reduces this to the user's
// own link, even with the sticky bit set. The names become part of the test names, where gtest
// wants letters and digits.
INSTANTIATE_TEST_SUITE_P(Folders, RemoteEntryFollowTest,
                         testing::Values(FollowCase{"OwnGroupWritable", "1000 drwxrwsr-x", {"own"}},
                                         FollowCase{"OwnOthersWritable", "1000 drwxrwxrwt", {"own"}},
                                         FollowCase{"OwnPrivate", "1000 drwxr-xr-x", {"own", "rootlink"}},
                                         FollowCase{
                                             "AnothersPrivate", "1001 drwxr-xr-x", {"own", "report.txt", "rootlink"}},
                                         FollowCase{"AnothersGroupWritable", "1001 drwxrwxr-x", {"own"}},
                                         // Without the folder's ids nothing is known of it: no link is followed.
                                         FollowCase{"UnreadableIds", "", {}}),
                         [](const auto &info) { return std::string(info.param.name); });

struct SizeCase {
    const char *field;
    qint64 size;
};
class RemoteEntrySizeTest : public testing::TestWithParam<SizeCase> {};
TEST_P(RemoteEntrySizeTest, ReadsTheSizeColumn)
{
    // A single row without the "total" line in front, which the parser does not need.
    const QByteArray row = QByteArray("-rw-r--r-- 1 0 0 ") + GetParam().field + " 2024-03-01 09:15 f\n";
    const QList<RemoteEntry> parsed = RemoteEntry::parseListing(row, RemotePath(QStringLiteral("/")));
    ASSERT_EQ(parsed.size(), 1);
    EXPECT_EQ(parsed[0].size, GetParam().size);
}
// A field that is not a whole number gives 0 and still keeps its row. The largest qint64 is read
// exactly; one more does not fit and gives 0, not a wrapped or capped value. A minus sign is
// accepted, so -5 stays -5.
INSTANTIATE_TEST_SUITE_P(Fields, RemoteEntrySizeTest,
                         testing::Values(SizeCase{"0", 0}, SizeCase{"+12", 12}, SizeCase{"12a", 0}, SizeCase{"+", 0},
                                         SizeCase{"-", 0}, SizeCase{"-5", -5},
                                         SizeCase{"9223372036854775807", 9223372036854775807LL},
                                         SizeCase{"9223372036854775808", 0}, SizeCase{"12345678901234567890", 0}));

struct DisplaySizeCase {
    qint64 size;
    const char *shown;
};
class RemoteEntryDisplaySizeTest : public testing::TestWithParam<DisplaySizeCase> {};
TEST_P(RemoteEntryDisplaySizeTest, Shows)
{
    RemoteEntry e;
    e.size = GetParam().size;
    EXPECT_EQ(e.displaySize(), QString::fromUtf8(GetParam().shown));
}
// Units go in steps of 1000, not 1024. kB are shown whole, MB and TB with one decimal behind a
// German comma, kept even when it is zero: 5,0 TB. The LL makes that product 64 bits wide, as it
// would overflow an int.
INSTANTIATE_TEST_SUITE_P(Sizes, RemoteEntryDisplaySizeTest,
                         testing::Values(DisplaySizeCase{0, "0 Byte"}, DisplaySizeCase{999, "999 Byte"},
                                         DisplaySizeCase{1000, "1 kB"}, DisplaySizeCase{300000, "300 kB"},
                                         DisplaySizeCase{1500000, "1,5 MB"}, DisplaySizeCase{5000LL * 1000 * 1000 * 1000, "5,0 TB"}));

TEST(RemoteEntryTest, AFolderShowsADash)
{
    RemoteEntry folder;
    folder.isDirectory = true;
    folder.size = 4096;
    // The 4096 is the size of the directory itself and says nothing about its contents, so it is
    // not shown.
    EXPECT_EQ(folder.displaySize(), QStringLiteral("\u2014"));
}

TEST(RemoteEntryTest, FoldersFirstThenByLowerCasedName)
{
    // \303\204 is Ä as one character, A\314\210 the letter A followed by a combining diaeresis.
    // Compared as it stands, the second would sort between a.txt and b.txt. The composed form
    // serves the comparison alone; the name keeps its two characters.
    const QByteArray output = "-rw-r--r-- 1 0 0 1 2024-03-01 09:15 b.txt\n"
                              "drwxr-xr-x 2 0 0 1 2024-03-01 09:15 B/\n"
                              "-rw-r--r-- 1 0 0 1 2024-03-01 09:15 a.txt\n"
                              "drwxr-xr-x 2 0 0 1 2024-03-01 09:15 A/\n"
                              "-rw-r--r-- 1 0 0 1 2024-03-01 09:15 \\303\\204rger\n"
                              "-rw-r--r-- 1 0 0 1 2024-03-01 09:15 A\\314\\210pfel\n"
                              "-rw-r--r-- 1 0 0 1 2024-03-01 09:15 zeta\n";
    QStringList names;
    for (const RemoteEntry &e : RemoteEntry::parseListing(output, RemotePath(QStringLiteral("/"))))
        names << e.name;
    // NFD "Äpfel" sorts as its composed form, beside "Ärger"; both after every ASCII letter.
    EXPECT_EQ(names, (QStringList{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("a.txt"),
                                  QStringLiteral("b.txt"), QStringLiteral("zeta"), QStringLiteral("A\u0308pfel"),
                                  QStringLiteral("\u00C4rger")}));
}

TEST(RemoteListingTest, AShortListingDropsWhatCannotBeAName)
{
    // The slash at the end is taken off as the folder mark first; a slash that is left, written
    // out or as \057, drops the row.
    EXPECT_EQ(RemoteFile::parseListing("a\\ b/\nline\\nfeed\n..\\057up\nx/y\n../\n./\n"),
              (QList<RemoteFile>{{QStringLiteral("a b"), true}, {QStringLiteral("line\nfeed"), false}}));
}

TEST(RemoteListingTest, StatusOneWithOutputIsStillAListing)
{
    // The fields are the exit status, the output and the error text. Status 0 without output is an
    // empty folder. GNU ls exits with 1 for minor trouble, such as one entry it could not read, so
    // the rows it printed still count; with 2 or -1 they do not.
    EXPECT_TRUE(RemoteListing::isListing({0, {}, {}}));
    EXPECT_TRUE(RemoteListing::isListing({1, "l????????? ? ? ? ? ? x\n", "ls: cannot access"}));
    EXPECT_FALSE(RemoteListing::isListing({1, {}, "ls: error"}));
    EXPECT_FALSE(RemoteListing::isListing({2, "partial\n", "ls: cannot access"}));
    EXPECT_FALSE(RemoteListing::isListing({-1, "partial\n", {}}));
}

} // namespace
