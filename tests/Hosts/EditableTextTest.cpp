// Text through a real plain-text editor and back: what the document makes of line breaks and
// special spaces, and what EditableText gives back from it.

#include "Hosts/EditableText.h"

#include <QPlainTextEdit>
#include <QTextDocument>

#include <gtest/gtest.h>

namespace {

struct TextCase {
    const char *name;
    QString text;
    QString ending;
    QString back; // what an unedited editor gives back
};

class EditableTextTest : public testing::TestWithParam<TextCase> {};

TEST_P(EditableTextTest, EditorGivesTheTextBack)
{
    const TextCase &c = GetParam();
    EXPECT_EQ(EditableText::lineEnding(c.text), c.ending);
    QPlainTextEdit editor;
    editor.setPlainText(c.text);
    EXPECT_EQ(EditableText::fromEditor(editor.document()->toRawText(), EditableText::lineEnding(c.text)), c.back);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, EditableTextTest,
    testing::Values(TextCase{"Plain", "a b", "\n", "a b"}, TextCase{"LineFeeds", "a\nb\n", "\n", "a\nb\n"},
                    TextCase{"CarriageReturnLineFeeds", "a\r\nb\r\n", "\r\n", "a\r\nb\r\n"},
                    TextCase{"OldMacBreaks", "a\rb\r", "\r", "a\rb\r"},
                    TextCase{"NoBreakSpaceAndLineSeparatorStay", QString::fromUtf8("a\u00a0b\u2028c\r\n"), "\r\n",
                             QString::fromUtf8("a\u00a0b\u2028c\r\n")},
                    TextCase{"TabsAndTrailingBlanksStay", "\ta  \n\n  ", "\n", "\ta  \n\n  "},
                    // Mixed breaks come back as the one used most.
                    TextCase{"MostlyCarriageReturnLineFeeds", "a\r\nb\r\nc\nd", "\r\n", "a\r\nb\r\nc\r\nd"},
                    TextCase{"TieGoesToLineFeed", "a\r\nb\nc", "\n", "a\nb\nc"},
                    TextCase{"ParagraphSeparatorIsABreak", QString::fromUtf8("a\u2029b\n"), "\n", "a\nb\n"},
                    TextCase{"Empty", "", "\n", ""}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
