#include "Terminal/ClaudeBridge.h"

#include "SSH/SSHConnection.h"
#include "Services/ErrorText.h"
#include "Services/Logging.h"

#include <QStringList>

#include <nlohmann/json.hpp>

#include <algorithm>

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

const QString statusCommand = QStringLiteral(
    "echo \"$HOME\"\n"
    "[ -x \"$HOME/.quorvane/hook.sh\" ] && echo HOOK=1 || echo HOOK=0\n"
    "grep -q 'quorvane/hook.sh' \"$HOME/.claude/settings.json\" 2>/dev/null && echo CFG=1 || echo CFG=0");

// A missing file reads as empty with status 0; one that is there but cannot be read (no
// permission, a dangling link, a folder) fails, so that nothing is written over it.
const QString readSettingsCommand =
    QStringLiteral("f=\"$HOME/.claude/settings.json\"; if [ -e \"$f\" ] || [ -L \"$f\" ]; then cat \"$f\"; fi");

const QString latestEventCommand =
    QStringLiteral("f=\"$HOME/.quorvane/events.jsonl\"\n"
                   "if [ -f \"$f\" ]; then date +%s; stat -c %Y \"$f\" 2>/dev/null || stat -f %m \"$f\"; "
                   "tail -n 1 \"$f\"; fi");

const QString removeHookCommand = QStringLiteral("rm -f \"$HOME/.quorvane/hook.sh\"");

// The content goes as Base64 inside single quotes, which needs no further quoting.
QString base64Word(const QByteArray &content)
{
    return QLatin1Char('\'') + QString::fromLatin1(content.toBase64()) + QLatin1Char('\'');
}

QString installHookCommand()
{
    // The folder holds the log of every command Claude Code runs: the user's alone.
    return QStringLiteral("mkdir -p \"$HOME/.quorvane\" && chmod 700 \"$HOME/.quorvane\" && printf '%s' ") +
           base64Word(hookScript()) +
           QStringLiteral(" | base64 -d > \"$HOME/.quorvane/hook.sh\" && chmod +x \"$HOME/.quorvane/hook.sh\"");
}

// The new settings go into a temporary file beside the original first; only a complete copy is
// then copied over the original, which so keeps its inode, its mode and, when it is a link, stays
// the link. With `backup`, the original is copied aside before, and a failed copy stops it all.
QString writeSettingsCommand(const QByteArray &content, bool backup)
{
    QString command = QStringLiteral("f=\"$HOME/.claude/settings.json\"\n");
    if (backup)
        command += QStringLiteral("mkdir -p \"$HOME/.claude\" || exit 1\n");
    command += QStringLiteral("t=$(mktemp \"$f.XXXXXX\") || exit 1\n"
                              "if printf '%s' ") +
               base64Word(content) + QStringLiteral(" | base64 -d > \"$t\"; then\n");
    if (backup)
        command +=
            QStringLiteral("  if [ -f \"$f\" ] && ! cp \"$f\" \"$f.quorvane-bak\"; then rm -f \"$t\"; exit 1; fi\n");
    command += QStringLiteral("  cp \"$t\" \"$f\"; s=$?\n"
                              "else s=1; fi\n"
                              "rm -f \"$t\"\n"
                              "exit $s");
    return command;
}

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

// Runs a command; none when it cannot be run (no connection or transport, a channel that does not
// open).
QCoro::Task<std::optional<SSHCommandResult>> run(std::shared_ptr<SSHConnection> connection, QString command)
{
    if (!connection)
        co_return std::nullopt;
    try {
        co_return co_await connection->exec(std::move(command));
    } catch (...) {
        qCInfo(lcTerminal).noquote() << "Claude bridge command failed:" << errorText(std::current_exception());
        co_return std::nullopt;
    }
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

QCoro::Task<std::optional<Status>> status(std::shared_ptr<SSHConnection> connection)
{
    const std::optional<SSHCommandResult> result = co_await run(std::move(connection), statusCommand);
    co_return result ? std::optional(parseStatus(result->standardOutput)) : std::nullopt;
}

QCoro::Task<std::optional<BridgeError>> install(std::shared_ptr<SSHConnection> connection)
{
    if (!connection)
        co_return BridgeError::notConnected();
    const std::optional<Status> probe = co_await status(connection);
    if (!probe)
        co_return BridgeError::notConnected();

    const std::optional<SSHCommandResult> written = co_await run(connection, installHookCommand());
    if (!written || written->exitStatus != 0)
        co_return BridgeError::exec(QStringLiteral("Hook konnte nicht geschrieben werden"));

    const std::optional<SSHCommandResult> read = co_await run(connection, readSettingsCommand);
    if (!read || read->exitStatus != 0)
        co_return BridgeError::exec(QStringLiteral("settings.json konnte nicht gelesen werden"));
    QByteArray merged;
    try {
        merged = mergedSettings(decoded(read->standardOutput), probe->home);
    } catch (const BridgeError &error) {
        co_return error;
    }

    const std::optional<SSHCommandResult> saved = co_await run(connection, writeSettingsCommand(merged, true));
    if (!saved || saved->exitStatus != 0)
        co_return BridgeError::exec(QStringLiteral("settings.json konnte nicht geschrieben werden"));
    co_return std::nullopt;
}

QCoro::Task<std::optional<BridgeError>> remove(std::shared_ptr<SSHConnection> connection)
{
    if (!connection)
        co_return BridgeError::notConnected();
    const std::optional<SSHCommandResult> read = co_await run(connection, readSettingsCommand);
    // Settings that cannot be read or parsed keep their entry; the script goes all the same.
    if (read && read->exitStatus == 0) {
        std::optional<QByteArray> without;
        try {
            without = settingsWithoutBridge(decoded(read->standardOutput));
        } catch (const BridgeError &) {
        }
        if (without)
            co_await run(connection, writeSettingsCommand(*without, false));
    }
    co_await run(connection, removeHookCommand);
    co_return std::nullopt;
}

QCoro::Task<std::optional<ClaudeApproval>> latestApproval(std::shared_ptr<SSHConnection> connection)
{
    const std::optional<SSHCommandResult> result = co_await run(std::move(connection), latestEventCommand);
    co_return result ? approvalFromLog(result->standardOutput) : std::nullopt;
}

} // namespace ClaudeBridge
