/*
 * Supplies the terminal's colour themes: a fixed set of built-in ones, a replaceable list of
 * custom ones, lookup by id, and conversion between colours and hex text. The custom list and the
 * desktop's colours are the only state that changes, and both live for the whole process. A theme
 * colour is either a fixed value or a role, and a role is looked up in the desktop's colours each
 * time it is resolved. Brightness, chrome and hex text all go through that step, so they follow
 * the desktop colours last set.
 */
#include "Terminal/TerminalTheme.h"

#include "Services/TextBlanks.h"

#include <cmath>
#include <optional>

namespace {

// The list is created on first use, so it is ready even if another static's initialisation asks
// for it.
QList<TerminalTheme> &customThemes()
{
    static QList<TerminalTheme> themes;
    return themes;
}

TerminalTheme::SystemColors &desktopColors()
{
    static TerminalTheme::SystemColors colors;
    return colors;
}

// An optional sign followed by base-16 digits, like a plain integer reading in base 16.
std::optional<qint64> parseHex(QStringView text)
{
    // The sign counts toward the six characters that color() requires, so "+0000F" passes and
    // reads as 15.
    bool negative = false;
    if (!text.isEmpty() && (text.front() == QLatin1Char('+') || text.front() == QLatin1Char('-'))) {
        negative = text.front() == QLatin1Char('-');
        text = text.mid(1);
    }
    // A sign with no digits after it is no number.
    if (text.isEmpty())
        return std::nullopt;
    qint64 value = 0;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        int digit;
        if (u >= '0' && u <= '9')
            digit = u - '0';
        else if (u >= 'a' && u <= 'f')
            digit = u - 'a' + 10;
        else if (u >= 'A' && u <= 'F')
            digit = u - 'A' + 10;
        else
            return std::nullopt;
        value = value * 16 + digit; // at most six digits: no overflow
    }
    return negative ? -value : value;
}

quint8 blendComponent(quint8 from, double to, double fraction)
{
    return quint8(std::lround(from + (to - from) * fraction));
}

} // namespace

RgbColor ThemeColor::resolved() const
{
    const TerminalTheme::SystemColors &colors = desktopColors();
    switch (role) {
    case Role::fixed:
        return value;
    case Role::systemText:
        return colors.text;
    case Role::systemTextBackground:
        return colors.textBackground;
    case Role::systemSelectedControl:
        return colors.selectedControl;
    }
    // Reached only if role holds a value outside the four handled above.
    return value;
}

const TerminalTheme &TerminalTheme::black()
{
    static const TerminalTheme theme{QStringLiteral("black"), QStringLiteral("Schwarz"), ThemeColor::rgb(235, 235, 235),
                                     ThemeColor::rgb(0, 0, 0), ThemeColor::rgb(0, 209, 255)};
    return theme;
}

const TerminalTheme &TerminalTheme::vesk()
{
    static const TerminalTheme theme{QStringLiteral("vesk"), QStringLiteral("quorvane"), ThemeColor::rgb(233, 238, 255),
                                     ThemeColor::rgb(18, 16, 38), ThemeColor::rgb(0, 209, 255)};
    return theme;
}

const TerminalTheme &TerminalTheme::system()
{
    // Holds roles instead of values, so copies of this theme also change colour after
    // setSystemColors.
    static const TerminalTheme theme{QStringLiteral("system"), QStringLiteral("System"),
                                     ThemeColor::system(ThemeColor::Role::systemText),
                                     ThemeColor::system(ThemeColor::Role::systemTextBackground),
                                     ThemeColor::system(ThemeColor::Role::systemSelectedControl)};
    return theme;
}

const TerminalTheme &TerminalTheme::midnight()
{
    static const TerminalTheme theme{QStringLiteral("midnight"), QStringLiteral("Mitternacht"),
                                     ThemeColor::rgb(220, 223, 228), ThemeColor::rgb(13, 17, 23),
                                     ThemeColor::rgb(88, 166, 255)};
    return theme;
}

const TerminalTheme &TerminalTheme::solarizedDark()
{
    // The id is "solarized", as stored in users' settings.
    static const TerminalTheme theme{QStringLiteral("solarized"), QStringLiteral("Solarized Dark"),
                                     ThemeColor::rgb(131, 148, 150), ThemeColor::rgb(0, 43, 54),
                                     ThemeColor::rgb(38, 139, 210)};
    return theme;
}

