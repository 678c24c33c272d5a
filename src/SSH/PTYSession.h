#pragma once

#include <QByteArray>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

class SSHTaskQueue;

// The handle of one interactive shell on a connection, used on the main thread. Output and the
// end of the shell arrive on the main thread, in order, as soon as the connection's I/O thread has
// them (a flood in pieces a few milliseconds apart); output that arrives while `onOutput` is empty
// is dropped. Writes, resizes and the close go to the I/O thread in the order of the calls.
class PTYSession {
public:
    // How far the main thread may fall behind the shell's output before the shell is paused
    // (libssh then stops widening the channel window, so a flood cannot fill memory). Output that
    // arrives while a delivery is already queued joins it, so a busy main thread takes the flood
    // in a few large reads instead of one per SSH packet (a pty's packets are a few KiB each).
    struct OutputGate {
        static constexpr qint64 limit = 4 << 20;
        std::atomic<qint64> inFlight{0};
        std::atomic<bool> throttled{false};
        std::mutex mutex;
        QByteArray pending;      // guarded by mutex
        // Guarded by mutex: the room of a large delivery, which becomes the next `pending`, so that
        // a flood is appended into memory in use rather than into fresh pages each time. A small
        // delivery (the flood is over) lets it go.
        QByteArray spare;
        bool scheduled = false;  // guarded by mutex: a delivery of `pending` is queued
    };

    // Closes the shell channel if it is still open.
    ~PTYSession();
    PTYSession(const PTYSession &) = delete;
    PTYSession &operator=(const PTYSession &) = delete;

    std::function<void(const QByteArray &)> onOutput;
    std::function<void()> onClosed; // called once, when the shell channel has ended

    // The shell channel was opened (always true for a session returned by openShell).
    bool hasChannel() const { return m_hasChannel; }
    // The channel has ended; writes go nowhere.
    bool isClosed() const { return m_closed; }

    void write(const QByteArray &bytes);
    // Ignored when columns or rows are below 1.
    void resize(int columns, int rows);
    void close();

private:
    friend class SSHConnection;
    friend class PTYChannelHandler;
    PTYSession(quint64 id, std::shared_ptr<SSHTaskQueue> tasks);

    // Takes everything pending at once.
    void deliverPending();
    void reportClosed();

    quint64 m_id;
    std::shared_ptr<SSHTaskQueue> m_tasks;
    std::shared_ptr<OutputGate> m_gate;
    bool m_hasChannel = false;
    bool m_closed = false;
};
