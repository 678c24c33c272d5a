// The check a speech model file passes before the engine loads it: any bytes, read from a buffer as
// from the file; it must answer without reading past the end or trusting a count.

#include "Speech/WhisperModelFile.h"

#include <QBuffer>

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    WhisperModelFile::problem(buffer);
    return 0;
}
