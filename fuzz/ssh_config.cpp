// The import of ~/.ssh/config into host profiles.

#include "Hosts/SSHConfigImport.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    SSHConfigImport::parse(text, QStringLiteral("/home/ana"), QStringLiteral("ana"));
    return 0;
}
