#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

// libssh 0.10 reads its socket 4 KiB at a time and polls before every read: a 256 MiB download
// costs some 130,000 system calls on the connection's thread, which then caps the transfer below
// OpenSSH's client (that reads up to 256 KiB at once). A read-ahead serves those small reads from
// one large read of the socket.
//
// It works by interposing recv(), read() and poll() for the process (see the .cpp): on the thread
// that holds a read-ahead, for its one socket, they go through the buffer; every other call, on
// any other thread or descriptor, goes straight on to the C library. So the buffer needs no lock,
// and a descriptor number reused elsewhere never meets it. It relies on libssh reading its socket
// with exactly these three calls (SocketReadAheadTest checks libssh's imports).
//
// Built only with QUORVANE_SOCKET_READAHEAD (the top CMakeLists.txt): sanitizers intercept the same
// functions, and these definitions would replace theirs.
class SocketReadAhead {
public:
    // Serves `fd`'s reads on the calling thread from now on; one socket per thread. Destroy it on
    // the same thread, before the socket is closed: its bytes belong to that socket alone.
    explicit SocketReadAhead(int fd);
    ~SocketReadAhead();
    SocketReadAhead(const SocketReadAhead &) = delete;
    SocketReadAhead &operator=(const SocketReadAhead &) = delete;

    // The most that one read of the socket takes in.
    static constexpr std::size_t capacity = std::size_t(256) << 10;

    int fd() const { return m_fd; }
    bool hasBuffered() const { return m_begin < m_end; }
    // Like recv(fd, out, size, flags) on the stream: the buffered bytes come first, whatever the
    // flags. A small read with an empty buffer refills it with one read of up to `capacity` bytes
    // (with `flags`, so MSG_DONTWAIT still holds); MSG_PEEK leaves the bytes in place, MSG_TRUNC
    // drops them without copying, MSG_WAITALL takes the rest from the kernel.
    long receive(void *out, std::size_t size, int flags);

    // Process-wide tallies of the served reads, for tests and benchmarks.
    struct Counts {
        std::uint64_t reads = 0;       // recv() and read() calls served through a read-ahead
        std::uint64_t socketReads = 0; // reads of the socket that filled a buffer
        std::uint64_t socketBytes = 0; // bytes those reads took in
        std::int64_t live = 0;         // read-aheads that exist now
    };
    static Counts counts();

private:
    const int m_fd;
    std::unique_ptr<char[]> m_buffer; // allocated at the first read
    std::size_t m_begin = 0;
    std::size_t m_end = 0;
};
