/*
 * Turns calls on a shell's handle into tasks for the I/O thread and hands its output to onOutput.
 * The channel handler fills the shared gate and raises inFlight; deliverPending() empties it,
 * lowers inFlight and resumes a paused handler.
 */
#include "SSH/PTYSession.h"

#include "SSH/PTYChannelHandler.h"
#include "SSH/SSHEventLoop.h"
#include "SSH/SSHTaskQueue.h"

#include <utility>

PTYSession::PTYSession(quint64 id, std::shared_ptr<SSHTaskQueue> tasks)
    : m_id(id)
    , m_tasks(std::move(tasks))
    , m_gate(std::make_shared<OutputGate>())
{
}

PTYSession::~PTYSession() { close(); }

namespace {
// A delivery at least this large is part of a flood: its buffer is kept for the next one.
constexpr qsizetype kRecycleFrom = 64 * 1024;

// The handler is looked up when the task runs; if it is gone by then, the action is dropped.
template <typename F> void onHandler(const std::shared_ptr<SSHTaskQueue> &tasks, quint64 id, F action)
{
    tasks->post([id, action = std::move(action)](SSHEventLoop &loop) {
        if (auto *handler = dynamic_cast<PTYChannelHandler *>(loop.handler(id)))
            action(*handler);
    });
}
} // namespace

void PTYSession::write(const QByteArray &bytes)
{
    if (m_closed || bytes.isEmpty())
        return;
    onHandler(m_tasks, m_id, [bytes = ownedCopy(bytes)](PTYChannelHandler &h) { h.write(bytes); });
}

void PTYSession::resize(int columns, int rows)
{
    if (m_closed || columns < 1 || rows < 1)
        return;
    onHandler(m_tasks, m_id, [columns, rows](PTYChannelHandler &h) { h.resize(columns, rows); });
}

void PTYSession::close()
{
    if (m_closed)
        return;
    // m_closed stays false until reportClosed(), so output can still arrive after this.
    onHandler(m_tasks, m_id, [](PTYChannelHandler &h) { h.requestClose(); });
}

void PTYSession::deliverPending()
{
    QByteArray bytes;
    {
        const std::lock_guard lock(m_gate->mutex);
        bytes = std::exchange(m_gate->pending, std::exchange(m_gate->spare, {}));
        // Cleared under the same lock as the swap, so output appended later queues its own
        // delivery.
        m_gate->scheduled = false;
    }
    if (bytes.isEmpty())
        return;
    if (onOutput && !m_closed)
        onOutput(bytes);
    // Subtracted even when no one took the output; otherwise the backlog would never shrink and
    // the shell would stay paused.
    const qsizetype size = bytes.size();
    const qint64 left = m_gate->inFlight.fetch_sub(size) - size;
    // Pausing starts at 4 MiB and ends below 2 MiB; the exchange lets only one delivery per pause
    // post the resume.
    if (left < OutputGate::limit / 2 && m_gate->throttled.exchange(false))
        onHandler(m_tasks, m_id, [](PTYChannelHandler &h) { h.resume(); });
    // Only a buffer that nobody kept, and never more than the gate lets wait.
    if (size >= kRecycleFrom && bytes.isDetached() && bytes.capacity() <= 2 * OutputGate::limit) {
        bytes.resize(0); // keeps its room
        const std::lock_guard lock(m_gate->mutex);
        m_gate->spare.swap(bytes);
    }
}

void PTYSession::reportClosed()
{
    if (m_closed)
        return;
    // Set before the callback, so a close() from inside it posts nothing.
    m_closed = true;
    if (onClosed)
        onClosed();
}
