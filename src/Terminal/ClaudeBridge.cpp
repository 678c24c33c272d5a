#include "Terminal/ClaudeBridge.h"

#include "SSH/SSHConnection.h"
#include "Services/ErrorText.h"
#include "Logging/Logging.h"

namespace ClaudeBridge {

namespace {

// In a home whose path needs quoting, only the quoted command runs: an entry of the bridge written
// before it was quoted counts as missing there, so that the sheet offers to install it anew.
const QString statusCommand = QStringLiteral(
    "echo \"$HOME\"\n"
    "[ -x \"$HOME/.quorvane/hook.sh\" ] && echo HOOK=1 || echo HOOK=0\n"
    "f=\"$HOME/.claude/settings.json\"\n"
    "if grep -q 'quorvane/hook.sh' \"$f\" 2>/dev/null; then\n"
    "  case \"$HOME\" in\n"
    "    *[!A-Za-z0-9@%+=:,./_-]*) grep -qF \"'$HOME/.quorvane/hook.sh'\" \"$f\" && echo CFG=1 || echo CFG=0 ;;\n"
    "    *) echo CFG=1 ;;\n"
    "  esac\n"
    "else echo CFG=0; fi");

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
        // The first backup is the user's own file; a later install would only copy the bridge's.
        command += QStringLiteral("  if [ -f \"$f\" ] && [ ! -e \"$f.quorvane-bak\" ] && ! cp \"$f\" \"$f.quorvane-bak\"; "
                                  "then rm -f \"$t\"; exit 1; fi\n");
    command += QStringLiteral("  cp \"$t\" \"$f\"; s=$?\n"
                              "else s=1; fi\n"
                              "rm -f \"$t\"\n"
                              "exit $s");
    return command;
}

// Runs a command; none when it cannot be run (no connection or transport, a channel that does not
// open) or prints more than `outputLimit` bytes.
QCoro::Task<std::optional<SSHCommandResult>> run(std::shared_ptr<SSHConnection> connection, QString command,
                                                 qsizetype outputLimit = statusOutputLimit)
{
    if (!connection)
        co_return std::nullopt;
    try {
        co_return co_await connection->exec(std::move(command), std::nullopt, outputLimit);
    } catch (...) {
        qCInfo(lcTerminal).noquote() << "Claude bridge command failed:" << errorText(std::current_exception());
        co_return std::nullopt;
    }
}

} // namespace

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
    // An account that runs a program of its own is connected, but takes no command.
    if (!probe && !connection->runsCommands())
        co_return BridgeError::exec(SSHError::onlyOwnProgram().description());
    if (!probe)
        co_return BridgeError::notConnected();

    const std::optional<SSHCommandResult> written = co_await run(connection, installHookCommand());
    if (!written || written->exitStatus != 0)
        co_return BridgeError::exec(QStringLiteral("Hook konnte nicht geschrieben werden"));

    const std::optional<SSHCommandResult> read = co_await run(connection, readSettingsCommand, settingsOutputLimit);
    if (!read || read->exitStatus != 0)
        co_return BridgeError::exec(QStringLiteral("settings.json konnte nicht gelesen werden"));
    QByteArray merged;
    try {
        merged = mergedSettings(read->standardOutput, probe->home);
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
    const std::optional<SSHCommandResult> read = co_await run(connection, readSettingsCommand, settingsOutputLimit);
    // Settings that cannot be read, parsed or kept as they are keep their entry; the script goes
    // all the same.
    if (read && read->exitStatus == 0) {
        std::optional<QByteArray> without;
        try {
            without = settingsWithoutBridge(read->standardOutput);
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
    // The two clock lines and one line of the log: a longer line is no exact approval.
    const std::optional<SSHCommandResult> result =
        co_await run(std::move(connection), latestEventCommand, eventLineLimit + statusOutputLimit);
    co_return result ? approvalFromLog(result->standardOutput) : std::nullopt;
}

} // namespace ClaudeBridge
