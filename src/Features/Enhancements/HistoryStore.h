#pragma once

#include "Features/Workflows/WorkflowType.h"
#include "Services/StoreFile.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>

#include <nlohmann/json.hpp>

// One delivered dictation.
struct HistoryEntry {
    QUuid id;
    // Seconds since 2001-01-01 00:00:00 UTC, kept as stored.
    double date = 0;
    QString text; // trimmed
    // The raw value of the workflow type that produced it; an unknown value is kept as it is.
    QString workflowRaw;

    bool operator==(const HistoryEntry &) const = default;

    // The keys id, date, text, workflowRaw.
    nlohmann::ordered_json toJson() const;
    // All four keys are required, with their types, and "id" a UUID; throws otherwise.
    static HistoryEntry fromJson(const nlohmann::ordered_json &object);
};

// The last 30 texts the dictation workflows delivered, newest first, in history.json of the
// application-support folder. Main thread only.
class HistoryStore : public QObject {
    Q_OBJECT
    Q_PROPERTY(QList<HistoryEntry> entries READ entries NOTIFY entriesChanged)
public:
    static constexpr qsizetype maxEntries = 30;
    // What one entry keeps of a longer text (the delivery itself takes the whole text), so that
    // the file stays a few megabytes at most.
    static constexpr qsizetype maxTextLength = 100'000;

    // Loads the file as stored (order and length untouched). A file that exists but cannot be read
    // or decoded leaves the history empty and is never written in this run, like every store's.
    explicit HistoryStore(QString path = defaultPath(), QObject *parent = nullptr);

    static QString defaultPath();

    const QList<HistoryEntry> &entries() const { return m_entries; }

    // Adds the trimmed text, cut to `maxTextLength` characters, at the front, keeps the newest 30
    // and saves; a blank text changes nothing. The sender's type names the workflow that produced it.
    void record(const QString &text, WorkflowType type);
    // Empties the history and saves the empty list.
    void clear();

    bool canSave() const { return m_file.isWritable(); }

signals:
    void entriesChanged();

private:
    void setEntries(QList<HistoryEntry> entries);
    void save();

    StoreFile m_file;
    QList<HistoryEntry> m_entries;
};
