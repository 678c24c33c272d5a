#pragma once

#include <QString>

#include <cstdint>
#include <vector>

// The key symbols that type a text, one a character, independent of any keyboard layout: the
// receiver looks each one up in a keymap that carries it. A line break is Return (CR LF once), a
// tab is Tab; other control characters have no key and are left out.
namespace TextKeysyms {

std::vector<std::uint32_t> of(const QString &text);

} // namespace TextKeysyms
