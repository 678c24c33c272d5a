#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// Writes a command's standard output into its local file on a thread of its own.
//
// Writing a download into its file costs the connection's I/O thread about as much as reading it
// from the socket (page cache to fill, a disk that lags). With both on one thread, the thread
// falls behind a fast server, the server's window fills the sockets, and whatever else the
// connection carries, a shell's echo too, waits behind that window's worth of the download. With
// the writing apart, the I/O thread keeps up with the socket and the download's backlog waits
// here instead, bounded: a full writer refuses the next chunk, and the channel leaves the bytes
// with libssh until there is room (which also stops widening its window).
class OutputFileWriter {
public:
    using Chunk = std::vector<char>;
    // Chunks waiting to be written at most; each up to the channel's slice of 256 KiB.
    static constexpr std::size_t maxPending = 4;

    // Writes to `fd`, which stays open for its owner to close after finish(). `onRoom` runs on the
    // writer's thread each time a chunk was refused before and there is room again.
    OutputFileWriter(int fd, std::function<void()> onRoom);
    // Finishes the writing if finish() was not called.
    ~OutputFileWriter();
    OutputFileWriter(const OutputFileWriter &) = delete;
    OutputFileWriter &operator=(const OutputFileWriter &) = delete;

    // Takes the chunk, unless `maxPending` chunks wait already: then false, and `chunk` is as it
    // was. A taken chunk is replaced by an empty one, with the room of a chunk written before.
    bool push(Chunk &chunk);
    // Takes the chunk, waiting for room if need be.
    void pushWaiting(Chunk &chunk);
    // Waits until every chunk taken is written and ends the thread. Returns the errno of the first
    // failed write, or 0; after a failure later chunks are dropped.
    int finish();
    // The errno of the first failed write so far, or 0.
    int error() const;

private:
    void run();

    const int m_fd;
    const std::function<void()> m_onRoom;
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<Chunk> m_chunks; // guarded by m_lock
    std::vector<Chunk> m_spare; // written chunks kept for their room; guarded by m_lock
    bool m_refused = false;     // guarded by m_lock
    bool m_finishing = false;   // guarded by m_lock
    int m_error = 0;            // guarded by m_lock
    std::thread m_thread;
};
