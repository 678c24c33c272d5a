#pragma once

#include <deque>
#include <functional>
#include <mutex>

class SSHEventLoop;

// Work for a connection's I/O thread, posted from the main thread and woken by an eventfd. The
// connection and the handles it gives out (shells, forwards) share it; once the loop has ended the
// queue refuses work, so a handle that outlives its connection posts into nothing.
class SSHTaskQueue {
public:
    using Task = std::function<void(SSHEventLoop &)>;

    SSHTaskQueue();
    ~SSHTaskQueue();
    SSHTaskQueue(const SSHTaskQueue &) = delete;
    SSHTaskQueue &operator=(const SSHTaskQueue &) = delete;

    // Any thread. False when the loop no longer takes work.
    bool post(Task task);

    // Loop thread.
    int wakeFd() const { return m_wakeFd; }
    void clearWake();
    // Moves the waiting tasks into `out` (emptied first), keeping its storage for the next turn.
    void takeInto(std::deque<Task> &out);
    // Refuses further work and returns what was still waiting.
    std::deque<Task> close();

private:
    std::mutex m_lock;
    std::deque<Task> m_tasks;
    bool m_closed = false;
    int m_wakeFd = -1;
};
