#include "Platform/TextKeysyms.h"

#include <xkbcommon/xkbcommon-keysyms.h>
#include <xkbcommon/xkbcommon.h>

namespace TextKeysyms {

std::vector<std::uint32_t> of(const QString &text, LineBreaks lineBreaks)
{
    std::vector<std::uint32_t> keysyms;
    const std::u32string characters = text.toStdU32String();
    keysyms.reserve(characters.size());
    for (std::size_t i = 0; i < characters.size(); ++i) {
        const char32_t character = characters[i];
        if (character == U'\r' || character == U'\n') {
            if (character == U'\r' && i + 1 < characters.size() && characters[i + 1] == U'\n')
                ++i;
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
    }
    return keysyms;
}

} // namespace TextKeysyms
