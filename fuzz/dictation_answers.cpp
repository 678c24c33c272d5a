// What the dictation reads from outside: the first byte picks the reader, the rest is its input.
// history.json and usage.json as read back at start (a history that decodes is encoded again, as
// the next save would); OpenAI's error answers; and a transcript judged by the plausibility check.

#include "Features/Enhancements/HistoryStore.h"
#include "Features/Enhancements/UsageTracker.h"
#include "Services/OpenAIEndpoint.h"
#include "Services/StoreCoding.h"
#include "Speech/TranscriptionQualityService.h"

#include <QDir>
#include <QFile>

#include <cstdint>
#include <unistd.h>

namespace {

void usage(const QByteArray &bytes)
{
    // The counter reads its own file; one per process, in the temporary folder.
    static const QString path = QDir::temp().filePath(QStringLiteral("quorvane-fuzz-usage-%1.json").arg(getpid()));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return;
    file.write(bytes);
    file.close();
    UsageTracker tracker(path, [] { return QDateTime(QDate(2026, 1, 5), QTime(12, 0)); });
    tracker.recordDictation(bytes.size());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray bytes(reinterpret_cast<const char *>(data) + 1, qsizetype(size - 1));
    switch (data[0] % 4) {
    case 0:
        if (const auto list = StoreCoding::decodeArray<HistoryEntry>(bytes, &HistoryEntry::fromJson))
            StoreCoding::encodeArray<HistoryEntry>(*list, [](const HistoryEntry &entry) { return entry.toJson(); });
        break;
    case 1:
        usage(bytes);
        break;
    case 2:
        OpenAIEndpoint::errorMessage(bytes);
        break;
    case 3:
        TranscriptionQualityService::isLikelyArtifact(QString::fromUtf8(bytes), double(bytes.size() % 20) / 10.0);
        break;
    }
    return 0;
}
