#include "Files/NameBytes.h"

#include <gtest/gtest.h>

namespace {

struct NameCase {
    QByteArray raw;
    QString edited;
    std::optional<QByteArray> bytes;
};

class NameBytesTest : public testing::TestWithParam<NameCase> {};

// What the user left of a name keeps its bytes; what was typed is UTF-8.
TEST_P(NameBytesTest, KeepsTheBytesOfWhatWasNotChanged)
{
    EXPECT_EQ(NameBytes::apply(GetParam().raw, GetParam().edited), GetParam().bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Names, NameBytesTest,
    testing::Values(NameCase{"plain.txt", QStringLiteral("neu.txt"), QByteArray("neu.txt")},
                    // Unchanged: the very bytes.
                    NameCase{"bad\xff\xfe.txt", QStringLiteral("bad\uFFFD\uFFFD.txt"), QByteArray("bad\xff\xfe.txt")},
                    NameCase{"bad\xff\xfe.txt", QStringLiteral("bad\uFFFD\uFFFD.md"), QByteArray("bad\xff\xfe.md")},
                    NameCase{"bad\xff\xfe.txt", QStringLiteral("neu-bad\uFFFD\uFFFD.txt"),
                             QByteArray("neu-bad\xff\xfe.txt")},
                    NameCase{"bad\xff\xfe.txt", QStringLiteral("ganz neu"), QByteArray("ganz neu")},
                    // A valid character beside the bad byte stays a character of its own.
                    NameCase{"\xc3\xa4\xff\xe2\x82\xac", QStringLiteral("ä\uFFFDx€"),
                             QByteArray("\xc3\xa4\xff"
                                        "x\xe2\x82\xac")},
                    // A sequence cut short is one replacement per byte.
                    NameCase{"a\xe2\x82", QStringLiteral("a\uFFFD\uFFFDb"),
                             QByteArray("a\xe2\x82"
                                        "b")},
                    // A U+FFFD typed or moved into the changed part stands for unknown bytes.
                    NameCase{"bad\xff\xfe.txt", QStringLiteral("\uFFFD"), std::nullopt},
                    NameCase{"x\xff", QStringLiteral("x\uFFFD\uFFFD"), std::nullopt}));

TEST(NameBytesTextTest, ShowsEachStrayByteAsOneReplacement)
{
    EXPECT_EQ(NameBytes::text("bad\xff\xfe.txt"), QStringLiteral("bad\uFFFD\uFFFD.txt"));
    EXPECT_EQ(NameBytes::text("a\xe2\x82"), QStringLiteral("a\uFFFD\uFFFD"));
    EXPECT_EQ(NameBytes::text("\xf0\x9f\x98\x80\xc0\xaf"), QStringLiteral("\U0001F600\uFFFD\uFFFD")); // overlong
}

} // namespace
