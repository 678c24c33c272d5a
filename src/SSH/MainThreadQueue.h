#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class QSocketNotifier;

// Carries work from a connection's I/O thread to the main thread in the order it was pushed. A
// burst of pushes costs one wake-up: the main thread runs everything queued by then in one go, so
// shell output reaches its reader without timers and bulk transfers do not flood the event loop.
//
// The I/O thread hands over nothing but the work under our own lock and a write to an eventfd that
// a main-thread socket notifier watches. A posted Qt event would carry objects made on the I/O
// thread through Qt's event queue, whose synchronisation ThreadSanitizer cannot see.
class MainThreadQueue : public std::enable_shared_from_this<MainThreadQueue> {
public:
    // Main thread; the queue must also be destroyed there.
    static std::shared_ptr<MainThreadQueue> create();
    ~MainThreadQueue();
    MainThreadQueue(const MainThreadQueue &) = delete;
    MainThreadQueue &operator=(const MainThreadQueue &) = delete;

    // Any thread.
    void push(std::function<void()> work);
    // Any thread: the work waits in the queue, in its place, without waking the main thread, until
    // a push or wake() does.
    void pushQuietly(std::function<void()> work);
    void wake();

private:
    MainThreadQueue();
    void signal();
    void drain();

    std::mutex m_lock;
    std::vector<std::function<void()>> m_items;
    bool m_signalled = false;
    int m_wakeFd = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
};
