// One input event of the phone, as JSON: decoded, and its numbers turned into screen positions and
// wheel steps, which must never be converted with undefined behaviour.

#include "Vesk/VeskInjector.h"
#include "Vesk/VeskProtocol.h"

#include "Require.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray json(reinterpret_cast<const char *>(data), qsizetype(size));
    const auto input = VeskInput::decode(json);
    if (!input)
        return 0;
    for (int length : {1, 1512, 1728, 32767}) {
        if (const auto x = VeskInjector::coordinate(input->x, length))
            require(*x >= -32768 && *x <= 32767);
        VeskInjector::coordinate(input->y, length);
    }
    VeskInjector::wheel(input->dx);
    VeskInjector::wheel(input->dy);
    // What decodes encodes to something that decodes to the same event.
    const auto again = VeskInput::decode(VeskInput::encode(*input));
    require(again && again->kind == input->kind && again->command == input->command);
    return 0;
}
