/*
 * Maps a window class to a paste keystroke by comparing its trimmed, lower-case form with fixed
 * name lists. A class that matches nothing, an empty one included, gets Ctrl+V.
 * PasteMethod::typing is not returned from here.
 */
#include "Platform/DesktopPaste.h"

#include <QSet>

PasteMethod pasteMethodFor(const QString &windowClass)
{
    // Entries in both sets must be lower case to match: "XTerm" becomes "xterm" and is found in
    // the first one.
    const QString name = windowClass.trimmed().toLower();
    // Terminals of the X Toolkit and rxvt lines: Shift+Insert pastes the primary selection, and
    // they have no clipboard keystroke of their own.
    static const QSet<QString> primary = {
        QStringLiteral("xterm"),  QStringLiteral("uxterm"),       QStringLiteral("urxvt"),
        QStringLiteral("rxvt"),   QStringLiteral("urxvt-256color"), QStringLiteral("rxvt-unicode"),
        QStringLiteral("aterm"),  QStringLiteral("eterm"),        QStringLiteral("mrxvt"),
        QStringLiteral("9term"),
    };
    // These names are compared whole. A short one such as "st" would, as a substring, also hit
    // unrelated programs like "steam".
    static const QSet<QString> terminals = {
        QStringLiteral("alacritty"),       QStringLiteral("kitty"),          QStringLiteral("foot"),
        QStringLiteral("footclient"),      QStringLiteral("konsole"),        QStringLiteral("yakuake"),
        QStringLiteral("tilix"),           QStringLiteral("terminator"),     QStringLiteral("guake"),
        QStringLiteral("tilda"),           QStringLiteral("sakura"),         QStringLiteral("roxterm"),
        QStringLiteral("terminology"),     QStringLiteral("st"),             QStringLiteral("st-256color"),
        QStringLiteral("wezterm"),         QStringLiteral("org.wezfurlong.wezterm"),
        QStringLiteral("kgx"),             QStringLiteral("org.gnome.console"),
        QStringLiteral("ptyxis"),          QStringLiteral("org.gnome.ptyxis"),
        QStringLiteral("com.raggesilver.blackbox"), QStringLiteral("termite"), QStringLiteral("hyper"),
        QStringLiteral("cool-retro-term"), QStringLiteral("contour"),        QStringLiteral("ghostty"),
        QStringLiteral("com.mitchellh.ghostty"),
    };
    // For example, "urxvt" ends here, "Gnome-terminal-server" passes on to the substring test
    // below and gets Ctrl+Shift+V, and "firefox" falls through to Ctrl+V.
    if (primary.contains(name))
        return PasteMethod::shiftInsert;
    // gnome-terminal(-server), xfce4-terminal, mate-terminal, lxterminal, qterminal, deepin-terminal …
    if (terminals.contains(name) || name.contains(QLatin1String("terminal")))
        return PasteMethod::controlShiftV;
    return PasteMethod::controlV;
}
