#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

struct pollfd;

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

    // What the read-ahead may know without asking the kernel. libssh polls before each 4 KiB read,
    // and a poll that goes to the kernel costs about as much as the read the buffer saved, so while
    // bytes wait, a poll is answered here when every event it asks for is known. Two are, each from
    // a count that only grows, while it stands where it stood when the kernel last answered:
    // - `wakeFd` (the loop's wake-up eventfd) turns readable only by a write that its writer
    //   counts in `wakes` after making it: it stays quiet from a poll in which the kernel found it
    //   quiet as long as `wakes` does not move;
    // - the socket stays writable from a poll in which the kernel said so until a byte is sent on
    //   it (only our own sends fill its send buffer): `sentBytes` counts them, kept by the socket's
    //   one writer on this thread. libssh keeps asking for POLLOUT after a send while input keeps
    //   coming.
    // Either may be null: then every poll that involves it asks the kernel. A hang-up or an error of
    // the socket shows from the first poll that asks the kernel (once the buffer is empty at the
    // latest, the bytes before it being read first either way) and in every poll after it.
    void knowFrom(int wakeFd, const std::atomic<std::uint64_t> *wakes, const std::uint64_t *sentBytes);

    // poll() on the thread that holds the read-ahead.
    int poll(pollfd *fds, unsigned long count, int timeout);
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
        std::uint64_t polls = 0;       // poll() calls on a thread that holds a read-ahead
        std::uint64_t knownPolls = 0;  // of those, answered without asking the kernel
        std::int64_t live = 0;         // read-aheads that exist now
    };
    static Counts counts();

private:
    // The answer to a poll that the buffer and what it knows settle, as poll's result; -1 when the
    // kernel must be asked.
    int answerPoll(pollfd *fds, unsigned long count) const;
    // Keeps what the kernel's answer says of the wake-up descriptor and the socket; `wakesBefore`
    // is the count of wakes taken before the kernel was asked.
    void noteKernelAnswer(const pollfd *fds, unsigned long count, std::uint64_t wakesBefore);

    const int m_fd;
    int m_wakeFd = -1;
    const std::atomic<std::uint64_t> *m_wakes = nullptr;
    const std::uint64_t *m_sentBytes = nullptr;
    // The counts at the last poll in which the kernel found the wake-up descriptor quiet and the
    // socket writable; none since a poll in which it did not.
    std::optional<std::uint64_t> m_quietAt;
    std::optional<std::uint64_t> m_writableAt;
    // The kernel reported a hang-up or an error of the socket: every later poll asks it again.
    bool m_troubleSeen = false;
    std::unique_ptr<char[]> m_buffer; // allocated at the first read
    std::size_t m_begin = 0;
    std::size_t m_end = 0;
};
