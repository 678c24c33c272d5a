// An .itermcolors file (an XML or binary property list) as the theme import reads it.

#include "Terminal/CustomThemeStore.h"

#include <QDir>
#include <QFile>

#include <cstdint>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // The import reads a file; one per process, in the temporary folder.
    static const QString path = QDir::temp().filePath(QStringLiteral("quorvane-fuzz-theme-%1.itermcolors").arg(getpid()));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return 0;
    file.write(reinterpret_cast<const char *>(data), qsizetype(size));
    file.close();
    try {
        CustomThemeStore::importITerm(path);
    } catch (const CustomThemeStore::FileError &) {
    } catch (const CustomThemeStore::ImportError &) {
    }
    return 0;
}
