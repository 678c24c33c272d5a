#include "Hosts/ServerStats.h"
#include "Hosts/ServerStatsSummary.h"

#include <QByteArray>
#include <QStringList>

#include <array>
#include <charconv>
#include <system_error>

namespace {

// The part as ASCII bytes, or none when it holds anything else (no number contains such a character).
std::optional<QByteArray> asciiBytes(QStringView part)
{
    for (const QChar ch : part) {
        if (ch.unicode() > 0x7F)
            return std::nullopt;
    }
    return part.toLatin1();
}

// The whole part must be one decimal floating-point number as the C library writes it; leading
// white space, which strtod would skip, and anything left over make it unreadable.
std::optional<double> readDouble(QStringView part)
{
    const std::optional<QByteArray> bytes = asciiBytes(part);
    if (!bytes || bytes->isEmpty())
        return std::nullopt;
    const char *begin = bytes->constData();
    const char *end = begin + bytes->size();
    // from_chars takes no "+" sign; strtod does, but only one sign.
    if (*begin == '+') {
        ++begin;
        if (begin == end || *begin == '+' || *begin == '-')
            return std::nullopt;
    }
    double value = 0;
    const auto [stop, error] = std::from_chars(begin, end, value, std::chars_format::general);
    if (error != std::errc() || stop != end)
        return std::nullopt;
    return value;
}

// An optional sign and ASCII digits, nothing else, within the 64-bit signed range.
std::optional<qint64> readInteger(QStringView part)
{
    const std::optional<QByteArray> bytes = asciiBytes(part);
    if (!bytes)
        return std::nullopt;
    const char *begin = bytes->constData();
    const char *end = begin + bytes->size();
    const bool negative = begin != end && *begin == '-';
    if (begin != end && (*begin == '+' || *begin == '-'))
        ++begin;
    if (begin == end)
        return std::nullopt;
    for (const char *p = begin; p != end; ++p) {
        if (*p < '0' || *p > '9')
            return std::nullopt;
    }
    // Parse with the sign in place so that the most negative value still fits.
    const char *digits = negative ? begin - 1 : begin;
    qint64 value = 0;
    const auto [stop, error] = std::from_chars(digits, end, value, 10);
    if (error != std::errc() || stop != end)
        return std::nullopt;
    return value;
}

// As C's "%.2f" in the C locale (exact value, ties to even), whatever locale the process runs in.
QString fixedTwoDecimals(double value)
{
    std::array<char, 400> buffer{}; // room for the largest double written out in full
    const auto [end, error] =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed, 2);
    if (error != std::errc())
        return {};
    return QString::fromLatin1(buffer.data(), end - buffer.data());
}

} // namespace

QString ServerStats::probeCommand()
{
    return QStringLiteral(R"sh(echo "H:$(cut -d' ' -f1 /proc/loadavg 2>/dev/null);$(nproc 2>/dev/null);)sh"
                          R"sh($(free 2>/dev/null | awk '/Mem:/{printf "%d", $3*100/$2}');)sh"
                          R"sh($(df -P / 2>/dev/null | awk 'NR==2{gsub("%","");print $5}');)sh"
                          R"sh($(ps -eo stat 2>/dev/null | grep -c '^Z')")sh");
}

std::optional<ServerStats> ServerStats::parse(QStringView output)
{
    for (const QStringView line : output.tokenize(u'\n', Qt::SkipEmptyParts)) {
        if (!line.startsWith(u"H:"))
            continue;
        QList<QStringView> parts;
        for (const QStringView part : line.sliced(2).tokenize(u';'))
            parts.append(part);
        if (parts.size() < 5)
            return std::nullopt;
        ServerStats stats;
        stats.load1 = readDouble(parts[0]);
        stats.cores = readInteger(parts[1]);
        stats.memUsedPercent = readInteger(parts[2]);
        stats.diskPercent = readInteger(parts[3]);
        stats.zombies = readInteger(parts[4]);
        stats.date = QDateTime::currentDateTime();
        return stats;
    }
    return std::nullopt;
}

QList<ServerStatsSummary::Part> ServerStatsSummary::parts(const ServerStats &stats)
{
    QList<Part> parts;
    if (stats.load1)
        parts.append({QStringLiteral("Load ") + fixedTwoDecimals(*stats.load1),
                      stats.cores && *stats.cores > 0 && *stats.load1 > static_cast<double>(*stats.cores) * 1.5});
    if (stats.memUsedPercent)
        parts.append({QStringLiteral("RAM %1%").arg(*stats.memUsedPercent), *stats.memUsedPercent > 91});
    if (stats.diskPercent)
        parts.append({QStringLiteral("Disk %1%").arg(*stats.diskPercent), *stats.diskPercent > 89});
    if (stats.zombies && *stats.zombies > 0)
        parts.append({QStringLiteral("%1 Zombies").arg(*stats.zombies), *stats.zombies > 49});
    return parts;
}

QString ServerStats::summary() const
{
    QStringList items;
    for (const ServerStatsSummary::Part &part : ServerStatsSummary::parts(*this))
        items.append(part.text);
    return items.join(u" · ");
}

bool ServerStats::isCritical() const
{
    if (diskPercent && *diskPercent > 89)
        return true;
    if (zombies && *zombies > 49)
        return true;
    if (memUsedPercent && *memUsedPercent > 91)
        return true;
    // Load counts per processor: more than 1.5 runnable tasks each means work is queueing.
    return cores && *cores > 0 && load1 && *load1 > static_cast<double>(*cores) * 1.5;
}
