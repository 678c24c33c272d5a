#include "Terminal/CommandHistoryStore.h"

#include "Services/AppSupportPaths.h"
#include "Services/JsonCoding.h"
#include "Services/StoreCoding.h"
#include "Services/TextBlanks.h"

#include <QTextBoundaryFinder>

#include <chrono>

namespace {

// Seconds between the Unix epoch and 2001-01-01 00:00:00 UTC.
constexpr double kReferenceOffset = 978307200.0;

double nowSinceReference()
{
    const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration<double>(sinceEpoch).count() - kReferenceOffset;
}

// Whether the text holds at least two user-perceived characters (an emoji with modifiers or a
// letter with a combining accent is one).
bool hasTwoCharacters(const QString &text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int characters = 0;
    while (finder.toNextBoundary() > 0) {
        if (++characters >= 2)
            return true;
    }
    return false;
}

StoreCoding::Json encodeEntry(const CommandHistoryEntry &entry) { return entry.toJson(); }

} // namespace

QDateTime CommandHistoryEntry::dateTime() const { return JsonCoding::dateFromReferenceSeconds(date); }

nlohmann::ordered_json CommandHistoryEntry::toJson() const
{
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    object["id"] = StoreCoding::uuidText(id);
    object["command"] = command.toStdString();
    object["hostName"] = hostName.toStdString();
    object["date"] = date;
    return object;
}

CommandHistoryEntry CommandHistoryEntry::fromJson(const nlohmann::ordered_json &object)
{
    using namespace StoreCoding;
    CommandHistoryEntry entry;
    entry.id = uuid(member(object, "id"));
    entry.command = requireString(object, "command");
    entry.hostName = requireString(object, "hostName");
    entry.date = StoreCoding::date(member(object, "date"));
    return entry;
}

CommandHistoryStore::CommandHistoryStore(QObject *parent)
    : QObject(parent)
    , m_file(AppSupportPaths::file(QStringLiteral("command-history.json")))
{
    if (auto loaded = StoreCoding::loadList<CommandHistoryEntry>(m_file, &CommandHistoryEntry::fromJson))
        m_entries = std::move(*loaded);
}

void CommandHistoryStore::record(const QString &command, const QString &hostName)
{
    const QString trimmed = TextBlanks::trim(command).toString();
    if (!hasTwoCharacters(trimmed))
        return;
    if (!m_entries.isEmpty() && m_entries.front().command == trimmed && m_entries.front().hostName == hostName)
        return;
    QList<CommandHistoryEntry> entries = m_entries;
    entries.prepend({QUuid::createUuid(), trimmed, hostName, nowSinceReference()});
    // A file from an older run may hold more; it is cut here, at the first new entry.
    if (entries.size() > maxEntries)
        entries.resize(maxEntries);
    setEntries(std::move(entries));
    save();
}

void CommandHistoryStore::clear()
{
    setEntries({});
    save();
}

void CommandHistoryStore::setEntries(QList<CommandHistoryEntry> entries)
{
    if (entries == m_entries)
        return;
    m_entries = std::move(entries);
    emit entriesChanged();
}

void CommandHistoryStore::save()
{
    if (!m_file.isWritable())
        return;
    StoreCoding::saveList(m_file, m_entries, encodeEntry);
}

std::optional<QString> CommandHistoryStore::setUnreadableFileAside()
{
    AppSupportPaths::ensureAppSupportDirectoryExists();
    return StoreCoding::setAsideAndSave(m_file, m_entries, encodeEntry);
}
