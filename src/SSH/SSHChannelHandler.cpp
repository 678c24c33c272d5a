#include "SSH/SSHChannelHandler.h"

#include <libssh/callbacks.h>
#include <libssh/libssh.h>

#include <memory>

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

// libssh opens a channel with a 64 kB window and later keeps it near 1.28 MB, widening it only after
// half of that is used: a fast sender keeps stopping to wait for us, worse when our thread has to
// wait for a CPU. libssh widens the window to what a read asks for, so a read of `size` bytes (with
// nothing to read, every byte having gone to `data` already) leaves the window that wide.
void SSHChannelHandler::widenWindow(uint32_t size)
{
    if (!m_channel || m_state != State::open || m_closeSent || m_remoteClosed)
        return;
    // A read may copy up to `size` bytes: room for all of them, once per loop thread. Left
    // uninitialised, the room takes memory only where a read copies into it, and mostly none does.
    static thread_local std::unique_ptr<char[]> spill;
    static thread_local uint32_t room = 0;
    if (room < size) {
        spill = std::make_unique_for_overwrite<char[]>(size);
        room = size;
    }
    const int got = ssh_channel_read_timeout(m_channel, spill.get(), size, 0, 0);
    if (got > 0)
        data(spill.get(), uint32_t(got), false);
}
