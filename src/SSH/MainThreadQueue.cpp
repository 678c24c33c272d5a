#include "SSH/MainThreadQueue.h"

#include <QSocketNotifier>

#include <cstdint>

#include <sys/eventfd.h>
#include <unistd.h>

std::shared_ptr<MainThreadQueue> MainThreadQueue::create()
{
    return std::shared_ptr<MainThreadQueue>(new MainThreadQueue);
}

MainThreadQueue::MainThreadQueue()
    : m_wakeFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
    , m_notifier(std::make_unique<QSocketNotifier>(m_wakeFd, QSocketNotifier::Read))
{
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, m_notifier.get(), [this] { drain(); });
}

MainThreadQueue::~MainThreadQueue()
{
    m_notifier.reset();
    if (m_wakeFd >= 0)
        ::close(m_wakeFd);
}

void MainThreadQueue::push(std::function<void()> work)
{
    {
        std::lock_guard guard(m_lock);
        m_items.push_back(std::move(work));
        if (m_signalled)
            return;
        m_signalled = true;
    }
    signal();
}

void MainThreadQueue::pushQuietly(std::function<void()> work)
{
    std::lock_guard guard(m_lock);
    m_items.push_back(std::move(work));
}

void MainThreadQueue::wake()
{
    {
        std::lock_guard guard(m_lock);
        if (m_items.empty() || m_signalled)
            return;
        m_signalled = true;
    }
    signal();
}

void MainThreadQueue::signal()
{
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(m_wakeFd, &one, sizeof one);
}

void MainThreadQueue::drain()
{
    // The work may drop the connection that owns this queue.
    const std::shared_ptr<MainThreadQueue> keep = shared_from_this();
    // Cleared before the items are taken: a push after this point either lands in this batch or
    // signals again.
    uint64_t count = 0;
    [[maybe_unused]] const ssize_t got = ::read(m_wakeFd, &count, sizeof count);
    std::vector<std::function<void()>> batch;
    {
        std::lock_guard guard(m_lock);
        batch.swap(m_items);
        // Whatever the batch's work pushes next goes out with a new wake-up, after this batch.
        m_signalled = false;
    }
    for (auto &work : batch)
        work();
}
