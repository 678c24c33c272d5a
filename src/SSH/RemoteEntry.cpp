#include "SSH/RemoteEntry.h"

#include "SSH/RemoteListing.h"
#include "Services/FileSizeText.h"

#include <QHash>

#include <limits>
#include <optional>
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

namespace {

struct Row {
    RemoteEntry entry;
    QByteArray owner; // the numeric owner, as listed
};

// One row of ls -l; none for a row that does not fit.
std::optional<Row> parseRow(QByteArrayView line)
{
    if (line.isEmpty() || line.startsWith("total "))
        return std::nullopt;
    const auto at = fields(line);
    const auto field = [&](size_t index) { return line.sliced(at[index].first, at[index].second - at[index].first); };
    // Mode, links, owner, group, size, date, time, name.
    if (at.size() < 7 || field(0).size() < 10)
        return std::nullopt;
    Row row;
    RemoteEntry &entry = row.entry;
    entry.type = field(0)[0];
    entry.permissions = QString::fromLatin1(field(0).sliced(1, 9));
    row.owner = field(2).toByteArray();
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
        return std::nullopt;
    }
    if (next >= at.size())
        return std::nullopt;
    // The name is the rest of the row; a link's is one field, then "->" and the target (bare spaces
    // cannot be part of an escaped name).
    QByteArrayView name = line.sliced(at[next].first);
    if (entry.type == 'l') {
        entry.isSymlink = true;
        name = field(next);
        if (next + 2 < at.size() && field(next + 1) == "->")
            entry.linkTarget = RemoteListing::unescape(line.sliced(at[next + 2].first));
    }
    entry.isDirectory = entry.type == 'd';
    if (name.endsWith('/')) {
        name.chop(1);
        entry.isDirectory = true;
    }
    entry.rawName = RemoteListing::unescape(name);
    if (!RemoteListing::isEntryName(entry.rawName))
        return std::nullopt;
    entry.name = QString::fromUtf8(entry.rawName);
    return row;
}

// Mode as `ls -l` shows it ("drwxrwsr-x"): whether the group or everyone may write (with an ACL, the
// group's place shows its mask).
bool othersMayWrite(QByteArrayView mode)
{
    return mode.size() >= 9 && (mode[5] == 'w' || mode[8] == 'w');
}

} // namespace

QList<RemoteEntry> RemoteEntry::parseListing(const QByteArray &output, const RemotePath &folder)
{
    QList<Row> rows;
    QHash<QByteArray, RemoteEntry> followed;
    std::optional<QList<QByteArrayView>> ids; // user, folder's owner, folder's mode
    const QByteArrayView all(output);
    for (qsizetype start = 0; start < all.size();) {
        qsizetype end = all.indexOf('\n', start);
        if (end < 0)
            end = all.size();
        const QByteArrayView line = all.sliced(start, end - start);
        start = end + 1;
        if (!ids && line.startsWith(":: ")) {
            QList<QByteArrayView> parts;
            for (const auto &[from, to] : fields(line))
                parts.append(line.sliced(from, to - from));
            ids = parts.size() == 4 ? parts.sliced(1) : QList<QByteArrayView>();
            continue;
        }
        std::optional<Row> row = parseRow(line);
        if (!row)
            continue;
        if (ids)
            followed.insert(row->entry.rawName, std::move(row->entry));
        else
            rows.append(std::move(*row));
    }
    QList<RemoteEntry> entries;
    entries.reserve(rows.size());
    for (Row &row : rows) {
        RemoteEntry &entry = row.entry;
        entry.folder = folder;
        if (entry.isSymlink) {
            // The rule the server's commands follow (RemoteCommand): the user's own link, or the
            // folder owner's or root's in a folder nobody else may write.
            const bool known = ids && ids->size() == 3;
            const bool followable =
                known && (row.owner == ids->at(0) ||
                          ((row.owner == ids->at(1) || row.owner == "0") && !othersMayWrite(ids->at(2))));
            entry.isForeignLink = known && !followable;
            const auto target = followed.constFind(entry.rawName);
            if (followable && target != followed.cend()) {
                entry.type = target->type;
                entry.isDirectory = target->isDirectory;
                entry.size = target->size;
                entry.permissions = target->permissions;
                entry.modified = target->modified;
            } else {
                // A link that is not followed has no size or date of its own to show.
                entry.size = 0;
                entry.isDirectory = false;
            }
        }
        entries.append(std::move(entry));
    }
    sort(entries);
    return entries;
}

void RemoteEntry::sort(QList<RemoteEntry> &entries) { RemoteListing::sortFoldersFirst(entries); }
