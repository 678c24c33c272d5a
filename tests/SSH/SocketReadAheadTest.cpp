#include "SSH/SocketReadAhead.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A connected pair of stream sockets: `near` is the one read through the read-ahead.
struct SocketPair {
    int near = -1;
    int far = -1;
    SocketPair()
    {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0) {
            near = fds[0];
            far = fds[1];
        }
    }
    ~SocketPair()
    {
        ::close(near);
        if (far >= 0)
            ::close(far);
    }
    void send(const std::string &bytes) const
    {
        ASSERT_EQ(::write(far, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }
    // What the kernel still holds for `near`.
    int pending() const
    {
        int count = 0;
        ::ioctl(near, FIONREAD, &count);
        return count;
    }
};

std::string pattern(std::size_t size)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = char(i * 7 + i / 251);
    return bytes;
}

bool readable(int fd, int timeoutMs)
{
    pollfd entry{fd, POLLIN, 0};
    return ::poll(&entry, 1, timeoutMs) == 1 && (entry.revents & POLLIN);
}

} // namespace

// Small reads through recv() and read(), as libssh makes them, give back the stream byte for byte,
// and the first of them takes in what the kernel held. While bytes wait in the buffer, poll()
// reports the socket readable at once although the kernel has nothing more for it.
TEST(SocketReadAheadTest, SmallReadsGiveTheStreamInOrderFromOneLargeRead)
{
    SocketPair pair;
    ASSERT_GE(pair.near, 0);
    const std::string sent = pattern(100000);
    pair.send(sent);

    SocketReadAhead ahead(pair.near);
    std::string received;
    char piece[4096];
    bool useRead = false;
    while (received.size() < sent.size()) {
        const long got = useRead ? long(::read(pair.near, piece, sizeof piece)) : long(::recv(pair.near, piece, sizeof piece, 0));
        ASSERT_GT(got, 0);
        received.append(piece, std::size_t(got));
        useRead = !useRead;
        if (received.size() < sent.size()) {
            EXPECT_EQ(pair.pending(), 0) << "the kernel's bytes were not taken in at once";
            const auto start = std::chrono::steady_clock::now();
            ASSERT_TRUE(readable(pair.near, 5000));
            EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
        }
    }
    EXPECT_EQ(received, sent);

    // Empty again: poll and a non-blocking read ask the kernel, and the end of the stream comes through.
    EXPECT_FALSE(readable(pair.near, 0));
    EXPECT_EQ(::recv(pair.near, piece, sizeof piece, MSG_DONTWAIT), -1);
    EXPECT_EQ(errno, EAGAIN);
    ::close(std::exchange(pair.far, -1));
    EXPECT_TRUE(readable(pair.near, 5000));
    EXPECT_EQ(::recv(pair.near, piece, sizeof piece, 0), 0);
}

// A peek leaves the bytes for the next read, also when it is the read that fills the buffer; a
// read larger than the buffer goes straight to the kernel.
TEST(SocketReadAheadTest, PeekKeepsTheBytesAndLargeReadsBypassTheBuffer)
{
    SocketPair pair;
    ASSERT_GE(pair.near, 0);
    SocketReadAhead ahead(pair.near);
    pair.send("hello world");
    char piece[16] = {};
    ASSERT_EQ(::recv(pair.near, piece, 5, MSG_PEEK), 5);
    EXPECT_EQ(std::string(piece, 5), "hello");
    ASSERT_EQ(::recv(pair.near, piece, sizeof piece, 0), 11);
    EXPECT_EQ(std::string(piece, 11), "hello world");

    const std::string large = pattern(SocketReadAhead::capacity / 2);
    pair.send(large);
    std::vector<char> whole(SocketReadAhead::capacity);
    ASSERT_EQ(::recv(pair.near, whole.data(), whole.size(), 0), ssize_t(large.size()));
    EXPECT_EQ(std::memcmp(whole.data(), large.data(), large.size()), 0);
}

// Only the thread that holds the read-ahead and only its socket go through the buffer: another
// thread reading the same descriptor gets the kernel's bytes, other descriptors are untouched, and
// once the read-ahead is gone the socket is read directly again.
TEST(SocketReadAheadTest, OtherThreadsAndDescriptorsAreNotServedFromTheBuffer)
{
    SocketPair pair;
    SocketPair other;
    ASSERT_GE(pair.near, 0);
    ASSERT_GE(other.near, 0);
    {
        SocketReadAhead ahead(pair.near);
        pair.send("first");
        char piece[8] = {};
        ASSERT_EQ(::recv(pair.near, piece, 2, 0), 2); // "fi"; "rst" stays in the buffer
        pair.send("second");

        std::string elsewhere;
        std::thread([&] {
            char buffer[16];
            EXPECT_FALSE(readable(other.near, 0));
            const ssize_t got = ::recv(pair.near, buffer, sizeof buffer, 0);
            if (got > 0)
                elsewhere.assign(buffer, std::size_t(got));
        }).join();
        EXPECT_EQ(elsewhere, "second");

        other.send("x");
        ASSERT_EQ(::read(other.near, piece, sizeof piece), 1);
        EXPECT_EQ(pair.pending(), 0);
        ASSERT_EQ(::recv(pair.near, piece, sizeof piece, 0), 3);
        EXPECT_EQ(std::string(piece, 3), "rst");
    }
    pair.send("direct");
    char piece[8] = {};
    ASSERT_EQ(::recv(pair.near, piece, 3, 0), 3);
    EXPECT_EQ(pair.pending(), 3);
}
