/*
 * Ends a port forward from its handle: the first close() posts the listener's removal, by id, to
 * the connection's loop.
 */
#include "SSH/LocalForward.h"

#include "SSH/SSHEventLoop.h"
#include "SSH/SSHTaskQueue.h"

LocalForward::LocalForward(quint64 id, quint16 localPort, QString targetHost, int targetPort,
                           std::shared_ptr<SSHTaskQueue> tasks, QObject *parent)
    : QObject(parent)
    , m_id(id)
    , m_localPort(localPort)
    , m_targetHost(std::move(targetHost))
    , m_targetPort(targetPort)
    , m_tasks(std::move(tasks))
{
}

LocalForward::~LocalForward() { close(); }

void LocalForward::close()
{
    // Already false after connectionClosed(), so the destructor then posts nothing.
    if (!m_listening)
        return;
    m_listening = false;
    m_tasks->post([id = m_id](SSHEventLoop &loop) { loop.removeListener(id); });
}
