#include "SSH/MainThreadQueue.h"

#include <QCoreApplication>
#include <QMetaObject>

std::shared_ptr<MainThreadQueue> MainThreadQueue::create() { return std::shared_ptr<MainThreadQueue>(new MainThreadQueue); }

void MainThreadQueue::push(std::function<void()> work)
{
    {
        std::lock_guard guard(m_lock);
        m_items.push_back(std::move(work));
        if (m_posted)
            return;
        m_posted = true;
    }
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [self = shared_from_this()] { self->drain(); }, Qt::QueuedConnection);
}

void MainThreadQueue::drain()
{
    std::vector<std::function<void()>> batch;
    {
        std::lock_guard guard(m_lock);
        batch.swap(m_items);
        // Whatever the batch's work pushes next goes out with a new event, after this batch.
        m_posted = false;
    }
    for (auto &work : batch)
        work();
}
