#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

// Carries work from a connection's I/O thread to the main thread in the order it was pushed. A
// burst of pushes costs one posted event: the main thread runs everything queued by then in one go,
// so shell output reaches its reader without timers and bulk transfers do not flood the event loop.
class MainThreadQueue : public std::enable_shared_from_this<MainThreadQueue> {
public:
    static std::shared_ptr<MainThreadQueue> create();

    // Any thread.
    void push(std::function<void()> work);

private:
    MainThreadQueue() = default;
    void drain();

    std::mutex m_lock;
    std::vector<std::function<void()>> m_items;
    bool m_posted = false;
};
