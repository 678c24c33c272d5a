/*
 * Posting appends a task under the lock, then signals an eventfd; the loop must call clearWake()
 * before takeInto(), or a task posted in between could lose its wake-up.
 */
#include "SSH/SSHTaskQueue.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <utility>

SSHTaskQueue::SSHTaskQueue()
    : m_wakeFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
{
}

SSHTaskQueue::~SSHTaskQueue()
{
    if (m_wakeFd >= 0)
        ::close(m_wakeFd);
}

bool SSHTaskQueue::post(Task task)
{
    {
        std::lock_guard guard(m_lock);
        if (m_closed)
            return false;
        m_tasks.push_back(std::move(task));
    }
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(m_wakeFd, &one, sizeof one);
    m_wakes.fetch_add(1);
    return true;
}

void SSHTaskQueue::clearWake()
{
    uint64_t count = 0;
    // One read resets the counter, so three posts may cost one wake-up.
    [[maybe_unused]] const ssize_t got = ::read(m_wakeFd, &count, sizeof count);
}

void SSHTaskQueue::takeInto(std::deque<Task> &out)
{
    // Cleared before locking: a destroyed task's captures may call post() without deadlocking.
    out.clear();
    std::lock_guard guard(m_lock);
    if (!m_tasks.empty())
        out.swap(m_tasks);
}

std::deque<SSHTaskQueue::Task> SSHTaskQueue::close()
{
    std::lock_guard guard(m_lock);
    m_closed = true;
    return std::exchange(m_tasks, {});
}
