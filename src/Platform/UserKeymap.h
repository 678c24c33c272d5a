#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct xkb_context;
struct xkb_keymap;

// The keymap of the user's keyboard as the compositor hands it to every client of the seat,
// compiled with libxkbcommon, and where each symbol sits on it: a key of the codes X programs know
// (9 to 255), at a level of the first layout reached alone, with Shift or with AltGr (Mod5), the
// key and the modifiers a user presses for it. The text comes from outside; it is only compiled
// and searched, and a keymap made from it is checked key by key before it is used.
class UserKeymap {
public:
    // The name of the keycodes of every keymap we send, by which the compositor's copy of ours is
    // told from the user's.
    static constexpr const char *ourName = "quorvane";

    // Where a symbol sits on a keymap: its key (keymap code) and the modifiers (a mask of the
    // keymap's own) that reach its level.
    struct KeyPlace {
        std::uint32_t keycode = 0;
        std::uint32_t modifiers = 0;
        bool operator==(const KeyPlace &) const = default;
    };
    // A keymap and the place of each symbol asked for on it.
    struct Placed {
        std::string text;
        std::vector<KeyPlace> places;
        // How many of the symbols went to keys the user's layout leaves empty.
        std::size_t added = 0;
    };

    explicit UserKeymap(std::string text);
    ~UserKeymap();
    UserKeymap(const UserKeymap &) = delete;
    UserKeymap &operator=(const UserKeymap &) = delete;

    // Where the user presses that symbol; none where the layout lacks it.
    std::optional<KeyPlace> place(std::uint32_t keysym) const;
    // How many symbols the layout lacks can be added (none where the keymap did not compile).
    std::size_t emptyKeys() const;
    std::uint32_t shiftMask() const { return m_shift; }

    // The user's keymap under our name, with the symbols it lacks on its empty keys: every symbol
    // of the layout keeps its key, so that a key taken with either keymap is the same character.
    // None where the keymap does not compile or the symbols it lacks outnumber its empty keys.
    std::optional<Placed> with(const std::vector<std::uint32_t> &keysyms) const;

private:
    // Whether that keymap compiles and gives each symbol at its place.
    bool carries(const std::string &text, const std::vector<std::uint32_t> &keysyms,
                 const std::vector<KeyPlace> &places) const;

    std::string m_text;
    std::unique_ptr<xkb_context, void (*)(xkb_context *)> m_context;
    std::unique_ptr<xkb_keymap, void (*)(xkb_keymap *)> m_keymap;
    std::map<std::uint32_t, KeyPlace> m_places;
    std::vector<std::uint32_t> m_empty;
    std::uint32_t m_shift = 1;
};
