#include "Hosts/SnippetStore.h"

#include "fixtures/StoreTestSupport.h"

namespace {

struct PlaceholderCase {
    QString command;
    QStringList placeholders;
    QString filled; // with host=web, user=ana, "a b"=x
};

void PrintTo(const PlaceholderCase &c, std::ostream *os) { *os << printable(c.command); }

class SnippetPlaceholderTest : public testing::TestWithParam<PlaceholderCase> {};

TEST_P(SnippetPlaceholderTest, FindsAndFills)
{
    Snippet snippet;
    snippet.command = GetParam().command;
    EXPECT_EQ(snippet.placeholders(), GetParam().placeholders);
    const QHash<QString, QString> values{{QStringLiteral("host"), QStringLiteral("web")},
                                         {QStringLiteral("user"), QStringLiteral("ana")},
                                         {QStringLiteral("a b"), QStringLiteral("x")},
                                         {QStringLiteral("loop"), QStringLiteral("{{host}}")}};
    EXPECT_EQ(snippet.filled(values), GetParam().filled);
}

INSTANTIATE_TEST_SUITE_P(
    Markers, SnippetPlaceholderTest,
    testing::Values(
        PlaceholderCase{"ssh {{host}} -l {{user}} && ping {{host}}", {"host", "user"}, "ssh web -l ana && ping web"},
        PlaceholderCase{"{{  host\t}}", {"host"}, "web"},
        PlaceholderCase{"{{ a b }}", {"a b"}, "x"},
        // Blanks only: no placeholder, but the marker is still removed.
        PlaceholderCase{"echo {{   }}!", {}, "echo !"},
        // A closing brace ends the name: no marker here.
        PlaceholderCase{"{{ a}b }}", {}, "{{ a}b }}"},
        PlaceholderCase{"{{}}", {}, "{{}}"},
        PlaceholderCase{"{{ unbekannt }} {{user}}", {"unbekannt", "user"}, " ana"},
        // An inserted value is not searched again.
        PlaceholderCase{"{{loop}}", {"loop"}, "{{host}}"},
        // A name may span lines; \u00A0 counts as blank around it.
        PlaceholderCase{"{{\nho\nst\u00A0}}", {"ho\nst"}, ""},
        PlaceholderCase{"{{{host}}}", {"{host"}, "}"},
        PlaceholderCase{"kein Marker\n", {}, "kein Marker\n"}));

class SnippetStoreTest : public StoreTest {};

TEST_F(SnippetStoreTest, DefaultsUntilTheFirstChangeWhichWritesThem)
{
    const QList<Snippet> first = SnippetStore().snippets();
    ASSERT_EQ(first.size(), 6);
    EXPECT_EQ(first.at(0).title, QStringLiteral("Claude Code starten"));
    EXPECT_EQ(first.at(0).command, QStringLiteral("claude\n"));
    EXPECT_EQ(first.at(5).command, QStringLiteral("top -b -n1 | head -20\n"));
    EXPECT_FALSE(readFile(QStringLiteral("snippets.json")).has_value());

    // A second run makes new ids; the first change stores them with it.
    SnippetStore store;
    EXPECT_NE(store.snippets().at(0).id, first.at(0).id);
    QList<Snippet> changed = store.snippets();
    changed[2].title = QStringLiteral("Status");
    store.setSnippets(changed);
    EXPECT_EQ(SnippetStore().snippets(), changed);
}

TEST_F(SnippetStoreTest, EmptyArrayIsAnEmptyList)
{
    writeFile(QStringLiteral("snippets.json"), "[]");
    EXPECT_TRUE(SnippetStore().snippets().isEmpty());
}

} // namespace
