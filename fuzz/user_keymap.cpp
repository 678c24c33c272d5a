// The keymap of the user's keyboard as the compositor hands it out: compiled, searched, and made
// into ours with the symbols it lacks added; a keymap made from it always carries our name and a
// place for every symbol asked for.

#include "Platform/UserKeymap.h"

#include "Require.h"

#include <cstdint>
#include <string>

#include <xkbcommon/xkbcommon-keysyms.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const UserKeymap keymap(std::string(reinterpret_cast<const char *>(data), size));
    const std::vector<std::uint32_t> keysyms = {XKB_KEY_a,      XKB_KEY_Z,     XKB_KEY_ssharp, XKB_KEY_EuroSign,
                                                XKB_KEY_Return, XKB_KEY_space, 0x100'1F600};
    if (const auto ours = keymap.with(keysyms)) {
        require(ours->places.size() == keysyms.size());
        require(ours->added <= keymap.emptyKeys());
        require(ours->text.find(std::string("\"") + UserKeymap::ourName + '"') != std::string::npos);
        for (const UserKeymap::KeyPlace &place : ours->places)
            require(place.keycode >= 9 && place.keycode <= 255);
    }
    return 0;
}
