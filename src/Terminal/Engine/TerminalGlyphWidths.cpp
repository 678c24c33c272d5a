#include "TerminalGlyphWidths.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

#include <vterm.h>

namespace TerminalGlyphWidths {

namespace {

// The planes that hold nearly all text (up to the CJK extensions) in a table of their own, filled
// as the code points come; the rest in a map.
constexpr char32_t tabled = 0x40000;
constexpr std::int8_t unknown = -1;

struct Probe {
    Probe()
        : vterm(vterm_new(1, 8), vterm_free)
    {
        for (auto &entry : table)
            entry.store(unknown, std::memory_order_relaxed);
        vterm_set_utf8(vterm.get(), 1);
        VTermState *state = vterm_obtain_state(vterm.get());
        static const VTermStateCallbacks callbacks = [] {
            VTermStateCallbacks all{};
            all.putglyph = [](VTermGlyphInfo *info, VTermPos, void *user) {
                auto *probe = static_cast<Probe *>(user);
                if (probe->glyphs < 2) {
                    probe->width[probe->glyphs] = info->width;
                    probe->joined[probe->glyphs] = info->chars[0] != 0 && info->chars[1] != 0;
                }
                ++probe->glyphs;
                return 1;
            };
            return all;
        }();
        vterm_state_set_callbacks(state, &callbacks, this);
        vterm_state_reset(state, 1);
    }

    // "a" and the code point in one write, from the start of the row: a combining character
    // joins the "a", anything else is a glyph of its own with its width.
    int ask(char32_t c)
    {
        char bytes[8] = {'\r', 'a'};
        int length = 2;
        if (c < 0x80) {
            bytes[length++] = char(c);
        } else if (c < 0x800) {
            bytes[length++] = char(0xC0 | (c >> 6));
            bytes[length++] = char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            bytes[length++] = char(0xE0 | (c >> 12));
            bytes[length++] = char(0x80 | ((c >> 6) & 0x3F));
            bytes[length++] = char(0x80 | (c & 0x3F));
        } else {
            bytes[length++] = char(0xF0 | (c >> 18));
            bytes[length++] = char(0x80 | ((c >> 12) & 0x3F));
            bytes[length++] = char(0x80 | ((c >> 6) & 0x3F));
            bytes[length++] = char(0x80 | (c & 0x3F));
        }
        glyphs = 0;
        joined[0] = false;
        width[1] = 1;
        vterm_input_write(vterm.get(), bytes, std::size_t(length));
        if (glyphs == 1 && joined[0])
            return 0;
        return width[1] >= 2 ? 2 : 1;
    }

    std::unique_ptr<VTerm, void (*)(VTerm *)> vterm;
    int glyphs = 0;
    int width[2] = {};
    bool joined[2] = {};
    std::mutex mutex;
    std::array<std::atomic<std::int8_t>, tabled> table;
    std::unordered_map<char32_t, std::int8_t> beyond;
};

Probe &probe()
{
    static Probe *const instance = new Probe; // never destroyed: asked until the process ends
    return *instance;
}

} // namespace

int width(char32_t codePoint)
{
    if (codePoint >= 0x20 && codePoint < 0x7F)
        return 1;
    if (codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
        return 1; // libvterm never gets these: the filter writes U+FFFD
    Probe &p = probe();
    if (codePoint < tabled) {
        const std::int8_t known = p.table[codePoint].load(std::memory_order_relaxed);
        if (known != unknown)
            return known;
    }
    const std::lock_guard lock(p.mutex);
    if (codePoint < tabled) {
        const int answer = p.ask(codePoint);
        p.table[codePoint].store(std::int8_t(answer), std::memory_order_relaxed);
        return answer;
    }
    const auto found = p.beyond.find(codePoint);
    if (found != p.beyond.end())
        return found->second;
    const int answer = p.ask(codePoint);
    p.beyond.emplace(codePoint, std::int8_t(answer));
    return answer;
}

} // namespace TerminalGlyphWidths
