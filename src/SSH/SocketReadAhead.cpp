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

// Reads that are not of the byte stream (urgent data, the error queue) go to the kernel as they are.
constexpr int kOutOfStreamFlags = MSG_OOB | MSG_ERRQUEUE;

// Relaxed: they are tallies, read after the fact; one uncontended increment per 4 KiB read.
std::atomic<std::uint64_t> servedReads{0};
std::atomic<std::uint64_t> socketReads{0};
std::atomic<std::uint64_t> socketBytes{0};
std::atomic<std::uint64_t> readAheadPolls{0};
std::atomic<std::uint64_t> knownPolls{0};
std::atomic<std::int64_t> liveReadAheads{0};

} // namespace

SocketReadAhead::SocketReadAhead(int fd)
    : m_fd(fd)
{
    current = this;
    liveReadAheads.fetch_add(1, std::memory_order_relaxed);
}

SocketReadAhead::~SocketReadAhead()
{
    if (current == this)
        current = nullptr;
    liveReadAheads.fetch_sub(1, std::memory_order_relaxed);
}

SocketReadAhead::Counts SocketReadAhead::counts()
{
    return {servedReads.load(std::memory_order_relaxed), socketReads.load(std::memory_order_relaxed),
            socketBytes.load(std::memory_order_relaxed), readAheadPolls.load(std::memory_order_relaxed),
            knownPolls.load(std::memory_order_relaxed),  liveReadAheads.load(std::memory_order_relaxed)};
}

void SocketReadAhead::knowFrom(int wakeFd, const std::atomic<std::uint64_t> *wakes, const std::uint64_t *sentBytes)
{
    m_wakeFd = wakeFd;
    m_wakes = wakes;
    m_sentBytes = sentBytes;
}

namespace {
constexpr short kInput = POLLIN | POLLRDNORM;
// What the kernel reports of a socket whether asked or not, and a peer's half close: none of them
// is known here.
constexpr short kTrouble = POLLERR | POLLHUP | POLLNVAL | POLLRDHUP;
} // namespace

int SocketReadAhead::answerPoll(pollfd *fds, unsigned long count) const
{
    if (m_troubleSeen)
        return -1;
    const bool writable = m_sentBytes && m_writableAt == *m_sentBytes;
    const short known = short(kInput | (writable ? POLLOUT : 0));
    int ready = 0;
    for (unsigned long i = 0; i < count; ++i) {
        const pollfd &entry = fds[i];
        if (entry.fd < 0)
            continue; // the kernel skips it too
        if (entry.fd == m_fd) {
            if (entry.events & ~known)
                return -1;
            ready += entry.events != 0;
        } else if (entry.fd != m_wakeFd || (entry.events & ~kInput) || !m_wakes || m_quietAt != m_wakes->load()) {
            return -1;
        }
    }
    for (unsigned long i = 0; i < count; ++i)
        fds[i].revents = fds[i].fd == m_fd ? fds[i].events : 0;
    return ready;
}

void SocketReadAhead::noteKernelAnswer(const pollfd *fds, unsigned long count, std::uint64_t wakesBefore)
{
    for (unsigned long i = 0; i < count; ++i) {
        const pollfd &entry = fds[i];
        if (entry.fd == m_wakeFd && (entry.events & POLLIN)) {
            // Every write counted before the poll was made before it, and the kernel found them
            // all read.
            if (entry.revents == 0 && m_wakes)
                m_quietAt = wakesBefore;
            else
                m_quietAt.reset();
        }
        if (entry.fd != m_fd)
            continue;
        if (entry.revents & kTrouble)
            m_troubleSeen = true;
        if (entry.events & POLLOUT) {
            if ((entry.revents & POLLOUT) && m_sentBytes)
                m_writableAt = *m_sentBytes;
            else
                m_writableAt.reset();
        }
    }
}

