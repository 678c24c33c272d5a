#pragma once

#include "Services/StoreFile.h"

#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QUuid>

#include <nlohmann/json.hpp>

// One command line sent to a server.
struct CommandHistoryEntry {
    QUuid id;
    QString command;  // without surrounding blanks, at least two characters
    QString hostName; // the profile's display name, as the caller passed it
    // Seconds since 2001-01-01 00:00:00 UTC, kept as stored so that a loaded file is written back
    // with the same values.
    double date = 0;

    bool operator==(const CommandHistoryEntry &) const = default;

    QDateTime dateTime() const;

    // The keys id, command, hostName, date.
    nlohmann::ordered_json toJson() const;
    // All four keys are required, with their types, and the date within the range a QDateTime
    // holds; throws otherwise.
    static CommandHistoryEntry fromJson(const nlohmann::ordered_json &object);
};

Q_DECLARE_METATYPE(CommandHistoryEntry)

// The command lines typed into remote terminals, newest first, at most 5000, kept in
// command-history.json of the application-support folder. Main thread only.
class CommandHistoryStore : public QObject {
    Q_OBJECT
    Q_PROPERTY(QList<CommandHistoryEntry> entries READ entries NOTIFY entriesChanged)

public:
    static constexpr qsizetype maxEntries = 5000;

    // Loads the file as stored (order, repeats and length untouched). A file that exists but
    // cannot be read or decoded leaves the history empty and is never written in this run.
    explicit CommandHistoryStore(QObject *parent = nullptr);

    const QList<CommandHistoryEntry> &entries() const { return m_entries; }

    // Records the trimmed line unless it is shorter than two characters or repeats the newest
    // entry (same command and host name), then saves.
    void record(const QString &command, const QString &hostName);
    // Forgets every entry of every host and saves the empty list.
    void clear();

    // False while the file could not be read at start: nothing is written then.
    bool canSave() const { return m_file.isWritable(); }
    // The file that could not be read at start goes aside under a dated name (StoreFile::setAside)
    // and the current list is saved in its place; no hook runs. Returns where the old file went.
    std::optional<QString> setUnreadableFileAside();
    const QString &filePath() const { return m_file.path(); }

signals:
    void entriesChanged();

private:
    void setEntries(QList<CommandHistoryEntry> entries);
    void save();

    QList<CommandHistoryEntry> m_entries;
    StoreFile m_file;
};
