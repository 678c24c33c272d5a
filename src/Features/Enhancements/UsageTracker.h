#pragma once

#include "Services/StoreFile.h"

#include <QDateTime>
#include <QObject>
#include <QString>

#include <functional>

// Counts the delivered dictations, in total and on the current day, and their characters, in
// usage.json of the application-support folder. The day rolls over only when the counter is
// created and when a dictation is counted. Main thread only.
class UsageTracker : public QObject {
    Q_OBJECT
    Q_PROPERTY(qint64 totalCount READ totalCount NOTIFY countsChanged)
    Q_PROPERTY(qint64 todayCount READ todayCount NOTIFY countsChanged)
    Q_PROPERTY(qint64 totalCharacters READ totalCharacters NOTIFY countsChanged)
public:
    using Clock = std::function<QDateTime()>;

    // Estimated cost of one dictation, whichever workflow or length.
    static constexpr double estPerDictationUSD = 0.0015;

    // Loads the file, then rolls the day over (which writes the file when the day differs). A file
    // that exists but cannot be read or decoded leaves the counts at 0 and is never written in this
    // run, like every store's. `now` gives the local time (tests pass a clock of their own).
    explicit UsageTracker(QString path = defaultPath(), Clock now = &QDateTime::currentDateTime,
                          QObject *parent = nullptr);

    static QString defaultPath();

    qint64 totalCount() const { return m_totalCount; }
    qint64 todayCount() const { return m_todayCount; }
    qint64 totalCharacters() const { return m_totalCharacters; }
    const QString &dayKey() const { return m_dayKey; }

    // Counts one dictation of that many user-perceived characters (negative counts as 0).
    void recordDictation(qint64 characters);

    // "2026-1-5": year, month and day of that local date, without leading zeros.
    static QString dayKeyFor(const QDate &date);
    // "ca. 0.15 $": the estimate for that many dictations, a full stop whatever the locale.
    static QString costText(qint64 dictations);

    bool canSave() const { return m_file.isWritable(); }

signals:
    void countsChanged();

private:
    void load();
    void rolloverIfNeeded();
    void save();

    StoreFile m_file;
    Clock m_now;
    qint64 m_totalCount = 0;
    qint64 m_todayCount = 0;
    qint64 m_totalCharacters = 0;
    QString m_dayKey;
};
