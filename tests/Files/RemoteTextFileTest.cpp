// The rules by which an editor's text goes back to a remote file, without a server: what the
// editor is given, whether an edit can keep the file's line ends and characters, and the bytes
// written for the text unedited and edited.
#include "Files/RemoteTextFile.h"

#include <gtest/gtest.h>

namespace {

struct TextFileCase {
    const char *name;
    QByteArray bytes;
    bool isText;
    bool keepsEdits;
    QString text;      // what the editor is given
    QByteArray edited; // written after a line "X" is added at the end; empty: refused
};

class RemoteTextFileTest : public testing::TestWithParam<TextFileCase> {};

TEST_P(RemoteTextFileTest, WritesBackWhatItCanKeep)
{
    const TextFileCase &c = GetParam();
    const RemoteTextFile file(c.bytes, "stamp");
    EXPECT_EQ(file.isText(), c.isText);
    EXPECT_EQ(file.keepsEdits(), c.keepsEdits);
    EXPECT_EQ(file.text(), c.text);
    EXPECT_EQ(file.stamp(), "stamp");

    // Unedited, a text goes back as the very bytes read; no text goes back at all.
    QString reason;
    EXPECT_EQ(file.bytesFor(file.text(), &reason), c.isText ? std::optional(c.bytes) : std::nullopt);
    EXPECT_EQ(reason.isEmpty(), c.isText) << reason.toStdString();

    const std::optional<QByteArray> edited = file.bytesFor(file.text() + QStringLiteral("\nX"), &reason);
    if (c.edited.isEmpty()) {
        EXPECT_EQ(edited, std::nullopt);
        EXPECT_FALSE(reason.isEmpty());
    } else {
        EXPECT_EQ(edited, std::optional(c.edited));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, RemoteTextFileTest,
    testing::Values(
        TextFileCase{"LineFeeds", "a\nb\n", true, true, "a\nb\n", "a\nb\n\nX"},
        // Every line ending in CR LF: edited with line feeds, written back with CR LF.
        TextFileCase{"CarriageReturnLineFeeds", "a\r\nb\r\n", true, true, "a\nb\n", "a\r\nb\r\n\r\nX"},
        TextFileCase{"NoFinalLineBreak", "abc", true, true, "abc", "abc\nX"},
        TextFileCase{"Empty", "", true, true, "", "\nX"},
        // The byte-order mark stays a character, and so stays in an edited text.
        TextFileCase{"ByteOrderMark", "\uFEFFabc\n", true, true, QStringLiteral("\uFEFFabc\n"), "\uFEFFabc\n\nX"},
        TextFileCase{"NoBreakSpaceLineSeparatorTabAndNul", QByteArray("a\u00a0b\u2028c\td\0e", 12), true, true,
                     QStringLiteral("a\u00a0b\u2028c\td") + QChar(0) + QStringLiteral("e"),
                     QByteArray("a\u00a0b\u2028c\td\0e\nX", 14)},
        // What the editor turns into a plain line break of its own: shown so, written back only
        // unedited.
        TextFileCase{"LoneCarriageReturn", "a\rb\n", true, false, "a\nb\n", {}},
        TextFileCase{"MixedLineEnds", "a\r\nb\nc", true, false, "a\nb\nc", {}},
        TextFileCase{"CarriageReturnLineFeedsAndOneLoneCarriageReturn", "a\r\nb\rc\r\n", true, false, "a\nb\nc\n", {}},
        TextFileCase{"ParagraphSeparator", "a\u2029b", true, false, "a\nb", {}},
        TextFileCase{"FrameMarks", "a\uFDD0b\uFDD1c", true, false, "a\nb\nc", {}},
        // Bytes that are not UTF-8 show as U+FFFD and never go back.
        TextFileCase{"NotUtf8", "a\xff\x62", false, false, QStringLiteral("a\uFFFDb"), {}},
        TextFileCase{
            "EncodedSurrogate", "a\xed\xa0\x80\x62", false, false, QStringLiteral("a\uFFFD\uFFFD\uFFFDb"), {}}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
