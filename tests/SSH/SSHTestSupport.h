#pragma once

#include "SSH/KnownHostsStore.h"
#include "SSH/SSHConnection.h"

#include "fixtures/SshServer.h"
#include "fixtures/Spin.h"

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <mutex>

// Collects this process's log lines (the SSH layer logs from its I/O threads).
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    QStringList lines() const;
    QStringList linesStartingWith(const QString &prefix) const;

private:
    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &message);
    static LogCapture *s_current;
    mutable std::mutex m_lock;
    QStringList m_lines;
    QtMessageHandler m_previous = nullptr;
};

// A real sshd on loopback, a fresh known-hosts store and connections that log in with the test
// user's password unless told otherwise.
class SSHServerTest : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    SSHCredentials passwordCredentials(const SshServer &server, const QString &password = SshServer::password()) const;
    // Connected; closed by TearDown.
    SSHConnection &connect(const SSHCredentials &credentials);
    SSHConnection &connect() { return connect(passwordCredentials(m_server)); }
    SSHCommandResult run(SSHConnection &connection, const QString &command);
    // A file of `size` random bytes in a fresh folder on the server; its path, and its SHA-256 in
    // hex in `digest` (a failure to make it fails the test).
    QString makeRandomRemoteFile(qint64 size, QByteArray *digest);
    // The SHA-256 of a local file in hex; empty when it cannot be read.
    static QByteArray sha256Of(const QString &path);

    QTemporaryDir m_local;
    SshServer m_server;
    std::shared_ptr<KnownHostsStore> m_knownHosts;
    std::vector<std::unique_ptr<SSHConnection>> m_connections;
};
