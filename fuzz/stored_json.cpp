// The stored JSON files, as read back at start: the first byte picks the file, the rest is its
// content. A record that decodes is encoded again, as the next save would.

#include "App/SettingsContainer.h"
#include "Hosts/PathBookmark.h"
#include "Hosts/SSHHost.h"
#include "Hosts/Snippet.h"
#include "SSH/KnownHostsStore.h"
#include "Services/StoreCoding.h"
#include "Terminal/CommandHistoryStore.h"
#include "Terminal/CustomThemeStore.h"

#include <QDir>
#include <QFile>

#include <cstdint>
#include <unistd.h>

namespace {

template <typename T>
void decodeAndEncode(const QByteArray &bytes)
{
    if (const std::optional<QList<T>> list = StoreCoding::decodeArray<T>(bytes, &T::fromJson))
        StoreCoding::encodeArray<T>(*list, [](const T &element) { return element.toJson(); });
}

void knownHosts(const QByteArray &bytes)
{
    // The store reads its own file; one per process, in the temporary folder.
    static const QString path = QDir::temp().filePath(QStringLiteral("quorvane-fuzz-known-hosts-%1.json").arg(getpid()));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return;
    file.write(bytes);
    file.close();
    KnownHostsStore store(path);
    store.pinnedFingerprint(QStringLiteral("host"), 22);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray bytes(reinterpret_cast<const char *>(data) + 1, qsizetype(size - 1));
    switch (data[0] % 7) {
    case 0:
        decodeAndEncode<SSHHost>(bytes);
        break;
    case 1:
        decodeAndEncode<PathBookmark>(bytes);
        break;
    case 2:
        decodeAndEncode<Snippet>(bytes);
        break;
    case 3:
        decodeAndEncode<CommandHistoryEntry>(bytes);
        break;
    case 4:
        decodeAndEncode<CustomThemeDef>(bytes);
        break;
    case 5:
        knownHosts(bytes);
        break;
    case 6:
        if (const std::optional<SettingsContainer> settings = SettingsContainer::decode(bytes))
            settings->encode();
        break;
    }
    return 0;
}
