#include "Terminal/ClaudeBridge.h"

#include "SSH/RemoteCommand.h"
#include "Services/JsonCoding.h"

#include <QStringList>
#include <QUtf8StringView>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <set>
#include <vector>

// What the bridge reads and writes on the server as text: the hook script, the status probe's
// output, the event log's newest line and Claude Code's settings. Nothing here talks to a server.

namespace ClaudeBridge {

namespace {

using json = nlohmann::json;

// Written to the server byte for byte, no line feed after the last line. Runs that overlap take
// turns where flock is there, and each trims through a file of its own, so that no run replaces
// the log with another's half-written copy.
constexpr char hookScriptText[] = R"hook(#!/usr/bin/env bash
# quorvane Claude-Code bridge (PreToolUse). Writes each tool-call as one JSON line and exits 0
# (no decision) so Claude Code still shows its normal prompt. Dependency-free, zero-install.
dir="$HOME/.quorvane"
mkdir -p "$dir"
payload="$(cat | tr '\n' ' ')"
{
command -v flock >/dev/null 2>&1 && flock 9
printf '%s\n' "$payload" >> "$dir/events.jsonl"
t="$dir/events.jsonl.$$"
if tail -n 200 "$dir/events.jsonl" > "$t" 2>/dev/null; then mv -f "$t" "$dir/events.jsonl"; else rm -f "$t"; fi
} 9>> "$dir/events.lock"
exit 0)hook";

QString decoded(const QByteArray &bytes)
{
    return QString::fromUtf8(bytes);
}

// Reads a JSON text as nlohmann would and notes what a rewrite would not keep: a key that stands
// twice in one object (the parse keeps one) and a number whose text is not how it is written
// again (1.10 becomes 1.1, a too big integer becomes a float).
class KeepingReader : public nlohmann::json_sax<json> {
public:
    std::optional<QString> problem;

    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t value, const string_t &text) override
    {
        if (json(value).dump() != text)
            problem = QStringLiteral("die Zahl %1 würde anders geschrieben").arg(QString::fromStdString(text));
        return !problem;
    }
    bool string(string_t &) override { return true; }
    bool binary(binary_t &) override { return true; }
    bool start_object(std::size_t) override
    {
        m_keys.emplace_back();
        return true;
    }
    bool key(string_t &key) override
    {
        if (!m_keys.back().insert(key).second)
            problem = QStringLiteral("der Schlüssel „%1“ steht doppelt").arg(QString::fromStdString(key));
        return !problem;
    }
    bool end_object() override
    {
        m_keys.pop_back();
        return true;
    }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &) override { return false; }

private:
    std::vector<std::set<std::string>> m_keys;
};

// The settings text as a JSON object; whitespace alone is an empty one. Text that would not come
// out of a rewrite as it went in is refused, so that nothing of the user's is changed unasked.
json parseObject(const QByteArray &text)
{
    const QByteArray trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return json::object();
    if (!QUtf8StringView(trimmed).isValidUtf8())
        throw BridgeError::unkeptSettings(QStringLiteral("sie ist kein gültiges UTF-8"));
    if (trimmed.startsWith("\xEF\xBB\xBF"))
        throw BridgeError::unkeptSettings(QStringLiteral("sie beginnt mit einer Byte-Reihenfolge-Marke"));
    const std::string bytes = trimmed.toStdString();
    json root = JsonCoding::parse(bytes);
    if (root.is_discarded() || !root.is_object())
        throw BridgeError::malformedSettings();
    KeepingReader reader;
    json::sax_parse(bytes, &reader);
    if (reader.problem)
        throw BridgeError::unkeptSettings(*reader.problem);
    return root;
}

bool isListOfObjects(const json &value)
{
    return value.is_array() && std::all_of(value.begin(), value.end(), [](const json &e) { return e.is_object(); });
}

bool isBridgeHook(const json &hook)
{
    const auto command = hook.find("command");
    return command != hook.end() && command->is_string() &&
           command->get_ref<const std::string &>().find(hookMarker) != std::string::npos;
}

// An entry whose hooks run the bridge's script, alone or beside other hooks.
bool isBridgeEntry(const json &entry)
{
    const auto hooks = entry.find("hooks");
    if (hooks == entry.end() || !isListOfObjects(*hooks))
        return false;
    return std::any_of(hooks->begin(), hooks->end(), isBridgeHook);
}

// The entries with the bridge's hooks taken out; an entry left without hooks goes too.
json withoutBridgeHooks(const json &entries)
{
    json kept = json::array();
    for (const json &entry : entries) {
        if (!isBridgeEntry(entry)) {
            kept.push_back(entry);
            continue;
        }
        json others = json::array();
        for (const json &hook : entry["hooks"]) {
            if (!isBridgeHook(hook))
                others.push_back(hook);
        }
        if (others.empty())
            continue;
        json rest = entry;
        rest["hooks"] = std::move(others);
        kept.push_back(std::move(rest));
    }
    return kept;
}

QByteArray serialised(const json &root)
{
    return QByteArray::fromStdString(root.dump(2, ' ', false, json::error_handler_t::replace));
}

} // namespace

BridgeError BridgeError::exec(QString message)
{
    return BridgeError(Kind::exec, std::move(message));
}

BridgeError BridgeError::notConnected()
{
    return BridgeError(Kind::notConnected, QStringLiteral("Keine Verbindung."));
}

