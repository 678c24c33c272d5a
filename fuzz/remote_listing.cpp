// A remote folder listing as the server prints it.

#include "SSH/RemoteFile.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    QList<RemoteFile> files =
        RemoteFile::parseListing(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
    RemoteFile::sort(files);
    return 0;
}
