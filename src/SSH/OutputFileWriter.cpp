/*
 * Passes chunks through a bounded queue to one thread that writes them to the descriptor in order.
 * One condition variable serves both directions: pushes and finish() wake the writer, and the
 * writer wakes a blocked pushWaiting(). Written buffers return to push() callers through the spare
 * list.
 */
#include "SSH/OutputFileWriter.h"

#include "Services/WriteAll.h"

#include <cerrno>
#include <utility>

#include <pthread.h>
#include <unistd.h>

OutputFileWriter::OutputFileWriter(int fd, std::function<void()> onRoom)
    : m_fd(fd)
    , m_onRoom(std::move(onRoom))
{
    m_thread = std::thread([this] {
        pthread_setname_np(pthread_self(), "quorvane-write");
        run();
    });
}

OutputFileWriter::~OutputFileWriter()
{
    finish();
}

bool OutputFileWriter::push(Chunk &chunk)
{
    {
        const std::lock_guard guard(m_lock);
        if (m_chunks.size() >= maxPending) {
            // Remembered so that the writer calls m_onRoom after its current chunk.
            m_refused = true;
            return false;
        }
        m_chunks.push_back(std::move(chunk));
        chunk = {};
        if (!m_spare.empty()) {
            chunk = std::move(m_spare.back());
            m_spare.pop_back();
        }
    }
    m_changed.notify_all();
    return true;
}

void OutputFileWriter::pushWaiting(Chunk &chunk)
{
    {
        std::unique_lock guard(m_lock);
        m_changed.wait(guard, [this] { return m_chunks.size() < maxPending; });
        m_chunks.push_back(std::move(chunk));
        chunk = {};
    }
    m_changed.notify_all();
}

int OutputFileWriter::finish()
{
    {
        const std::lock_guard guard(m_lock);
        m_finishing = true;
    }
    m_changed.notify_all();
    // No longer joinable after the first call, so the destructor can follow an explicit finish().
    if (m_thread.joinable())
        m_thread.join();
    return error();
}

int OutputFileWriter::error() const
{
    const std::lock_guard guard(m_lock);
    return m_error;
}

void OutputFileWriter::run()
{
    while (true) {
        Chunk chunk;
        bool refused = false;
        {
            std::unique_lock guard(m_lock);
            m_changed.wait(guard, [this] { return !m_chunks.empty() || m_finishing; });
            if (m_chunks.empty())
                return; // finishing, and everything is written
            // The emptied element stays at the front during the write and still counts towards
            // maxPending: with one chunk being written, three more fit.
            chunk = std::move(m_chunks.front());
        }
        // Written without the lock, so push() never waits for the disk.
        const int failure = writeAll(m_fd, chunk.data(), chunk.size());
        {
            const std::lock_guard guard(m_lock);
            // Pushes only append, so the front is still the chunk just written.
            m_chunks.pop_front();
            if (m_spare.size() < maxPending) {
                chunk.clear();
                m_spare.push_back(std::move(chunk));
            }
            if (failure && !m_error)
                m_error = failure;
            if (m_error)
                m_chunks.clear(); // nothing after a failed write can make the file whole
            refused = std::exchange(m_refused, false);
        }
        m_changed.notify_all();
        // Called without the lock, so the callback may itself call push().
        if (refused && m_onRoom)
            m_onRoom();
    }
}
