/*
 * Compiles the user's keymap, indexes where each symbol sits, and builds extended copies that also
 * carry symbols the layout lacks. The constructor fills `m_places` and `m_empty` once; `place` and
 * `with` then only read them. `with` edits the keymap as text, and `carries` compiles the result
 * and looks up every symbol before it is handed out. If the first compile fails, both tables stay
 * empty and `with` returns nothing.
 */
#include "Platform/UserKeymap.h"

#include <cstdio>
#include <iterator>

#include <xkbcommon/xkbcommon.h>

UserKeymap::UserKeymap(std::string text)
    : m_text(std::move(text))
    , m_context(xkb_context_new(xkb_context_flags(XKB_CONTEXT_NO_ENVIRONMENT_NAMES | XKB_CONTEXT_NO_DEFAULT_INCLUDES)),
                &xkb_context_unref)
    , m_keymap(nullptr, &xkb_keymap_unref)
{
    if (!m_context)
        return;
    m_keymap.reset(xkb_keymap_new_from_string(m_context.get(), m_text.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1,
                                              XKB_KEYMAP_COMPILE_NO_FLAGS));
    if (!m_keymap)
        return;
    const xkb_mod_index_t shift = xkb_keymap_mod_get_index(m_keymap.get(), XKB_MOD_NAME_SHIFT);
    const xkb_mod_index_t levelThree = xkb_keymap_mod_get_index(m_keymap.get(), "Mod5");
    // An index of 32 or more does not fit the 32-bit mask. Dropping the keymap makes the object
    // behave as if the text had not compiled.
    if (shift == XKB_MOD_INVALID || shift >= 32) {
        m_keymap.reset();
        return;
    }
    m_shift = 1u << shift;
    // With Shift at index 0 and Mod5 at index 7 this is 1 | 128 = 129. A keymap without Mod5
    // leaves Shift alone.
    const xkb_mod_mask_t reachable =
        m_shift | (levelThree == XKB_MOD_INVALID || levelThree >= 32 ? 0 : 1u << levelThree);
    for (xkb_keycode_t code = 9; code <= 255; ++code) {
        // `with` writes added keys by name, so a key without one is of no use.
        if (!xkb_keymap_key_get_name(m_keymap.get(), code))
            continue;
        if (xkb_keymap_num_layouts_for_key(m_keymap.get(), code) == 0) {
            m_empty.push_back(code);
            continue;
        }
        const xkb_level_index_t levels = xkb_keymap_num_levels_for_key(m_keymap.get(), code, 0);
        for (xkb_level_index_t level = 0; level < levels; ++level) {
            const xkb_keysym_t *syms = nullptr;
            if (xkb_keymap_key_get_syms_by_level(m_keymap.get(), code, 0, level, &syms) != 1)
                continue;
            xkb_mod_mask_t masks[16];
            const std::size_t count =
                xkb_keymap_key_get_mods_for_level(m_keymap.get(), code, 0, level, masks, std::size(masks));
            std::optional<xkb_mod_mask_t> fewest;
            for (std::size_t i = 0; i < count && i < std::size(masks); ++i) {
                // Masks that need any other modifier are passed over: a level reached by Shift (1)
                // or by Lock (2) keeps 1.
                if ((masks[i] & ~reachable) == 0 &&
                    (!fewest || __builtin_popcount(masks[i]) < __builtin_popcount(*fewest)))
                    fewest = masks[i];
            }
            // The first key with the fewest modifiers: the one a user would press.
            const auto placed = m_places.find(syms[0]);
            // The comparison is strict, so on a tie the lower keycode, or the lower level of the
            // same key, stays.
            if (fewest && (placed == m_places.end() ||
                           __builtin_popcount(*fewest) < __builtin_popcount(placed->second.modifiers)))
                m_places[syms[0]] = {code, *fewest};
        }
    }
}

UserKeymap::~UserKeymap() = default;

std::optional<UserKeymap::KeyPlace> UserKeymap::place(std::uint32_t keysym) const
{
    const auto found = m_places.find(keysym);
    return found == m_places.end() ? std::nullopt : std::optional<KeyPlace>(found->second);
}

std::size_t UserKeymap::emptyKeys() const
{
    return m_keymap ? m_empty.size() : 0;
}

std::optional<UserKeymap::Placed> UserKeymap::with(const std::vector<std::uint32_t> &keysyms) const
{
    if (!m_keymap)
        return std::nullopt;
    Placed result;
    std::string added;
    char name[64];
    for (const std::uint32_t keysym : keysyms) {
        if (const std::optional<KeyPlace> found = place(keysym)) {
            result.places.push_back(*found);
            continue;
        }
        // All or nothing: one missing symbol too many and no keymap is returned. A missing symbol
        // listed twice takes two empty keys, since `place` knows only the user's own layout.
        if (result.added == m_empty.size())
            return std::nullopt;
        const std::uint32_t code = m_empty[result.added++];
        // The added key has a single level, so it needs no modifiers.
        result.places.push_back({code, 0});
        if (xkb_keysym_get_name(keysym, name, sizeof name) <= 0)
            std::snprintf(name, sizeof name, "0x%08x", keysym);
        added += std::string("    key <") + xkb_keymap_key_get_name(m_keymap.get(), code) + "> { [ " + name + " ] };\n";
    }
    // The keycodes under our name, and the added keys at the head of the symbols.
    result.text = m_text;
    const std::size_t keycodes = result.text.find("xkb_keycodes");
    const std::size_t nameBegin = keycodes == std::string::npos ? keycodes : result.text.find('"', keycodes);
    const std::size_t nameEnd = nameBegin == std::string::npos ? nameBegin : result.text.find('"', nameBegin + 1);
    const std::size_t symbols = result.text.find("xkb_symbols");
    const std::size_t body = symbols == std::string::npos ? symbols : result.text.find("{\n", symbols);
    if (nameEnd == std::string::npos || body == std::string::npos || body < nameEnd)
        return std::nullopt;
    // The insertion comes first because it lies behind the name; renaming first could change the
    // length and leave `body` pointing at the wrong spot.
    result.text.insert(body + 2, added);
    result.text.replace(nameBegin + 1, nameEnd - nameBegin - 1, ourName);
    if (!carries(result.text, keysyms, result.places))
        return std::nullopt;
    return result;
}

bool UserKeymap::carries(const std::string &text, const std::vector<std::uint32_t> &keysyms,
                         const std::vector<KeyPlace> &places) const
{
    const std::unique_ptr<xkb_keymap, decltype(&xkb_keymap_unref)> keymap(
        xkb_keymap_new_from_string(m_context.get(), text.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1,
                                   XKB_KEYMAP_COMPILE_NO_FLAGS),
        &xkb_keymap_unref);
    const std::unique_ptr<xkb_state, decltype(&xkb_state_unref)> state(keymap ? xkb_state_new(keymap.get()) : nullptr,
                                                                       &xkb_state_unref);
    if (!state)
        return false;
    // Relies on one place for each symbol, in the same order, as `with` builds them. Each mask
    // update replaces the one before, so no modifier carries over to the next symbol.
    for (std::size_t i = 0; i < keysyms.size(); ++i) {
        xkb_state_update_mask(state.get(), places[i].modifiers, 0, 0, 0, 0, 0);
        if (xkb_state_key_get_one_sym(state.get(), places[i].keycode) != keysyms[i])
            return false;
    }
    return true;
}
