/*
 * Turns text into key symbols by walking it as UTF-32, so that a character stored as a surrogate
 * pair is handled once, while `end` follows the same position in UTF-16 units.
 */
#include "Platform/TextKeysyms.h"

#include <xkbcommon/xkbcommon-keysyms.h>
#include <xkbcommon/xkbcommon.h>

namespace TextKeysyms {

std::vector<std::uint32_t> of(const QString &text, LineBreaks lineBreaks, std::vector<qsizetype> *ends)
{
    std::vector<std::uint32_t> keysyms;
    const std::u32string characters = text.toStdU32String();
    keysyms.reserve(characters.size());
    if (ends)
        ends->clear();
    // Where the character at i ends in the UTF-16 text.
    qsizetype end = 0;
    for (std::size_t i = 0; i < characters.size(); ++i) {
        const std::size_t before = keysyms.size();
        const char32_t character = characters[i];
        end += character > 0xffff ? 2 : 1;
        if (character == U'\r' || character == U'\n') {
            // CR LF counts as one break: in "a\r\nb" the CR moves `end` to 2 and the LF to 3, and
            // one symbol is pushed with end 3.
            if (character == U'\r' && i + 1 < characters.size() && characters[i + 1] == U'\n') {
                ++i;
                ++end;
            }
            switch (lineBreaks) {
            case LineBreaks::space:
                keysyms.push_back(XKB_KEY_space);
                break;
            case LineBreaks::shiftReturn:
                keysyms.push_back(shiftReturn);
                break;
            case LineBreaks::returnKey:
                keysyms.push_back(XKB_KEY_Return);
                break;
            }
        } else if (character == U'\t') {
            keysyms.push_back(XKB_KEY_Tab);
        } else if (character >= 0x20 && character != 0x7f) {
            const xkb_keysym_t keysym = xkb_utf32_to_keysym(std::uint32_t(character));
            if (keysym != XKB_KEY_NoSymbol)
                keysyms.push_back(keysym);
        }
        // A skipped character adds no entry, which keeps `ends` parallel to the symbols, but its
        // units still count towards the ends that follow.
        if (ends && keysyms.size() > before)
            ends->push_back(end);
    }
    return keysyms;
}

} // namespace TextKeysyms
