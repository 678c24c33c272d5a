#include "Services/VisibleText.h"

namespace {

constexpr char32_t leftToRightMark = 0x200E;
constexpr char32_t leftToRightOverride = 0x202D;
constexpr char32_t popDirectionalFormatting = 0x202C;

bool isHidden(char32_t c)
{
    switch (QChar::category(c)) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return true;
    default:
        return false;
    }
}

// The usual abbreviations of the characters that hide text most often; the others by number.
const char *shortName(char32_t c)
{
    switch (c) {
    case 0x0085:
        return "NEL";
    case 0x00AD:
        return "SHY";
    case 0x061C:
        return "ALM";
    case 0x180E:
        return "MVS";
    case 0x200B:
        return "ZWSP";
    case 0x200C:
        return "ZWNJ";
    case 0x200D:
        return "ZWJ";
    case 0x200E:
        return "LRM";
    case 0x200F:
        return "RLM";
    case 0x2028:
        return "LS";
    case 0x2029:
        return "PS";
    case 0x202A:
        return "LRE";
    case 0x202B:
        return "RLE";
    case 0x202C:
        return "PDF";
    case 0x202D:
        return "LRO";
    case 0x202E:
        return "RLO";
    case 0x2060:
        return "WJ";
    case 0x2066:
        return "LRI";
    case 0x2067:
        return "RLI";
    case 0x2068:
        return "FSI";
    case 0x2069:
        return "PDI";
    case 0xFEFF:
        return "BOM";
    default:
        return nullptr;
    }
}

// The ASCII names of the controls below U+0020. (Their Control Pictures, "␊" and the like, are
// missing from the fonts most desktops draw with: they would show as boxes that all look alike.)
constexpr const char *asciiControlNames[] = {
    "NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL", "BS",  "HT", "LF",  "VT",  "FF", "CR", "SO", "SI",
    "DLE", "DC1", "DC2", "DC3", "DC4", "NAK", "SYN", "ETB", "CAN", "EM", "SUB", "ESC", "FS", "GS", "RS", "US"};

QString signOf(char32_t c)
{
    const char *name = c < 0x20 ? asciiControlNames[c] : c == 0x7F ? "DEL" : shortName(c);
    const QString inner =
        name ? QString::fromLatin1(name) : QStringLiteral("U+%1").arg(uint(c), 4, 16, QLatin1Char('0')).toUpper();
    return QChar(char16_t(0x27E8)) + inner + QChar(char16_t(0x27E9));
}

bool readsRightToLeft(char32_t c)
{
    switch (QChar::direction(c)) {
    case QChar::DirR:
    case QChar::DirAL:
    case QChar::DirAN:
        return true;
    default:
        return false;
    }
}

// Calls `visit(codePoint, start, length)` for each code point; a lone surrogate is one of its own.
template <typename Visit> void forEachCodePoint(QStringView text, Visit visit)
{
    for (qsizetype i = 0; i < text.size();) {
        char32_t c = text[i].unicode();
        qsizetype length = 1;
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text[i], text[i + 1]);
            length = 2;
        }
        visit(c, i, length);
        i += length;
    }
}

} // namespace

namespace VisibleText {

QString of(QStringView text)
{
    QString shown;
    shown.reserve(text.size() + 2);
    bool rightToLeft = false;
    qsizetype column = 0;
    forEachCodePoint(text, [&](char32_t c, qsizetype start, qsizetype length) {
        if (c == u'\t') {
            shown += QChar(char16_t(0x2192));
            ++column;
            for (; column % tabWidth != 0; ++column)
                shown += QLatin1Char(' ');
        } else if (isHidden(c)) {
            const QString sign = signOf(c);
            shown += sign;
            column += sign.size();
        } else {
            rightToLeft = rightToLeft || readsRightToLeft(c);
            shown += text.sliced(start, length);
            ++column;
        }
    });
    if (!rightToLeft)
        return shown;
    // The mark makes the line's first strong character a left-to-right one (Qt and the Unicode
    // rule both take the line's direction from it); the override draws every letter in the order
    // it is stored.
    return QString(QChar(char16_t(leftToRightMark))) + QChar(char16_t(leftToRightOverride)) + shown +
           QChar(char16_t(popDirectionalFormatting));
}

bool hidesCharacters(QStringView text)
{
    bool hides = false;
    forEachCodePoint(text, [&](char32_t c, qsizetype, qsizetype) { hides = hides || (c != u'\t' && isHidden(c)); });
    return hides;
}

} // namespace VisibleText
