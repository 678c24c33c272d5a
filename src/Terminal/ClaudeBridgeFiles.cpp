#include "Terminal/ClaudeBridge.h"

#include <QStringList>

#include <nlohmann/json.hpp>

#include <algorithm>

// What the bridge reads and writes on the server as text: the hook script, the status probe's
// output, the event log's newest line and Claude Code's settings. Nothing here talks to a server.

namespace ClaudeBridge {

namespace {

using json = nlohmann::json;

// Written to the server byte for byte: nine lines, no line feed after the last.
constexpr char hookScriptText[] = R"hook(#!/usr/bin/env bash
# quorvane Claude-Code bridge (PreToolUse). Writes each tool-call as one JSON line and exits 0
# (no decision) so Claude Code still shows its normal prompt. Dependency-free, zero-install.
dir="$HOME/.quorvane"
mkdir -p "$dir"
payload="$(cat | tr '\n' ' ')"
printf '%s\n' "$payload" >> "$dir/events.jsonl"
tail -n 200 "$dir/events.jsonl" > "$dir/events.jsonl.tmp" 2>/dev/null && mv "$dir/events.jsonl.tmp" "$dir/events.jsonl"
exit 0)hook";

QString decoded(const QByteArray &bytes)
{
    return QString::fromUtf8(bytes);
}

// The settings text as a JSON object; whitespace alone is an empty one.
json parseObject(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return json::object();
    json root = json::parse(trimmed.toStdString(), nullptr, false);
    if (root.is_discarded() || !root.is_object())
        throw BridgeError::malformedSettings();
    return root;
}

bool isListOfObjects(const json &value)
{
    return value.is_array() && std::all_of(value.begin(), value.end(), [](const json &e) { return e.is_object(); });
}

// An entry whose hooks run the bridge's script, alone or beside other hooks.
bool isBridgeEntry(const json &entry)
{
    const auto hooks = entry.find("hooks");
    if (hooks == entry.end() || !isListOfObjects(*hooks))
        return false;
    return std::any_of(hooks->begin(), hooks->end(), [](const json &hook) {
        const auto command = hook.find("command");
        return command != hook.end() && command->is_string() &&
               command->get_ref<const std::string &>().find(hookMarker) != std::string::npos;
    });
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

QString BridgeError::description() const
{
    return m_text;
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
    const json event = json::parse(line.toStdString(), nullptr, false);
    if (event.is_discarded() || !event.is_object())
        return std::nullopt;
    const auto name = event.find("tool_name");
    const auto input = event.find("tool_input");
    if (name == event.end() || !name->is_string() || input == event.end() || !input->is_object())
        return std::nullopt;
    return ClaudeApproval::fromTool(QString::fromStdString(name->get_ref<const std::string &>()), *input);
}

QByteArray mergedSettings(const QString &existing, const QString &home)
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
    if (std::any_of(pre.begin(), pre.end(), isBridgeEntry))
        return serialised(root);
    pre.push_back(json{
        {"matcher", "Bash|Edit|Write|MultiEdit"},
        {"hooks", json::array({json{{"type", "command"},
                                    {"command", (home + QStringLiteral("/.quorvane/hook.sh")).toStdString()},
                                    {"timeout", 120}}})},
    });
    hooks["PreToolUse"] = std::move(pre);
    root["hooks"] = std::move(hooks);
    return serialised(root);
}

std::optional<QByteArray> settingsWithoutBridge(const QString &existing)
{
    json root = parseObject(existing);
    const auto hooks = root.find("hooks");
    if (hooks == root.end() || !hooks->is_object())
        return std::nullopt;
    const auto pre = hooks->find("PreToolUse");
    if (pre == hooks->end() || !isListOfObjects(*pre))
        return std::nullopt;
    json kept = json::array();
    for (const json &entry : *pre) {
        if (!isBridgeEntry(entry))
            kept.push_back(entry);
    }
    if (kept.size() == pre->size())
        return std::nullopt;
    if (kept.empty())
        hooks->erase("PreToolUse");
    else
        *pre = std::move(kept);
    if (hooks->empty())
        root.erase("hooks");
    return serialised(root);
}

} // namespace ClaudeBridge
