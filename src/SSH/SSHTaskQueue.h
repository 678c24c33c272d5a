#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

class SSHEventLoop;

// Bytes and text handed to the I/O thread go in a buffer of their own. A plain copy of a QByteArray
// or QString shares its buffer with the caller's copies, and the two threads would then release one
// buffer through Qt's reference count, a hand-off ThreadSanitizer cannot follow.
inline QByteArray ownedCopy(const QByteArray &bytes)
{
    return QByteArray(bytes.constData(), bytes.size());
}
inline QString ownedCopy(const QString &text)
{
    return QString(text.constData(), text.size());
}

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
    // Counts the writes to the wake-up descriptor, each counted after it is made: while the count
    // stands where it stood when the descriptor was last found quiet, it still is (the socket
    // read-ahead answers a poll from this without asking the kernel).
    const std::atomic<std::uint64_t> &wakes() const { return m_wakes; }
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
    std::atomic<std::uint64_t> m_wakes{0};
};
