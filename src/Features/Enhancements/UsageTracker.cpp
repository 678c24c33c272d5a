/*
 * Counts dictations and their characters, in total and for the current day, and keeps the counts
 * in a JSON file. Each recorded dictation first passes rolloverIfNeeded(), which resets the day's
 * count when the date differs from the stored day key, and then signals and saves.
 */
#include "Features/Enhancements/UsageTracker.h"

#include "Services/AppSupportPaths.h"
#include "Services/StoreCoding.h"

#include <QLocale>

#include <algorithm>
#include <cstdio>

UsageTracker::UsageTracker(QString path, Clock now, QObject *parent)
    : QObject(parent)
    , m_file(std::move(path))
    , m_now(std::move(now))
{
    // Load first: the rollover compares today with the stored day key. In the other order, an old
    // day's count would come back after the reset.
    load();
    rolloverIfNeeded();
}

QString UsageTracker::defaultPath()
{
    return AppSupportPaths::file(QStringLiteral("usage.json"));
}

// Month and day are not padded: 5 March 2025 gives "2025-3-5". The key is stored and compared as
// text, so another format would reset today's count once.
QString UsageTracker::dayKeyFor(const QDate &date)
{
    return QStringLiteral("%1-%2-%3").arg(date.year()).arg(date.month()).arg(date.day());
}

QString UsageTracker::costText(qint64 dictations)
{
    // German number format, whatever the session's locale: "ca. 1.234,50 $".
    return QStringLiteral("ca. %1 $").arg(QLocale(QLocale::German).toString(double(dictations) * estPerDictationUSD, 'f', 2));
}

void UsageTracker::recordDictation(qint64 characters)
{
    rolloverIfNeeded();
    ++m_totalCount;
    ++m_todayCount;
    // A negative length adds no characters, though the dictation itself still counts.
    m_totalCharacters += std::max<qint64>(characters, 0);
    emit countsChanged();
    save();
}

void UsageTracker::load()
{
    const std::optional<QByteArray> bytes = m_file.read();
    if (!bytes)
        return;
    try {
        using namespace StoreCoding;
        const Json root = JsonCoding::parse<Json>(*bytes);
        if (!root.is_object())
            throw DecodeError("usage is not an object");
        // All four values are read into locals first, so a missing or mistyped one throws before
        // any member has changed.
        const qint64 total = int64(member(root, "totalCount"));
        const qint64 today = int64(member(root, "todayCount"));
        const qint64 characters = int64(member(root, "totalCharacters"));
        const QString dayKey = requireString(root, "dayKey");
        m_totalCount = total;
        m_todayCount = today;
        m_totalCharacters = characters;
        m_dayKey = dayKey;
    } catch (const std::exception &) {
        m_file.markUndecodable();
    }
}

void UsageTracker::rolloverIfNeeded()
{
    const QString today = dayKeyFor(m_now().date());
    if (today == m_dayKey)
        return;
    // Any other date counts as a new day, even an earlier one after a clock change. The new key is
    // saved even if the count was already 0.
    m_dayKey = today;
    if (m_todayCount != 0) {
        m_todayCount = 0;
        emit countsChanged();
    }
    save();
}

void UsageTracker::save()
{
    if (!m_file.isWritable())
        return;
    StoreCoding::Json root = StoreCoding::Json::object();
    root["totalCount"] = m_totalCount;
    root["todayCount"] = m_todayCount;
    root["totalCharacters"] = m_totalCharacters;
    root["dayKey"] = m_dayKey.toStdString();
    try {
        const std::string text = root.dump(-1, ' ', false, StoreCoding::Json::error_handler_t::strict);
        m_file.writeLater(QByteArray(text.data(), qsizetype(text.size())));
    } catch (const std::exception &) {
        // The only text is the day key, written by us; should it ever fail to encode, this save is
        // skipped and the next count saves again.
    }
}
