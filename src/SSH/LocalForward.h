#pragma once

#include <QObject>
#include <QString>

#include <memory>

class SSHTaskQueue;

// One running local port forward: a listening socket on 127.0.0.1 whose every accepted connection
// is carried through the SSH connection to the target host and port. It belongs to its connection
// (a child QObject), stops listening when the connection closes and goes with it; hold it by
// QPointer.
class LocalForward final : public QObject {
    Q_OBJECT
public:
    ~LocalForward() override;

    // The port actually bound (the one the system chose when 0 was asked for).
    quint16 localPort() const { return m_localPort; }
    const QString &targetHost() const { return m_targetHost; }
    int targetPort() const { return m_targetPort; }
    bool isListening() const { return m_listening; }

    // Stops accepting; connections already carried keep running until they end.
    void close();

private:
    friend class SSHConnection;
    LocalForward(quint64 id, quint16 localPort, QString targetHost, int targetPort, std::shared_ptr<SSHTaskQueue> tasks,
                 QObject *parent);
    void connectionClosed() { m_listening = false; }

    quint64 m_id;
    quint16 m_localPort;
    QString m_targetHost;
    int m_targetPort;
    std::shared_ptr<SSHTaskQueue> m_tasks;
    bool m_listening = true;
};
