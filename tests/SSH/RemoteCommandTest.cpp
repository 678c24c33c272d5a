/*
 * Pins the text of the shell commands built for the server, the parsing of a short listing and the
 * German error messages. shellQuote and splitParent are checked first, since the expected commands
 * hold their results: quoted words, and paths cut into parent and name. The commands are compared
 * as text and not run, so a change of wording has to be made here too.
 */
#include "SSH/RemoteCommand.h"
#include "SSH/RemoteFile.h"
#include "SSH/SSHError.h"

#include <gtest/gtest.h>

namespace {

struct QuoteCase {
    QString in, out;
};
class ShellQuoteTest : public testing::TestWithParam<QuoteCase> {};
TEST_P(ShellQuoteTest, Quotes) { EXPECT_EQ(RemoteCommand::shellQuote(GetParam().in), GetParam().out); }
// Inside single quotes nothing can be escaped, so the word is closed, an escaped quote added and a
// new part opened: it's becomes 'it'\''s'. An empty string must still give '', or the argument
// would vanish from the command line.
INSTANTIATE_TEST_SUITE_P(Edges, ShellQuoteTest,
                         testing::Values(QuoteCase{"", "''"}, QuoteCase{"a b", "'a b'"},
                                         QuoteCase{"it's", R"('it'\''s')"},
                                         QuoteCase{"/tmp/a b/it's.txt", R"('/tmp/a b/it'\''s.txt')"},
                                         QuoteCase{"$(x)`y`\n\\\"", "'$(x)`y`\n\\\"'"}));

struct SplitCase {
    QString path, parent, name;
};
class SplitParentTest : public testing::TestWithParam<SplitCase> {};
TEST_P(SplitParentTest, Splits)
{
    const auto [parent, name] = RemoteCommand::splitParent(GetParam().path);
    EXPECT_EQ(parent, GetParam().parent);
    EXPECT_EQ(name, GetParam().name);
}
// Slashes at the end do not count: a/b// gives a and b. A bare name gets . as its parent, and / is
// its own parent and name. Line feeds stay part of the name, where a shell's $(...) would strip
// them from the end.
INSTANTIATE_TEST_SUITE_P(Paths, SplitParentTest,
                         testing::Values(SplitCase{"/srv/site/", "/srv", "site"}, SplitCase{"/srv/site", "/srv", "site"},
                                         SplitCase{"/site", "/", "site"}, SplitCase{"/", "/", "/"},
                                         SplitCase{"site", ".", "site"}, SplitCase{"a/b//", "a", "b"},
                                         SplitCase{"/srv/line feed\n/f", "/srv/line feed\n", "f"},
                                         SplitCase{"/srv/line feed\n\n", "/srv", "line feed\n\n"}));

TEST(RemoteCommandTest, PathsAreOneWordAfterTheOptions)
{
    // The -- ends mkdir's options, so a parent that starts with a dash is still read as a path.
    EXPECT_TRUE(RemoteCommand::upload(QStringLiteral("-x"), 1, ".t")
                    .startsWith("u=$(id -u); f='-x'; mkdir -p -- '.' || exit 1;"));
    EXPECT_TRUE(RemoteCommand::upload(QStringLiteral("/srv/it's/-x"), 1, ".t")
                    .startsWith(R"(u=$(id -u); f='/srv/it'\''s/-x'; mkdir -p -- '/srv/it'\''s' || exit 1;)"));
    const QByteArray download = RemoteCommand::download(QStringLiteral("-x"));
    EXPECT_TRUE(download.startsWith("u=$(id -u); f='-x'; ")) << download.toStdString();
    EXPECT_TRUE(download.endsWith("exec cat -- \"$f\"")) << download.toStdString();
    // GNU tar takes backslashes in a name it is given as escapes, hence --no-unquote where tar is
    // GNU's. $u stands unquoted so that an empty value adds no argument.
    EXPECT_EQ(RemoteCommand::folderTarGz(QStringLiteral("/srv/site/")),
              QStringLiteral("u=; tar --version 2>/dev/null | grep -q 'GNU tar' && u=--no-unquote; "
                             "exec tar $u -czf - -C '/srv' -- 'site'"));
    // With the escape style a line feed inside a name is printed as \n, so one row stays one
    // entry.
    EXPECT_EQ(RemoteCommand::listDirectory(QStringLiteral("/a b")),
              QStringLiteral("LC_ALL=C ls -1Ap --quoting-style=escape -- '/a b'"));
}

TEST(RemoteFileTest, ParsesAndSortsAShortListing)
{
    // The empty line gives no entry, and the spaces around " a name " survive because they belong
    // to the name.
    const QList<RemoteFile> files = RemoteFile::parseListing("zeta\nBeta/\n\nalpha\n.hidden/\n a name \nÄrger\n");
    const QList<RemoteFile> expected = {
        {".hidden", true}, {"Beta", true}, {" a name ", false}, {"alpha", false}, {"zeta", false}, {"Ärger", false}};
    EXPECT_EQ(files, expected);
}

TEST(SSHErrorTest, GermanMessages)
{
    EXPECT_EQ(SSHError::uploadFailed(-1).description(), QStringLiteral("Upload fehlgeschlagen (exit -1)."));
    EXPECT_EQ(SSHError::commandFailed(2, QStringLiteral("cat: x: No such file\n")).description(),
              QStringLiteral("Befehl fehlgeschlagen (exit 2): cat: x: No such file\n"));
    EXPECT_EQ(SSHError::channelOpenTimedOut().description(),
              QStringLiteral("Befehl fehlgeschlagen (exit -1): Zeitüberschreitung beim Verbinden (Anmeldung fehlgeschlagen?)."));
    EXPECT_EQ(SSHError::hostKeyChanged(QStringLiteral("h:22"), QStringLiteral("SHA256:a"), QStringLiteral("SHA256:b"))
                  .description(),
              QStringLiteral("\u26A0\uFE0F HOST-KEY VON h:22 HAT SICH GEÄNDERT — möglicher Angriff! Gepinnt: SHA256:a, "
                             "jetzt: SHA256:b. Falls der Server bewusst neu aufgesetzt wurde: Profil → Host-Key "
                             "zurücksetzen."));
    EXPECT_EQ(SSHError::notConnected().description(), QStringLiteral("Nicht verbunden."));
    EXPECT_EQ(SSHError::channelTypeMismatch().description(), QStringLiteral("Unerwarteter SSH-Channel-Typ."));
    EXPECT_EQ(SSHError::hostKeyRejected().description(), QStringLiteral("Host-Key abgelehnt."));
    // The limit is given in bytes and shown in the largest binary unit that fits: 4096 is 4 KiB, 8
    // << 20 is 8 MiB.
    EXPECT_EQ(SSHError::outputTooLarge(4096).description(),
              QStringLiteral("Die Ausgabe des Servers ist zu groß (mehr als 4 KiB)."));
    EXPECT_EQ(SSHError::outputTooLarge(8 << 20).description(),
              QStringLiteral("Die Ausgabe des Servers ist zu groß (mehr als 8 MiB)."));
}

} // namespace
