#pragma once

// How libvterm lays out a code point of text: the cells it takes (1 or 2), or 0 for a combining
// character, which joins the glyph before it. libvterm 0.1.4 keeps its width and combining tables
// to itself; a scratch terminal is asked once per code point, and the answer is remembered, so
// that the engine can tell in advance what libvterm will do with a character. Any thread.
namespace TerminalGlyphWidths {

int width(char32_t codePoint);

} // namespace TerminalGlyphWidths