const TerminalTheme &TerminalTheme::dracula()
{
    static const TerminalTheme theme{QStringLiteral("dracula"), QStringLiteral("Dracula"),
                                     ThemeColor::rgb(248, 248, 242), ThemeColor::rgb(40, 42, 54),
                                     ThemeColor::rgb(255, 121, 198)};
    return theme;
}

const TerminalTheme &TerminalTheme::light()
{
    static const TerminalTheme theme{QStringLiteral("light"), QStringLiteral("Hell"), ThemeColor::rgb(40, 42, 54),
                                     ThemeColor::rgb(253, 253, 250), ThemeColor::rgb(91, 43, 224)};
    return theme;
}

const QList<TerminalTheme> &TerminalTheme::all()
{
    static const QList<TerminalTheme> themes{black(), vesk(), system(), midnight(), solarizedDark(), dracula(), light()};
    return themes;
}

const QList<TerminalTheme> &TerminalTheme::custom() { return customThemes(); }

// Replaces the whole list, so references to earlier custom themes must not be kept across this
// call; by() returns a copy, which stays valid.
void TerminalTheme::setCustom(QList<TerminalTheme> themes) { customThemes() = std::move(themes); }

TerminalTheme TerminalTheme::by(const QString &id)
{
    // Built-in themes are searched first, so a custom theme that reuses a built-in id is not found
    // here. An unknown id gives the system theme.
    for (const QList<TerminalTheme> *list : {&all(), &custom()}) {
        for (const TerminalTheme &theme : *list) {
            if (theme.id == id)
                return theme;
        }
    }
    return system();
}

ThemeColor TerminalTheme::color(const QString &hex)
{
    QStringView text = TextBlanks::trim(hex);
    if (text.startsWith(QLatin1Char('#')))
        text = text.mid(1);
    // Only six characters after one optional # are read; short forms such as "#fff" give black, as
    // does a non-hex digit.
    const std::optional<qint64> value = text.size() == 6 ? parseHex(text) : std::nullopt;
    if (!value)
        return ThemeColor::rgb(0, 0, 0);
    // A negative reading ("-00001") keeps its two's-complement bits.
    const auto bits = quint64(*value);
    // Each cast keeps the low eight bits: "00D1FF" gives 0, 209, 255, and "-00001" gives 255 three
    // times.
    return ThemeColor::rgb(quint8(bits >> 16), quint8(bits >> 8), quint8(bits));
}

QString TerminalTheme::hex(const ThemeColor &color)
{
    // A role is written as its present colour, so the text no longer follows the desktop. Each
    // part is padded to two digits: 0, 209, 255 becomes "#00D1FF".
    const RgbColor rgb = color.resolved();
    return QStringLiteral("#%1%2%3")
        .arg(uint(rgb.red), 2, 16, QLatin1Char('0'))
        .arg(uint(rgb.green), 2, 16, QLatin1Char('0'))
        .arg(uint(rgb.blue), 2, 16, QLatin1Char('0'))
        .toUpper();
}

bool TerminalTheme::isDark() const
{
    const RgbColor rgb = background.resolved();
    // Weighted brightness from 0 to 1, with green counting most. Background 13, 17, 23 gives about
    // 0.06, hence dark; exactly 0.5 counts as light.
    const double luma = (0.299 * rgb.red + 0.587 * rgb.green + 0.114 * rgb.blue) / 255.0;
    return luma < 0.5;
}

RgbColor TerminalTheme::chrome() const
{
    const RgbColor rgb = background.resolved();
    // Moves the background slightly toward white if dark, toward black if light, so it stands
    // apart from the terminal area: 0 becomes 20, and 253 becomes 240. The result lies between the
    // two ends and so fits a byte.
    const double target = isDark() ? 255.0 : 0.0;
    const double fraction = isDark() ? 0.08 : 0.05;
    return {blendComponent(rgb.red, target, fraction), blendComponent(rgb.green, target, fraction),
            blendComponent(rgb.blue, target, fraction)};
}

TerminalTheme::SystemColors TerminalTheme::systemColors() { return desktopColors(); }

void TerminalTheme::setSystemColors(const SystemColors &colors) { desktopColors() = colors; }
