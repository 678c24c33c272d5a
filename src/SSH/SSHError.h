#pragma once

#include "Services/QuorvaneError.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <exception>

// The errors of the SSH layer. The first six kinds are the ones every caller shows as they stand;
// `connectionFailed` carries what the network or the SSH protocol reported (refused, unreachable,
// dropped, a channel the server would not open), `localFileFailed` a local file that a transfer
// could not read or write, `outputTooLarge` a command whose output outgrew what its request can
// use, and `onlyOwnProgram` an account that runs a program of its own instead of any command. Every description is
// German and meant for the user.
class SSHError : public QuorvaneError {
public:
    enum class Kind {
        uploadFailed,
        commandFailed,
        hostKeyChanged,
        notConnected,
        channelTypeMismatch,
        hostKeyRejected,
        connectionFailed,
        localFileFailed,
        outputTooLarge,
        onlyOwnProgram,
    };

    static SSHError uploadFailed(int32_t exitStatus, QString message = {});
    static SSHError commandFailed(int32_t exitStatus, QString message);
    static SSHError hostKeyChanged(QString host, QString pinned, QString presented);
    static SSHError notConnected();
    static SSHError channelTypeMismatch();
    static SSHError hostKeyRejected();
    // Rejected for a reason the user can act on (the pins cannot be read, a pin is damaged).
    static SSHError hostKeyRejected(QString reason);
    static SSHError connectionFailed(QString message);
    static SSHError localFileFailed(QString message);
    // `limit` is the most standard output, in bytes, that the request takes.
    static SSHError outputTooLarge(qint64 limit);
    // The account runs no commands: its login ends every command with a program of its own (a
    // forced command, a login shell that takes none), which prints no end line.
    static SSHError onlyOwnProgram();

    // "Zeitüberschreitung beim Verbinden (Anmeldung fehlgeschlagen?).": what a channel that never
    // opens shows, behind commandFailed with status -1.
    static SSHError channelOpenTimedOut();
    static const QString &channelOpenTimeoutMessage();

    Kind kind() const { return m_kind; }
    int32_t exitStatus() const { return m_exitStatus; }
    // The command's error text, the connection or file failure's message, or why a host key was
    // rejected (empty when no verifier was left).
    const QString &message() const { return m_message; }
    const QString &host() const { return m_host; }
    const QString &pinned() const { return m_pinned; }
    const QString &presented() const { return m_presented; }
    qint64 limit() const { return m_limit; }

    // The German text shown to the user.
    QString description() const override;
    // The kind and its values, for the log (never shown to the user).
    QString plainText() const;
    const char *what() const noexcept override { return m_what.constData(); }

    bool operator==(const SSHError &other) const;

private:
    explicit SSHError(Kind kind);
    SSHError &finish();

    Kind m_kind;
    int32_t m_exitStatus = 0;
    QString m_message;
    QString m_host;
    QString m_pinned;
    QString m_presented;
    qint64 m_limit = 0;
    QByteArray m_what;
};
