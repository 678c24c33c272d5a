#pragma once

#include <QDateTime>
#include <QString>
#include <QUuid>

#include <nlohmann/json.hpp>

#include <optional>

// Shared coding rules of the stored files: UUIDs in upper-case canonical text, dates as seconds
// since 2001-01-01 00:00:00 UTC, text as UTF-8.
namespace JsonCoding {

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

inline QDateTime dateFromReferenceSeconds(double seconds)
{
    return referenceDate().addMSecs(qint64(seconds * 1000.0 + (seconds >= 0 ? 0.5 : -0.5)));
}

inline std::string utf8(const QString &text) { return text.toStdString(); }
inline QString text(const std::string &utf8) { return QString::fromStdString(utf8); }

} // namespace JsonCoding
