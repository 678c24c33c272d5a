#include "SSH/PTYChannelHandler.h"

#include "SSH/SSHEventLoop.h"
#include "SSH/SSHTaskQueue.h"

#include <libssh/libssh.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <utility>

PTYChannelHandler::PTYChannelHandler(quint64 id, QByteArray term, int columns, int rows,
                                     std::weak_ptr<PTYSession> session, std::shared_ptr<PTYSession::OutputGate> gate,
                                     Completion<> opened)
    : SSHChannelHandler(id)
    , m_term(std::move(term))
    , m_columns(columns)
    , m_rows(rows)
    , m_session(std::move(session))
    , m_gate(std::move(gate))
    , m_opened(std::move(opened))
{
}

int PTYChannelHandler::requestOpen(ssh_channel_struct *channel) { return ssh_channel_open_session(channel); }

void PTYChannelHandler::opened()
{
    loop().pushToMain([opened = m_opened]() mutable { opened.set(); });
    advanceRequests();
}

void PTYChannelHandler::openFailed(const SSHError &error)
{
    loop().pushToMain([opened = m_opened, error]() mutable { opened.fail(error); });
}

// libssh tracks one outstanding request per channel, so the shell request follows the pty reply;
// neither reply is examined. Input waits only until the shell request is on the wire.
void PTYChannelHandler::advanceRequests()
{
    if (m_step == Step::pty) {
        if (ssh_channel_request_pty_size(channel(), m_term.constData(), m_columns, m_rows) == SSH_AGAIN)
            return;
        m_step = Step::shell;
    }
    if (m_step == Step::shell) {
        const int rc = ssh_channel_request_shell(channel());
        m_shellSent = true;
        if (rc == SSH_AGAIN)
            return;
        m_step = Step::ready;
    }
}

void PTYChannelHandler::service()
{
    if (closeRequested())
        return;
    if (m_step != Step::ready)
        advanceRequests();
    flushWrites();
    if (m_throttled && m_gate->inFlight.load() < PTYSession::OutputGate::limit) {
        m_throttled = false;
        pullBuffered(true);
    }
}

void PTYChannelHandler::write(const QByteArray &bytes)
{
    if (closeRequested() || !isOpen())
        return;
    loop().noteTyping(std::chrono::steady_clock::now());
    m_writes.append(bytes);
    flushWrites();
}

void PTYChannelHandler::flushWrites()
{
    if (!m_shellSent || closeRequested())
        return;
    // A new size goes out before input typed after it, so that a command it runs sees the size.
    if (m_step == Step::ready && m_pendingSize) {
        ssh_channel_change_pty_size(channel(), m_pendingSize->first, m_pendingSize->second);
        m_pendingSize.reset();
    }
    while (m_writeOffset < m_writes.size()) {
        const uint32_t window = ssh_channel_window_size(channel());
        if (window == 0)
            return;
        const uint32_t size = uint32_t(std::min<qsizetype>(window, m_writes.size() - m_writeOffset));
        const int written = ssh_channel_write(channel(), m_writes.constData() + m_writeOffset, size);
        if (written < 0) {
            m_writes.clear();
            m_writeOffset = 0;
            return;
        }
        m_writeOffset += written;
    }
    m_writes.clear();
    m_writeOffset = 0;
}

void PTYChannelHandler::resize(int columns, int rows)
{
    if (columns < 1 || rows < 1 || closeRequested())
        return;
    m_pendingSize = {columns, rows};
    loop().markBusy();
}

void PTYChannelHandler::requestClose() { closeChannel(); }

void PTYChannelHandler::resume() { loop().markBusy(); }

void PTYChannelHandler::pushOutput(const char *bytes, qsizetype size)
{
    m_gate->inFlight.fetch_add(size);
    m_sinceScheduled += size;
    {
        const std::lock_guard lock(m_gate->mutex);
        m_gate->pending.append(bytes, size);
        if (std::exchange(m_gate->scheduled, true))
            return;
    }
    // Nothing queued yet: this delivery takes whatever has joined `pending` by the time it runs.
    // It is queued before the end of the shell, which is pushed after the last output.
    auto deliver = [session = m_session] {
        if (const auto s = session.lock())
            s->deliverPending();
    };
    // What joined the last delivery, since it was queued, tells a flood from an echo or a prompt.
    const qsizetype lastDelivery = m_sinceScheduled - size;
    m_sinceScheduled = size;
    // Small output goes at once (an echo, a prompt, the redraw after a key); a flood is handed over
    // at most once per interval, so the main thread takes it in large pieces instead of waking for
    // every packet.
    const auto now = std::chrono::steady_clock::now();
    const auto due = lastDelivery >= kFloodPiece ? std::max(now, m_nextHandOver) : now;
    if (due > now)
        loop().pushToMainBy(std::move(deliver), due);
    else
        loop().pushToMain(std::move(deliver));
    m_nextHandOver = due + kHandOverInterval;
}

int PTYChannelHandler::data(const char *bytes, uint32_t size, bool isStderr)
{
    Q_UNUSED(isStderr)
    auto &gate = *m_gate;
    if (gate.inFlight.load() >= PTYSession::OutputGate::limit) {
        // Set first, then look again, so a reader that just caught up always sees the flag.
        gate.throttled.store(true);
        if (gate.inFlight.load() >= PTYSession::OutputGate::limit) {
            m_throttled = true;
            return 0;
        }
    }
    pushOutput(bytes, size);
    return int(size);
}

void PTYChannelHandler::pullBuffered(bool respectGate)
{
    if (!channel())
        return;
    std::array<char, 64 * 1024> buffer;
    for (int stream = 0; stream < 2; ++stream) {
        while (!respectGate || m_gate->inFlight.load() < PTYSession::OutputGate::limit) {
            const int got = ssh_channel_read_nonblocking(channel(), buffer.data(), buffer.size(), stream);
            if (got <= 0)
                break;
            pushOutput(buffer.data(), got);
        }
    }
}

void PTYChannelHandler::ended()
{
    // Whatever the shell printed last still reaches the terminal, held back or not.
    pullBuffered(false);
    loop().pushToMain([session = m_session] {
        if (const auto s = session.lock())
            s->reportClosed();
    });
}
