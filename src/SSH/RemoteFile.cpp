#include "SSH/RemoteFile.h"

#include <algorithm>

QList<RemoteFile> RemoteFile::parseListing(const QByteArray &output)
{
    QList<RemoteFile> entries;
    const QString text = QString::fromUtf8(output);
    for (const QString &line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (line.endsWith(QLatin1Char('/')))
            entries.append({line.chopped(1), true});
        else
            entries.append({line, false});
    }
    sort(entries);
    return entries;
}

void RemoteFile::sort(QList<RemoteFile> &entries)
{
    auto key = [](const RemoteFile &f) { return f.name.toLower().normalized(QString::NormalizationForm_C).toUcs4(); };
    std::stable_sort(entries.begin(), entries.end(), [&](const RemoteFile &a, const RemoteFile &b) {
        if (a.isDirectory != b.isDirectory)
            return a.isDirectory;
        return key(a) < key(b);
    });
}
