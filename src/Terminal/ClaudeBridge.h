#pragma once

#include "Services/QuorvaneError.h"
#include "Terminal/ClaudeApproval.h"

#include <QByteArray>
#include <QString>

#ifndef Q_MOC_RUN
#include <QCoro/QCoroTask>
#endif

#include <memory>
#include <optional>

class SSHConnection;

// The server side of the Claude Code bridge: a hook script that Claude Code runs before each
// shell command or file change, which appends the tool call as one JSON line to an event log in
// the remote home, and its entry in Claude Code's user settings. The hook decides nothing, so
// Claude Code still asks; reading the newest logged call gives the exact command or change behind
// the prompt on screen.
//
// Every server action is one shell command on the tab's connection, which the caller lends and
// may be none. The operations report every outcome as a value and never throw.
namespace ClaudeBridge {

// Whether the hook script and its settings entry are in place on a server.
struct Status {
    bool hookInstalled = false;      // ~/.quorvane/hook.sh exists and is executable
    bool settingsConfigured = false; // ~/.claude/settings.json mentions the script
    QString home;                    // the remote home, as the server's shell prints it

    bool operator==(const Status &) const = default;
};

class BridgeError : public QuorvaneError {
public:
    enum class Kind { exec, notConnected, malformedSettings, unexpectedSettings, unkeptSettings };

    static BridgeError exec(QString message);
    static BridgeError notConnected();
    static BridgeError malformedSettings();
    // The settings hold `member` with a shape that the bridge's entry cannot be added to without
    // replacing the user's value.
    static BridgeError unexpectedSettings(QString member);
    // The settings hold something that reading and writing them again would change.
    static BridgeError unkeptSettings(QString why);

    Kind kind() const { return m_kind; }
    QString description() const override;

private:
    BridgeError(Kind kind, QString text)
        : m_kind(kind)
        , m_text(std::move(text))
    {}
    Kind m_kind;
    QString m_text;
};

// A settings entry belongs to the bridge when its hook command contains this.
inline constexpr char hookMarker[] = "quorvane/hook.sh";
// A logged call older than this (by the server's clock) belongs to an earlier prompt.
inline constexpr qint64 freshnessSeconds = 300;

// The most the server may print: for the status probe and the clock lines before the log's line,
// for Claude Code's settings, and for that one line of the event log.
inline constexpr qsizetype statusOutputLimit = 16 << 10;
inline constexpr qsizetype settingsOutputLimit = 1 << 20;
inline constexpr qsizetype eventLineLimit = 1 << 20;

// The settings entry's command: the script's path, quoted when the home needs it.
QString hookCommand(const QString &home);

// The hook script exactly as it is written to ~/.quorvane/hook.sh.
const QByteArray &hookScript();

QCoro::Task<std::optional<Status>> status(std::shared_ptr<SSHConnection> connection);
// Writes the script, then adds the entry to Claude Code's settings after a backup copy. None on
// success.
QCoro::Task<std::optional<BridgeError>> install(std::shared_ptr<SSHConnection> connection);
// Takes the bridge's entries out of the settings and deletes the script; the event log stays.
QCoro::Task<std::optional<BridgeError>> remove(std::shared_ptr<SSHConnection> connection);
// The exact approval of the newest logged tool call, when the log was written less than
// freshnessSeconds ago; none on every failure.
QCoro::Task<std::optional<ClaudeApproval>> latestApproval(std::shared_ptr<SSHConnection> connection);

// The pure steps of the operations above, on the server's output and the settings text.
Status parseStatus(const QByteArray &output);
std::optional<ClaudeApproval> approvalFromLog(const QByteArray &output);
// The settings with the bridge's entry added (unchanged when it is there; an older form of it is
// replaced), as pretty-printed JSON with sorted keys. Throws BridgeError for text that is not a
// JSON object (whitespace alone counts as an empty object), for a "hooks" or "PreToolUse" value of
// another shape, and for a file that would not come out unchanged apart from the entry: invalid
// UTF-8, a byte order mark, a repeated key, or a number that is not written as it would be again.
QByteArray mergedSettings(const QByteArray &existing, const QString &home);
// The settings without the bridge's hooks (other hooks of the same entry stay); none when there
// was nothing to take out. Throws BridgeError as mergedSettings does.
std::optional<QByteArray> settingsWithoutBridge(const QByteArray &existing);

} // namespace ClaudeBridge
