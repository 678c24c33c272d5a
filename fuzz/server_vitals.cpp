// The server's answer to the vitals probe.

#include "Hosts/ServerStats.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString output = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    ServerStats::parse(output);
    return 0;
}
