/*
 * Formats sizes with the German locale: 45300 gives "45 kB", 1234567 gives "1,2 MB".
 */
#include "Services/FileSizeText.h"

#include <QLocale>

QString fileSizeText(qint64 bytes)
{
    const QLocale german(QLocale::German, QLocale::Germany);
    if (bytes < 1000)
        return german.toString(bytes) + QStringLiteral(" Byte");
    return german.formattedDataSize(bytes, bytes < 1000 * 1000 ? 0 : 1, QLocale::DataSizeSIFormat);
}
