#pragma once

#include <QString>
#include <QStringView>

// Outside text that is shown as code or as a name (a command, a diff row, a file, profile or host
// name) must read as what runs. Invisible characters would let it hide or reorder parts of itself:
// a direction override draws "a; b # c" as "a # c; b", a line separator pushes the rest out of
// sight, a zero-width space splits a word that looks whole. Every view of such text shows it
// through `VisibleText::of`.
namespace VisibleText {

// Columns a tab reaches to.
inline constexpr int tabWidth = 4;

// `text` on one line in its logical order, with every character of Unicode's categories Cc, Cf, Zl
// and Zp written as a visible sign: a tab as "→" and blanks up to the next tab stop, the others by
// their short name or code point in angle brackets ("⟨LF⟩", "⟨ESC⟩", "⟨DEL⟩", "⟨RLO⟩", "⟨LS⟩",
// "⟨U+E0041⟩"), signs that the usual fonts draw. A text with right-to-left letters or digits is
// wrapped in a left-to-right mark and override, so that no painter reorders it; the wrapping is
// the only invisible text in the result.
QString of(QStringView text);

// Whether `of` writes a sign for a character of `text` other than a tab: something in it would
// not show as itself.
bool hidesCharacters(QStringView text);

} // namespace VisibleText
