#include "Speech/WhisperModelFile.h"

#include <QFile>
#include <QIODevice>

#include <cstdint>
#include <cstring>

namespace WhisperModelFile {

namespace {

constexpr uint32_t kMagic = 0x67676d6c; // "ggml"
// The engine's loader computes a tensor's element count in 32 bits.
constexpr int64_t kMaxElements = INT32_MAX;

struct Reader {
    QIODevice &device;

    bool i32(int32_t &value)
    {
        char bytes[4];
        if (device.read(bytes, 4) != 4)
            return false;
        std::memcpy(&value, bytes, 4);
        return true;
    }
    bool skip(qint64 count)
    {
        if (count < 0)
            return false;
        if (device.isSequential())
            return device.skip(count) == count;
        if (device.pos() + count > device.size())
            return false;
        return device.seek(device.pos() + count);
    }
};

// Bytes per block and elements per block of the tensor types the engine reads.
bool typeLayout(int32_t type, int64_t &blockBytes, int64_t &blockElements)
{
    struct Layout {
        int32_t type;
        int64_t bytes;
        int64_t elements;
    };
    static constexpr Layout layouts[] = {
        {0, 4, 1},      // f32
        {1, 2, 1},      // f16
        {2, 18, 32},    // q4_0
        {3, 20, 32},    // q4_1
        {6, 22, 32},    // q5_0
        {7, 24, 32},    // q5_1
        {8, 34, 32},    // q8_0
        {10, 84, 256},  // q2_k
        {11, 110, 256}, // q3_k
        {12, 144, 256}, // q4_k
        {13, 176, 256}, // q5_k
        {14, 210, 256}, // q6_k
    };
    for (const Layout &layout : layouts) {
        if (layout.type == type) {
            blockBytes = layout.bytes;
            blockElements = layout.elements;
            return true;
        }
    }
    return false;
}

bool within(int32_t value, int32_t low, int32_t high) { return value >= low && value <= high; }

} // namespace

std::optional<QString> problem(QIODevice &device)
{
    Reader in{device};
    int32_t magic = 0;
    if (!in.i32(magic) || uint32_t(magic) != kMagic)
        return QStringLiteral("keine ggml-Datei");

    // vocab, audio ctx/state/head/layer, text ctx/state/head/layer, mels, ftype
    int32_t h[11];
    for (int32_t &value : h) {
        if (!in.i32(value))
            return QStringLiteral("Kopf abgeschnitten");
    }
    const auto [vocab, audioCtx, audioState, audioHead, audioLayer, textCtx, textState, textHead, textLayer, mels,
                ftype] = h;
    // The engine derives its special tokens from the vocabulary's size (51864 English only,
    // 51865 and up multilingual); the others bound what it allocates before it reads weights.
    if (!within(vocab, 51864, 52000) || !within(audioCtx, 1, 1500) || !within(textCtx, 1, 448) ||
        !within(audioState, 1, 4096) || audioState != textState || !within(audioHead, 1, 64) ||
        !within(textHead, 1, 64) || audioState % audioHead != 0 || textState % textHead != 0 ||
        !within(audioLayer, 1, 64) || !within(textLayer, 1, 64) || !within(mels, 1, 256) ||
        !within(ftype % 1000, 0, 30) || ftype < 0)
        return QStringLiteral("unmögliche Modellgrößen");

    int32_t filterMels = 0, filterFft = 0;
    if (!in.i32(filterMels) || !in.i32(filterFft) || filterMels != mels || !within(filterFft, 1, 1024) ||
        !in.skip(int64_t(filterMels) * filterFft * 4))
        return QStringLiteral("Mel-Filter beschädigt");

    int32_t words = 0;
    if (!in.i32(words) || !within(words, 0, vocab))
        return QStringLiteral("Vokabular beschädigt");
    for (int32_t i = 0; i < words; ++i) {
        int32_t length = 0;
        if (!in.i32(length) || !within(length, 0, 1024) || !in.skip(length))
            return QStringLiteral("Vokabular beschädigt");
    }

    // The engine stops at the first record it cannot read whole and checks each tensor's name and
    // shape itself; what it cannot survive is a record's own numbers.
    int records = 0;
    while (!device.atEnd()) {
        int32_t dims = 0, nameLength = 0, type = 0;
        if (!in.i32(dims) || !in.i32(nameLength) || !in.i32(type))
            return QStringLiteral("Tensor %1 abgeschnitten").arg(records);
        int64_t blockBytes = 0, blockElements = 0;
        if (!within(dims, 1, 4) || !within(nameLength, 1, 256) || !typeLayout(type, blockBytes, blockElements))
            return QStringLiteral("Tensor %1 beschädigt").arg(records);
        int64_t elements = 1;
        for (int32_t d = 0; d < dims; ++d) {
            int32_t extent = 0;
            if (!in.i32(extent) || extent < 1)
                return QStringLiteral("Tensor %1 beschädigt").arg(records);
            elements *= extent;
            if (elements > kMaxElements)
                return QStringLiteral("Tensor %1 beschädigt").arg(records);
        }
        if (elements % blockElements != 0 || !in.skip(nameLength) ||
            !in.skip(elements / blockElements * blockBytes))
            return QStringLiteral("Tensor %1 abgeschnitten").arg(records);
        ++records;
    }
    if (records == 0)
        return QStringLiteral("keine Gewichte");
    return std::nullopt;
}

std::optional<QString> problem(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return file.errorString();
    return problem(file);
}

} // namespace WhisperModelFile
