#include "SSH/RemoteEntry.h"

#include "SSH/RemoteListing.h"
#include "Services/FileSizeText.h"

#include <limits>
#include <utility>
#include <vector>

namespace {

// An optional sign and one or more ASCII digits that fit in 64 bits; anything else is 0.
qint64 sizeField(QByteArrayView text)
{
    qsizetype i = 0;
    bool negative = false;
    if (!text.isEmpty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        i = 1;
    }
    if (i == text.size())
        return 0;
    quint64 value = 0;
    const quint64 limit = negative ? quint64(std::numeric_limits<qint64>::max()) + 1 : quint64(std::numeric_limits<qint64>::max());
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9')
            return 0;
        const quint64 digit = quint64(c - '0');
        if (value > (limit - digit) / 10)
            return 0;
        value = value * 10 + digit;
    }
    return negative ? qint64(0 - value) : qint64(value);
}

// Start and end of each field of a row: runs of bytes between spaces, where a backslash takes the
// byte after it along (an escaped space belongs to the name).
std::vector<std::pair<qsizetype, qsizetype>> fields(QByteArrayView line)
{
    std::vector<std::pair<qsizetype, qsizetype>> found;
    qsizetype i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ')
            ++i;
        if (i == line.size())
            break;
        const qsizetype start = i;
        while (i < line.size() && line[i] != ' ')
            i += line[i] == '\\' ? 2 : 1;
        i = std::min(i, line.size());
        found.emplace_back(start, i);
    }
    return found;
}

} // namespace

QString RemoteEntry::displaySize() const
{
    if (isDirectory)
        return QStringLiteral("\u2014");
    // The one size format of the program, as the transfers and the info sheet show it.
    return fileSizeText(size);
}

QList<RemoteEntry> RemoteEntry::parseListing(const QByteArray &output, const RemotePath &folder)
{
    QList<RemoteEntry> entries;
    const QByteArrayView all(output);
    for (qsizetype start = 0; start < all.size();) {
        qsizetype end = all.indexOf('\n', start);
        if (end < 0)
            end = all.size();
        const QByteArrayView line = all.sliced(start, end - start);
        start = end + 1;
        if (line.isEmpty() || line.startsWith("total "))
            continue;
        const auto at = fields(line);
        const auto field = [&](size_t index) { return line.sliced(at[index].first, at[index].second - at[index].first); };
        // Mode, links, owner, group, size, date, time, name.
        if (at.size() < 7 || field(0).size() < 10)
            continue;
        RemoteEntry entry;
        entry.type = field(0)[0];
        entry.permissions = QString::fromLatin1(field(0).sliced(1, 9));
        size_t next = 4;
        if ((entry.type == 'c' || entry.type == 'b') && field(4).endsWith(',')) {
            next = 6; // "major, minor": a device has no size
        } else {
            entry.size = sizeField(field(4));
            next = 5;
        }
        if (next < at.size() && field(next) == "?") {
            next += 1;
        } else if (next + 1 < at.size()) {
            entry.modified = QString::fromLatin1(field(next)) + QLatin1Char(' ') + QString::fromLatin1(field(next + 1));
            next += 2;
        } else {
            continue;
        }
        if (next >= at.size())
            continue;
        // The name is the rest of the row; only a link may go on with " -> target" (bare spaces
        // cannot be part of an escaped name).
        QByteArrayView name = line.sliced(at[next].first);
        if (entry.type == 'l') {
            entry.isSymlink = true;
            if (const qsizetype arrow = name.indexOf(" -> "); arrow >= 0)
                name = name.first(arrow);
        }
        entry.isDirectory = entry.type == 'd';
        if (name.endsWith('/')) {
            name.chop(1);
            entry.isDirectory = true;
        }
        entry.rawName = RemoteListing::unescape(name);
        if (!RemoteListing::isEntryName(entry.rawName))
            continue;
        entry.name = QString::fromUtf8(entry.rawName);
        entry.folder = folder;
        entries.append(std::move(entry));
    }
    sort(entries);
    return entries;
}

void RemoteEntry::sort(QList<RemoteEntry> &entries) { RemoteListing::sortFoldersFirst(entries); }