// Bytes waiting in the buffer make the socket readable, whatever the kernel says of it, so the call
// cannot wait. Every other event of every descriptor (POLLOUT, which libssh waits for after each
// send; a wake-up; a forward's socket) is what the kernel reports at this moment, with a zero
// timeout, unless it is known here (see knowFrom).
int SocketReadAhead::poll(pollfd *fds, unsigned long count, int timeout)
{
    readAheadPolls.fetch_add(1, std::memory_order_relaxed);
    const auto input = [this](const pollfd &entry) { return entry.fd == m_fd && (entry.events & POLLIN); };
    const bool buffered = hasBuffered() && std::any_of(fds, fds + count, input);
    if (buffered) {
        if (const int answer = answerPoll(fds, count); answer >= 0) {
            knownPolls.fetch_add(1, std::memory_order_relaxed);
            return answer;
        }
    }
    const std::uint64_t wakesBefore = m_wakes ? m_wakes->load() : 0;
    const int result = nextPoll()(fds, count, buffered ? 0 : timeout);
    if (result >= 0)
        noteKernelAnswer(fds, count, wakesBefore);
    if (!buffered)
        return result;
    if (result < 0) {
        // Interrupted: the buffered socket alone is known to be ready. Any other failure (a bad
        // array, too many entries) is the caller's to see.
        if (errno != EINTR)
            return -1;
        for (unsigned long i = 0; i < count; ++i)
            fds[i].revents = 0;
    }
    int ready = 0;
    for (unsigned long i = 0; i < count; ++i) {
        if (input(fds[i]))
            fds[i].revents = short(fds[i].revents | POLLIN);
        ready += fds[i].revents != 0;
    }
    return ready;
}

long SocketReadAhead::receive(void *out, std::size_t size, int flags)
{
    // A zero-size read of a stream returns 0 at once: nothing to take, nothing to wait for.
    if (size == 0)
        return 0;
    const bool peek = flags & MSG_PEEK;
    const bool drop = flags & MSG_TRUNC; // on a stream: take the bytes without copying them
    const bool waitAll = (flags & MSG_WAITALL) && !peek;
    servedReads.fetch_add(1, std::memory_order_relaxed);
    if (m_begin == m_end) {
        // Nothing buffered: a read that the buffer could not serve better goes to the kernel as it is.
        if (size >= capacity || waitAll || drop)
            return nextRecv()(m_fd, out, size, flags);
        if (!m_buffer)
            m_buffer = std::make_unique_for_overwrite<char[]>(capacity);
        const ssize_t got = nextRecv()(m_fd, m_buffer.get(), capacity, flags & ~MSG_PEEK);
        if (got <= 0)
            return got;
        socketReads.fetch_add(1, std::memory_order_relaxed);
        socketBytes.fetch_add(std::uint64_t(got), std::memory_order_relaxed);
        m_begin = 0;
        m_end = std::size_t(got);
    }
    const std::size_t count = std::min(size, m_end - m_begin);
    if (!drop)
        std::memcpy(out, m_buffer.get() + m_begin, count);
    if (!peek)
        m_begin += count;
    if (count == size || !waitAll)
        return long(count);
    // The rest from the kernel. An error or the stream's end after some bytes gives those bytes, as
    // the kernel's own MSG_WAITALL does.
    void *rest = out ? static_cast<char *>(out) + count : nullptr;
    const ssize_t more = nextRecv()(m_fd, rest, size - count, flags);
    return long(count) + (more > 0 ? long(more) : 0);
}

// The interposed functions. Besides the one socket of a thread that holds a read-ahead, they only
// pass the call on.

extern "C" __attribute__((visibility("default"))) ssize_t recv(int fd, void *buffer, size_t size, int flags)
{
    if (SocketReadAhead *ahead = current; ahead && ahead->fd() == fd && !(flags & kOutOfStreamFlags))
        return ahead->receive(buffer, size, flags);
    return nextRecv()(fd, buffer, size, flags);
}

extern "C" __attribute__((visibility("default"))) ssize_t read(int fd, void *buffer, size_t size)
{
    if (SocketReadAhead *ahead = current; ahead && ahead->fd() == fd)
        return ahead->receive(buffer, size, 0);
    return nextRead()(fd, buffer, size);
}

// The header declares the array write-only (although poll reads every entry's fd and events), so
// reading it here looks like a read of unset memory to the compiler.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
extern "C" __attribute__((visibility("default"))) int poll(pollfd *fds, nfds_t count, int timeout)
{
    if (SocketReadAhead *ahead = current)
        return ahead->poll(fds, count, timeout);
    return nextPoll()(fds, count, timeout);
}
#pragma GCC diagnostic pop
