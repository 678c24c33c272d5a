#include "Platform/UserKeymap.h"

#include "fixtures/XkbCompile.h"

#include <QStandardPaths>

#include <gtest/gtest.h>

#include <xkbcommon/xkbcommon-keysyms.h>
#include <xkbcommon/xkbcommon.h>

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace {

using XkbContext = std::unique_ptr<xkb_context, decltype(&xkb_context_unref)>;
using XkbKeymap = std::unique_ptr<xkb_keymap, decltype(&xkb_keymap_unref)>;
using XkbState = std::unique_ptr<xkb_state, decltype(&xkb_state_unref)>;

// Where the user's keymap is known, ours is that keymap with what it lacks added: a symbol of the
// layout keeps the key and the modifiers a user presses for it, so that XWayland taking our key with
// the user's keymap still gives it; the others go to keys the layout leaves empty. The keymap
// compiles in libxkbcommon and in xkbcomp, and carries our name.
TEST(UserKeymapTest, EachSymbolTheLayoutHasKeepsItsKey)
{
    constexpr std::uint32_t shift = 0x01;
    constexpr std::uint32_t altGr = 0x80;
    using Place = UserKeymap::KeyPlace;
    const struct {
        const char *layout;
        std::uint32_t keysym;
        // None: a key the layout leaves empty.
        std::optional<Place> place;
    } table[] = {
        {"de", XKB_KEY_a, Place{38, 0}},
        {"de", XKB_KEY_Z, Place{29, shift}},
        {"de", XKB_KEY_odiaeresis, Place{47, 0}},
        {"de", XKB_KEY_ssharp, Place{20, 0}},
        {"de", XKB_KEY_EuroSign, Place{26, altGr}},
        {"de", XKB_KEY_backslash, Place{20, altGr}},
        {"de", XKB_KEY_dollar, Place{13, shift}},
        {"de", XKB_KEY_Return, Place{36, 0}},
        {"de", XKB_KEY_space, Place{65, 0}},
        // The de layout's ^ is a dead key: the character itself is added.
        {"de", XKB_KEY_asciicircum, std::nullopt},
        {"de", 0x100'1F600, std::nullopt},
        {"us", XKB_KEY_y, Place{29, 0}},
        {"us", XKB_KEY_at, Place{11, shift}},
        {"us", XKB_KEY_odiaeresis, std::nullopt},
        {"us", XKB_KEY_EuroSign, std::nullopt},
    };
    for (const char *layout : {"de", "us"}) {
        SCOPED_TRACE(layout);
        const std::string user = layoutKeymap(layout);
        ASSERT_FALSE(user.empty());
        std::vector<std::uint32_t> keysyms;
        for (const auto &row : table)
            if (std::string_view(row.layout) == layout)
                keysyms.push_back(row.keysym);
        const std::optional<UserKeymap::Placed> ours = UserKeymap(user).with(keysyms);
        ASSERT_TRUE(ours);
        EXPECT_NE(ours->text.find("xkb_keycodes \"quorvane\""), std::string::npos);
        XkbContext context(xkb_context_new(XKB_CONTEXT_NO_DEFAULT_INCLUDES), &xkb_context_unref);
        XkbKeymap userKeymap(xkb_keymap_new_from_string(context.get(), user.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1,
                                                        XKB_KEYMAP_COMPILE_NO_FLAGS),
                             &xkb_keymap_unref);
        XkbKeymap keymap(xkb_keymap_new_from_string(context.get(), ours->text.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1,
                                                    XKB_KEYMAP_COMPILE_NO_FLAGS),
                         &xkb_keymap_unref);
        ASSERT_TRUE(userKeymap && keymap);
        XkbState state(xkb_state_new(keymap.get()), &xkb_state_unref);
        XkbState userState(xkb_state_new(userKeymap.get()), &xkb_state_unref);
        std::size_t added = 0;
        std::size_t at = 0;
        for (const auto &row : table) {
            if (std::string_view(row.layout) != layout)
                continue;
            const Place place = ours->places[at++];
            SCOPED_TRACE(row.keysym);
            xkb_state_update_mask(state.get(), place.modifiers, 0, 0, 0, 0, 0);
            xkb_state_update_mask(userState.get(), place.modifiers, 0, 0, 0, 0, 0);
            EXPECT_EQ(xkb_state_key_get_one_sym(state.get(), place.keycode), row.keysym);
            if (row.place) {
                EXPECT_EQ(place, *row.place);
                EXPECT_EQ(xkb_state_key_get_one_sym(userState.get(), place.keycode), row.keysym);
            } else {
                ++added;
                EXPECT_EQ(xkb_keymap_num_layouts_for_key(userKeymap.get(), place.keycode), 0u);
            }
        }
        EXPECT_EQ(ours->added, added);
        if (!QStandardPaths::findExecutable(QStringLiteral("xkbcomp")).isEmpty()) {
            EXPECT_EQ(xkbcompRefuses(ours->text), std::nullopt);
        }
    }
    // More symbols than the layout leaves keys empty: none.
    std::vector<std::uint32_t> many;
    for (std::uint32_t c = 0x4E00; many.size() < 200; ++c)
        many.push_back(0x100'0000 + c);
    EXPECT_EQ(UserKeymap(layoutKeymap("de")).with(many), std::nullopt);
    EXPECT_EQ(UserKeymap("no keymap").with({XKB_KEY_a}), std::nullopt);
}

} // namespace
