/*
 * Keeps a short, newest-first list of delivered texts and mirrors it to a JSON file. The
 * constructor loads the list; record() and clear() build a new one, pass it to setEntries(), which
 * signals a real change, and then save the whole list. Entries convert themselves to and from
 * JSON.
 */
#include "Features/Enhancements/HistoryStore.h"

#include "Services/AppSupportPaths.h"
#include "Services/JsonCoding.h"
#include "Services/StoreCoding.h"

#include <QDateTime>

nlohmann::ordered_json HistoryEntry::toJson() const
{
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    object["id"] = StoreCoding::uuidText(id);
    object["date"] = date;
    object["text"] = text.toStdString();
    object["workflowRaw"] = workflowRaw.toStdString();
    return object;
}

HistoryEntry HistoryEntry::fromJson(const nlohmann::ordered_json &object)
{
    using namespace StoreCoding;
    HistoryEntry entry;
    entry.id = uuid(member(object, "id"));
    // The qualifier is needed: inside this member function a plain "date" would find the field of
    // that name.
    entry.date = StoreCoding::date(member(object, "date"));
    entry.text = requireString(object, "text");
    entry.workflowRaw = requireString(object, "workflowRaw");
    return entry;
}

HistoryStore::HistoryStore(QString path, QObject *parent)
    : QObject(parent)
    , m_file(std::move(path))
{
    if (auto loaded = StoreCoding::loadList<HistoryEntry>(m_file, &HistoryEntry::fromJson))
        m_entries = std::move(*loaded);
}

QString HistoryStore::defaultPath()
{
    return AppSupportPaths::file(QStringLiteral("history.json"));
}

void HistoryStore::record(const QString &text, WorkflowType type)
{
    QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return;
    // Sizes are UTF-16 units. If the unit at index 99,999 opens a surrogate pair, 99,999 units
    // stay, otherwise 100,000.
    if (trimmed.size() > maxTextLength) {
        // Never half a character: a surrogate pair stays whole or goes.
        trimmed.truncate(trimmed.at(maxTextLength - 1).isHighSurrogate() ? maxTextLength - 1 : maxTextLength);
    }
    // Works on a copy, so setEntries() can still compare it with the old list.
    QList<HistoryEntry> entries = m_entries;
    entries.prepend({QUuid::createUuid(), JsonCoding::referenceSeconds(QDateTime::currentDateTimeUtc()), trimmed,
                     WorkflowTypes::rawValue(type)});
    // A file from an older run may hold more; it is cut here, at the first new entry.
    if (entries.size() > maxEntries)
        entries.resize(maxEntries);
    setEntries(std::move(entries));
    save();
}

void HistoryStore::clear()
{
    // Clearing an empty history gives no signal but still saves.
    setEntries({});
    save();
}

void HistoryStore::setEntries(QList<HistoryEntry> entries)
{
    if (entries == m_entries)
        return;
    m_entries = std::move(entries);
    emit entriesChanged();
}

void HistoryStore::save()
{
    StoreCoding::saveList(m_file, m_entries, [](const HistoryEntry &entry) { return entry.toJson(); });
}
