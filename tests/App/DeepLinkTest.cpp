/*
 * Checks how a quorvane link is turned into a saved profile, an unsaved host, a refusal or
 * nothing, and how the question before connecting to an unsaved host is worded. A table of links
 * runs through one parameterised test, which resolves each against the same two profiles and
 * compares only the fields that matter for the expected kind. The two tests after it cover the
 * confirmation text and the fresh id of each unsaved host.
 */
#include "App/DeepLink.h"

#include <gtest/gtest.h>

namespace {

// Fields that do not apply to a row's kind are filled with "" or 0 and are not compared.
struct LinkCase {
    const char *url;
    DeepLink::Kind kind;
    const char *profileName; // the saved profile opened, for savedProfile
    const char *host;        // the unsaved host, for adHocHost
    const char *user;
    qint64 port;
};

// GoogleTest finds this by argument lookup, so it has to stay in the namespace of LinkCase.
// Failures then name the link instead of dumping the struct's bytes.
void PrintTo(const LinkCase &c, std::ostream *os) { *os << c.url; }

// Alpha has a fixed id so that a link in the table can name it. The second profile has no name,
// which lets a row find it by its display name.
QList<SSHHost> profiles()
{
    SSHHost alpha;
    alpha.id = QUuid(QStringLiteral("{11111111-2222-3333-4444-555555555555}"));
    alpha.name = QStringLiteral("Alpha");
    alpha.host = QStringLiteral("alpha.example");
    alpha.username = QStringLiteral("root");
    SSHHost unnamed; // display name "deploy@beta.example"
    unnamed.host = QStringLiteral("beta.example");
    unnamed.username = QStringLiteral("deploy");
    return {alpha, unnamed};
}

class DeepLinkTest : public testing::TestWithParam<LinkCase> {};

TEST_P(DeepLinkTest, Resolves)
{
    const LinkCase &c = GetParam();
    const QList<SSHHost> saved = profiles();
    const DeepLink link = DeepLink::resolve(QUrl(QString::fromUtf8(c.url)), saved, QStringLiteral("me"));
    // Ends the test on a wrong kind, since the checks below would then compare fields that mean
    // something else.
    ASSERT_EQ(link.kind, c.kind);
    // Holds both ways: a refused link gives a reason, and the other kinds give none.
    EXPECT_EQ(link.refusal.isEmpty(), c.kind != DeepLink::Kind::refused);
    if (c.kind == DeepLink::Kind::savedProfile) {
        EXPECT_EQ(link.host.displayName(), QString::fromUtf8(c.profileName));
    }
    if (c.kind == DeepLink::Kind::adHocHost) {
        EXPECT_EQ(link.host.host, QString::fromUtf8(c.host));
        EXPECT_EQ(link.host.username, QString::fromUtf8(c.user));
        EXPECT_EQ(link.host.port, c.port);
        // The name in a link only serves to look for a profile. In the row with name=gamma it
        // finds none, and the unsaved host does not take it over.
        EXPECT_TRUE(link.host.name.isEmpty());
        EXPECT_EQ(link.host.authKind, AuthKind::managedKey);
        // An unsaved host must not share an id with a saved profile, or the two could be taken for
        // each other.
        for (const SSHHost &profile : saved) {
            EXPECT_NE(link.host.id, profile.id);
        }
    }
}

using K = DeepLink::Kind;
// The id wins over the name and the name over the host, both names compared without regard to
// case. A port that is no number gives 22, but a number outside 1 to 65535 is refused: 65535
// passes, 0, 65536 and -22 do not. Of repeated keys the first counts, so port=22&port=23 gives 22.
// A missing user becomes "me", while "user=" stays empty. "@" is accepted in a user but not in a
// host, and a colon in a host such as ::1 but not in a user.
INSTANTIATE_TEST_SUITE_P(
    Table, DeepLinkTest,
    testing::Values(
        LinkCase{"quorvane://open?id=11111111-2222-3333-4444-555555555555", K::savedProfile, "Alpha", "", "", 0},
        LinkCase{"quorvane://open?id=11111111-2222-3333-4444-555555555555&host=evil.example", K::savedProfile, "Alpha",
                 "", "", 0},
        LinkCase{"quorvane://open?name=ALPHA", K::savedProfile, "Alpha", "", "", 0},
        LinkCase{"quorvane://open?name=Deploy@Beta.example", K::savedProfile, "deploy@beta.example", "", "", 0},
        // an unknown id falls through to the name, then to the host
        LinkCase{"quorvane://open?id=00000000-0000-0000-0000-000000000001&name=alpha", K::savedProfile, "Alpha", "", "",
                 0},
        LinkCase{"quorvane://x?id=nonsense&name=gamma&host=gamma.example&user=ops&port=2222", K::adHocHost, "",
                 "gamma.example", "ops", 2222},
        LinkCase{"quorvane://open?hostname=h.example&port=abc", K::adHocHost, "", "h.example", "me", 22},
        LinkCase{"quorvane:?host=h.example&host=other.example&port=22&port=23", K::adHocHost, "", "h.example", "me", 22},
        LinkCase{"quorvane://open?host=h.example&port=65535", K::adHocHost, "", "h.example", "me", 65535},
        LinkCase{"quorvane://open?host=h.example&user=", K::adHocHost, "", "h.example", "", 22},
        LinkCase{"quorvane://open?host=h.example&port=0", K::refused, "", "", "", 0},
        LinkCase{"quorvane://open?host=h.example&port=65536", K::refused, "", "", "", 0},
        LinkCase{"quorvane://open?host=h.example&port=-22", K::refused, "", "", "", 0},
        // user or host names that would dress the question up as another server
        LinkCase{"quorvane://open?host=evil.example&user=git%40github.com%3A22%20%C3%B6ffnen%3F%3Cspan%20style%3D"
                 "%22display:none%22%3E",
                 K::refused, "", "", "", 0},
        LinkCase{"quorvane://open?host=evil.example&user=a%3Cb%3Ec", K::refused, "", "", "", 0},
        LinkCase{"quorvane://open?host=evil.example&user=ops%0Aroot", K::refused, "", "", "", 0},
        LinkCase{"quorvane://open?host=evil.example&user=ops%E2%80%AE", K::refused, "", "", "", 0},
        LinkCase{"quorvane://open?host=evil.example&user=git:22", K::refused, "", "", "", 0},
        LinkCase{"quorvane://open?host=h.example%20x", K::refused, "", "", "", 0},
        LinkCase{"quorvane://open?host=h.example%09", K::refused, "", "", "", 0},
        LinkCase{"quorvane://open?host=a@h.example", K::refused, "", "", "", 0},
        LinkCase{"quorvane://open?host=%26lt;h%26gt;", K::refused, "", "", "", 0},
        LinkCase{"quorvane://open?host=::1&user=j.doe@corp.example", K::adHocHost, "", "::1", "j.doe@corp.example",
                 22},
        LinkCase{"quorvane://open?host=h.example&user=CORP%5Cjo", K::adHocHost, "", "h.example", "CORP\\jo", 22},
        LinkCase{"quorvane://open?host=", K::nothing, "", "", "", 0},
        LinkCase{"quorvane://open?name=nobody", K::nothing, "", "", "", 0},
        LinkCase{"quorvane://h.example/path", K::nothing, "", "", "", 0},
        LinkCase{"quorvane://open?user=x&port=22", K::nothing, "", "", "", 0}));

// Server, port and user each on a labelled line: a user with "@" does not read as another account.
TEST(DeepLinkConfirmationTest, NamesServerPortAndUserOnLinesOfTheirOwn)
{
    // %40 is decoded to "@", so the user itself looks like an account on another server. That is
    // the case the separate lines are for.
    const DeepLink link =
        DeepLink::resolve(QUrl(QStringLiteral("quorvane://open?host=127.0.0.1&user=deploy%40github.com&port=2222")),
                          {}, QStringLiteral("me"));
    ASSERT_EQ(link.kind, DeepLink::Kind::adHocHost);
    // Split into lines, so that contains compares whole lines and a label with further text behind
    // it would not match.
    const QStringList lines = DeepLink::confirmationText(link.host).split(QLatin1Char('\n'));
    EXPECT_TRUE(lines.contains(QStringLiteral("Server: 127.0.0.1")));
    EXPECT_TRUE(lines.contains(QStringLiteral("Port: 2222")));
    EXPECT_TRUE(lines.contains(QStringLiteral("Benutzer: deploy@github.com")));
    // This would turn up if user and server were joined as user@host.
    EXPECT_FALSE(DeepLink::confirmationText(link.host).contains(QStringLiteral("deploy@github.com@")));
}

// The same link twice gives two different unsaved hosts, so two tabs.
TEST(DeepLinkConfirmationTest, EachAdHocHostIsNew)
{
    const QUrl url(QStringLiteral("quorvane://open?host=h.example"));
    // No profiles are passed, so both calls end at an unsaved host and only the id can tell them
    // apart.
    EXPECT_NE(DeepLink::resolve(url, {}, {}).host.id, DeepLink::resolve(url, {}, {}).host.id);
}

} // namespace