BridgeError BridgeError::malformedSettings()
{
    return BridgeError(Kind::malformedSettings,
                       QStringLiteral("~/.claude/settings.json ist kein gültiges JSON – nicht angetastet."));
}

BridgeError BridgeError::unexpectedSettings(QString member)
{
    return BridgeError(
        Kind::unexpectedSettings,
        QStringLiteral("~/.claude/settings.json: „%1“ hat eine unerwartete Form – nicht angetastet.").arg(member));
}

BridgeError BridgeError::unkeptSettings(QString why)
{
    return BridgeError(
        Kind::unkeptSettings,
        QStringLiteral("~/.claude/settings.json bliebe beim Schreiben nicht unverändert (%1) – nicht angetastet.")
            .arg(why));
}

QString BridgeError::description() const
{
    return m_text;
}

QString hookCommand(const QString &home)
{
    return RemoteCommand::shellWord(home + QStringLiteral("/.quorvane/hook.sh"));
}

const QByteArray &hookScript()
{
    static const QByteArray script(hookScriptText, sizeof(hookScriptText) - 1);
    return script;
}

Status parseStatus(const QByteArray &output)
{
    const QString text = decoded(output);
    Status status;
    status.home = QStringLiteral("$HOME");
    for (const QString &line : text.split(u'\n')) {
        if (!line.isEmpty()) {
            status.home = line;
            break;
        }
    }
    status.hookInstalled = text.contains(u"HOOK=1");
    status.settingsConfigured = text.contains(u"CFG=1");
    return status;
}

std::optional<ClaudeApproval> approvalFromLog(const QByteArray &output)
{
    const QStringList pieces = decoded(output).split(u'\n');
    if (pieces.size() < 3)
        return std::nullopt;
    const auto seconds = [](const QString &piece) -> std::optional<qint64> {
        QStringView trimmed(piece);
        while (!trimmed.isEmpty() && (trimmed.front() == u' ' || trimmed.front() == u'\t'))
            trimmed = trimmed.sliced(1);
        while (!trimmed.isEmpty() && (trimmed.back() == u' ' || trimmed.back() == u'\t'))
            trimmed.chop(1);
        bool ok = false;
        const qint64 value = trimmed.toLongLong(&ok, 10);
        return ok ? std::optional(value) : std::nullopt;
    };
    const std::optional<qint64> now = seconds(pieces[0]);
    const std::optional<qint64> modified = seconds(pieces[1]);
    if (!now || !modified || *now - *modified >= freshnessSeconds)
        return std::nullopt;
    const QString line = pieces.mid(2).join(u' ');
    if (line.size() > eventLineLimit)
        return std::nullopt;
    const json event = JsonCoding::parse(line.toStdString());
    if (event.is_discarded() || !event.is_object())
        return std::nullopt;
    const auto name = event.find("tool_name");
    const auto input = event.find("tool_input");
    if (name == event.end() || !name->is_string() || input == event.end() || !input->is_object())
        return std::nullopt;
    return ClaudeApproval::fromTool(QString::fromStdString(name->get_ref<const std::string &>()), *input);
}

QByteArray mergedSettings(const QByteArray &existing, const QString &home)
{
    json root = parseObject(existing);
    json hooks = json::object();
    if (const auto found = root.find("hooks"); found != root.end()) {
        if (!found->is_object())
            throw BridgeError::unexpectedSettings(QStringLiteral("hooks"));
        hooks = *found;
    }
    json pre = json::array();
    if (const auto found = hooks.find("PreToolUse"); found != hooks.end()) {
        if (!isListOfObjects(*found))
            throw BridgeError::unexpectedSettings(QStringLiteral("hooks.PreToolUse"));
        pre = *found;
    }
    const std::string command = hookCommand(home).toStdString();
    const bool current = std::any_of(pre.begin(), pre.end(), [&](const json &entry) {
        const auto entryHooks = entry.find("hooks");
        return entryHooks != entry.end() && isListOfObjects(*entryHooks) &&
               std::any_of(entryHooks->begin(), entryHooks->end(), [&](const json &hook) {
                   const auto found = hook.find("command");
                   return found != hook.end() && found->is_string() && *found == command;
               });
    });
    if (current)
        return serialised(root);
    // An entry of an earlier version (an unquoted path) gives way to the current one.
    pre = withoutBridgeHooks(pre);
    pre.push_back(json{
        {"matcher", "Bash|Edit|Write|MultiEdit"},
        {"hooks", json::array({json{{"type", "command"}, {"command", command}, {"timeout", 120}}})},
    });
    hooks["PreToolUse"] = std::move(pre);
    root["hooks"] = std::move(hooks);
    return serialised(root);
}

std::optional<QByteArray> settingsWithoutBridge(const QByteArray &existing)
{
    json root = parseObject(existing);
    const auto hooks = root.find("hooks");
    if (hooks == root.end() || !hooks->is_object())
        return std::nullopt;
    const auto pre = hooks->find("PreToolUse");
    if (pre == hooks->end() || !isListOfObjects(*pre))
        return std::nullopt;
    if (std::none_of(pre->begin(), pre->end(), isBridgeEntry))
        return std::nullopt;
    json kept = withoutBridgeHooks(*pre);
    if (kept.empty())
        hooks->erase("PreToolUse");
    else
        *pre = std::move(kept);
    if (hooks->empty())
        root.erase("hooks");
    return serialised(root);
}

} // namespace ClaudeBridge
