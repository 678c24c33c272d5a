// The update feed, as any server on the way answers it.

#include "App/UpdateInfo.h"

#include "Require.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    if (const std::optional<UpdateInfo> info = UpdateInfo::decode(bytes))
        require(UpdateInfo::decode(bytes) == info);
    return 0;
}
