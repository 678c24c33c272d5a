#pragma once

#include <QList>
#include <QMetaType>
#include <QString>

// An opaque sRGB colour with 8-bit components. Core code keeps colours in this form (QColor
// belongs to QtGui); the view layer converts with QColor::fromRgb(argb()).
struct RgbColor {
    quint8 red = 0;
    quint8 green = 0;
    quint8 blue = 0;

    constexpr bool operator==(const RgbColor &) const = default;
    // 0xAARRGGBB with alpha 255, the layout of QRgb.
    constexpr quint32 argb() const { return 0xFF000000u | quint32(red) << 16 | quint32(green) << 8 | blue; }
};

// A theme colour: a fixed one, or one of the desktop's own colours, which follows its light or
// dark palette. The view layer resolves the desktop roles from its palette when it paints.
struct ThemeColor {
    enum class Role { fixed, systemText, systemTextBackground, systemSelectedControl };

    Role role = Role::fixed;
    RgbColor value; // meaningful for Role::fixed only

    static constexpr ThemeColor rgb(quint8 red, quint8 green, quint8 blue) { return {Role::fixed, {red, green, blue}}; }
    static constexpr ThemeColor system(Role role) { return {role, {}}; }

    constexpr bool operator==(const ThemeColor &) const = default;
    // The colour as shown now: a desktop role through TerminalTheme::systemColors().
    RgbColor resolved() const;
};

// A colour scheme of the terminal views.
struct TerminalTheme {
    QString id;
    QString name;
    ThemeColor foreground;
    ThemeColor background;
    ThemeColor caret;

    bool operator==(const TerminalTheme &) const = default;

    // The built-in themes, in menu order.
    static const TerminalTheme &black();
    static const TerminalTheme &vesk();
    static const TerminalTheme &system();
    static const TerminalTheme &midnight();
    static const TerminalTheme &solarizedDark();
    static const TerminalTheme &dracula();
    static const TerminalTheme &light();
    static const QList<TerminalTheme> &all();

    // The user themes beside the built-ins. Only the custom theme store replaces the list, as a
    // whole, on the main thread.
    static const QList<TerminalTheme> &custom();
    static void setCustom(QList<TerminalTheme> themes);

    // The first theme with exactly this id, built-ins first; the system theme when none has it.
    // A user theme that reuses a built-in id is therefore never found.
    static TerminalTheme by(const QString &id);

    // "#RRGGBB", blanks around and the "#" optional, digits in either case; black for anything
    // else. Never fails.
    static ThemeColor color(const QString &hex);
    // "#RRGGBB" in upper case.
    static QString hex(const ThemeColor &color);

    // Whether the background's luma is below one half.
    bool isDark() const;
    // The colour of the window around the terminal: the background, 8 % toward white when the
    // theme is dark, else 5 % toward black.
    RgbColor chrome() const;

    // The desktop's colours for the system theme; the view layer sets them from its palette
    // (text, base, highlight) and again when the palette changes. Main thread only.
    struct SystemColors {
        RgbColor text{0, 0, 0};
        RgbColor textBackground{255, 255, 255};
        RgbColor selectedControl{48, 140, 198};
        bool operator==(const SystemColors &) const = default;
    };
    static SystemColors systemColors();
    static void setSystemColors(const SystemColors &colors);
};

Q_DECLARE_METATYPE(TerminalTheme)
