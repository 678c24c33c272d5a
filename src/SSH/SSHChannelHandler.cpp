#include "SSH/SSHChannelHandler.h"

#include <libssh/callbacks.h>
#include <libssh/libssh.h>

SSHChannelHandler::SSHChannelHandler(quint64 id)
    : m_id(id)
{
}

SSHChannelHandler::~SSHChannelHandler() = default;

void SSHChannelHandler::closeChannel()
{
    if (m_closeSent || !m_channel || m_state != State::open)
        return;
    m_closeSent = true;
    ssh_channel_close(m_channel);
}
