#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QUuid>

#include <nlohmann/json.hpp>

#include <cmath>
#include <optional>
#include <string>
#include <string_view>

// Shared coding rules of the stored files: UUIDs in upper-case canonical text, dates as seconds
// since 2001-01-01 00:00:00 UTC, text as UTF-8. And the one way JSON from outside is read.
namespace JsonCoding {

// How deeply arrays and objects may nest in JSON from outside. Nothing we read nests more than a
// handful of levels; a tree's copy, comparison, dump and destruction recurse once per level, so a
// few hundred kilobytes of brackets would run the stack out.
inline constexpr int maxDepth = 64;

// Every JSON text from outside (stored files, sync files, servers, peers, the phone) is read
// through here: the tree of one whole JSON value, or a discarded value (`is_discarded()`) when the
// text is not one or nests deeper than maxDepth. The depth is counted while the text is parsed,
// so a refused tree is never built past the limit.
template <typename Json = nlohmann::json> Json parse(std::string_view text)
{
    struct TooDeep {};
    const auto limit = [](int depth, typename Json::parse_event_t event, Json &) {
        // `depth` counts the arrays and objects around the one that starts.
        if (depth >= maxDepth &&
            (event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start))
            throw TooDeep{};
        return true;
    };
    try {
        return Json::parse(text.begin(), text.end(), limit, false);
    } catch (const TooDeep &) {
        return Json(Json::value_t::discarded);
    }
}

template <typename Json = nlohmann::json> Json parse(const QByteArray &bytes)
{
    return parse<Json>(std::string_view(bytes.constData(), std::size_t(bytes.size())));
}

inline QString uuidText(const QUuid &id) { return id.toString(QUuid::WithoutBraces).toUpper(); }

inline std::optional<QUuid> uuidFrom(const std::string &text)
{
    const QUuid id = QUuid::fromString(QString::fromStdString(text));
    if (id.isNull())
        return std::nullopt;
    return id;
}

inline QDateTime referenceDate() { return QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC); }

inline double referenceSeconds(const QDateTime &date)
{
    return double(referenceDate().msecsTo(date)) / 1000.0;
}

// Whether the seconds are a date that QDateTime can hold: its milliseconds since 1970 fit in 64
// bits, about 292 million years either way. False for NaN and the infinities.
inline bool isDateInRange(double seconds)
{
    // 9.2e18 ms plus the reference date's 9.8e11 ms since 1970 stay below 2^63.
    constexpr double kLimit = 9.2e15;
    return std::abs(seconds) <= kLimit;
}

// An invalid QDateTime for seconds outside isDateInRange().
inline QDateTime dateFromReferenceSeconds(double seconds)
{
    if (!isDateInRange(seconds))
        return {};
    return referenceDate().addMSecs(qint64(seconds * 1000.0 + (seconds >= 0 ? 0.5 : -0.5)));
}

// The dates of the two syncs: ISO 8601 in UTC to whole seconds with "Z" (2025-01-31T08:15:00Z).
inline QString isoDateText(const QDateTime &date)
{
    return date.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'"));
}

// Only the form isoDateText writes; none for any other text.
inline std::optional<QDateTime> isoDate(const QString &text)
{
    if (text.size() != 20)
        return std::nullopt;
    QDateTime date = QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'"));
    if (!date.isValid())
        return std::nullopt;
    date.setTimeSpec(Qt::UTC);
    return date;
}

inline std::string utf8(const QString &text) { return text.toStdString(); }
inline QString text(const std::string &utf8) { return QString::fromStdString(utf8); }

} // namespace JsonCoding
