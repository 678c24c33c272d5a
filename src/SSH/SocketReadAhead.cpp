// recv() and read() are defined here under their C library names, which the fortified inline
// versions of the headers would clash with.
#undef _FORTIFY_SOURCE

#include "SSH/SocketReadAhead.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include <dlfcn.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// The read-ahead of the calling thread, if it holds one.
constinit thread_local SocketReadAhead *current = nullptr;

// The C library's own functions (or the sanitizer's, in such a build).
using RecvFunction = ssize_t (*)(int, void *, size_t, int);
using ReadFunction = ssize_t (*)(int, void *, size_t);
using PollFunction = int (*)(pollfd *, nfds_t, int);

ssize_t recvBySyscall(int fd, void *buffer, size_t size, int flags)
{
    return syscall(SYS_recvfrom, fd, buffer, size, flags, nullptr, nullptr);
}
ssize_t readBySyscall(int fd, void *buffer, size_t size) { return syscall(SYS_read, fd, buffer, size); }
int pollBySyscall(pollfd *fds, nfds_t count, int timeout)
{
    timespec limit{timeout / 1000, long(timeout % 1000) * 1000000};
    return int(syscall(SYS_ppoll, fds, count, timeout < 0 ? nullptr : &limit, nullptr, 0));
}

// Found once, before main() runs: looking them up at the first call could wait for the dynamic
// loader's lock, held by a thread that is loading a library and reading a file in doing so. Calls
// made before that (by other libraries' constructors) go to the kernel directly.
std::atomic<RecvFunction> nextRecvFunction{&recvBySyscall};
std::atomic<ReadFunction> nextReadFunction{&readBySyscall};
std::atomic<PollFunction> nextPollFunction{&pollBySyscall};

template <typename Function> void findNext(std::atomic<Function> &function, const char *name)
{
    if (void *found = dlsym(RTLD_NEXT, name))
        function.store(reinterpret_cast<Function>(found), std::memory_order_relaxed);
}

__attribute__((constructor)) void findNextFunctions()
{
    findNext(nextRecvFunction, "recv");
    findNext(nextReadFunction, "read");
    findNext(nextPollFunction, "poll");
}

RecvFunction nextRecv() { return nextRecvFunction.load(std::memory_order_relaxed); }
ReadFunction nextRead() { return nextReadFunction.load(std::memory_order_relaxed); }
PollFunction nextPoll() { return nextPollFunction.load(std::memory_order_relaxed); }

// Flags under which a read is an ordinary read of the stream; any other (out-of-band data, the
// error queue, waiting for all bytes) goes to the kernel as it is.
constexpr int kStreamFlags = MSG_DONTWAIT | MSG_PEEK | MSG_NOSIGNAL;

} // namespace

SocketReadAhead::SocketReadAhead(int fd)
    : m_fd(fd)
{
    current = this;
}

SocketReadAhead::~SocketReadAhead()
{
    if (current == this)
        current = nullptr;
}

long SocketReadAhead::receive(void *out, std::size_t size, int flags)
{
    if (m_begin == m_end) {
        if (size >= capacity)
            return nextRecv()(m_fd, out, size, flags);
        if (!m_buffer)
            m_buffer = std::make_unique_for_overwrite<char[]>(capacity);
        const ssize_t got = nextRecv()(m_fd, m_buffer.get(), capacity, flags & ~MSG_PEEK);
        if (got <= 0)
            return got;
        m_begin = 0;
        m_end = std::size_t(got);
    }
    const std::size_t count = std::min(size, m_end - m_begin);
    std::memcpy(out, m_buffer.get() + m_begin, count);
    if (!(flags & MSG_PEEK))
        m_begin += count;
    return long(count);
}

// The interposed functions. Besides the one socket of a thread that holds a read-ahead, they only
// pass the call on.

extern "C" __attribute__((visibility("default"))) ssize_t recv(int fd, void *buffer, size_t size, int flags)
{
    if (SocketReadAhead *ahead = current; ahead && ahead->fd() == fd && (flags & ~kStreamFlags) == 0)
        return ahead->receive(buffer, size, flags);
    return nextRecv()(fd, buffer, size, flags);
}

extern "C" __attribute__((visibility("default"))) ssize_t read(int fd, void *buffer, size_t size)
{
    if (SocketReadAhead *ahead = current; ahead && ahead->fd() == fd)
        return ahead->receive(buffer, size, 0);
    return nextRead()(fd, buffer, size);
}

// Bytes waiting in the buffer make the socket readable, whatever the kernel says of it. Then the
// call returns at once with that alone: the other descriptors are looked at again when the buffer
// is empty, after at most `capacity` bytes (a wake-up or a window to send in waits that long, where
// asking the kernel each time would cost the system call the buffer saves).
// The header declares the array write-only (although poll reads every entry's fd and events), so
// reading it here looks like a read of unset memory to the compiler.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
extern "C" __attribute__((visibility("default"))) int poll(pollfd *fds, nfds_t count, int timeout)
{
    SocketReadAhead *ahead = current;
    if (!ahead || !ahead->hasBuffered())
        return nextPoll()(fds, count, timeout);
    int ready = 0;
    for (nfds_t i = 0; i < count; ++i) {
        const bool readable = fds[i].fd == ahead->fd() && (fds[i].events & POLLIN);
        fds[i].revents = readable ? short(POLLIN) : short(0);
        ready += readable;
    }
    return ready > 0 ? ready : nextPoll()(fds, count, timeout);
}
#pragma GCC diagnostic pop
