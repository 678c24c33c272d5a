#pragma once

#include <QString>

#include <cstdint>
#include <vector>

// The key symbols that type a text, one a character, independent of any keyboard layout: the
// receiver looks each one up in a keymap that carries it. A tab is Tab; control characters other
// than line breaks have no key and are left out.
namespace TextKeysyms {

// What a line break (LF, CR or CR LF) becomes. Typed into a terminal, Return would run the line
// before it: there a line break is a space, as our own terminal makes it without bracketed paste.
// Elsewhere Shift+Return breaks the line without sending a form or a chat message; Return is what
// the phone's own keyboard typed.
enum class LineBreaks { space, shiftReturn, returnKey };

// Return pressed with Shift: not a key symbol of its own (key symbols have 29 bits).
constexpr std::uint32_t shiftReturn = 0x2000'ff0d;

// With `ends`, each symbol's end in the text as well: the index of the UTF-16 unit after the
// character (or line break) it types.
std::vector<std::uint32_t> of(const QString &text, LineBreaks lineBreaks, std::vector<qsizetype> *ends = nullptr);

} // namespace TextKeysyms
