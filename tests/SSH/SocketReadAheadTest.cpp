#include "SSH/SocketReadAhead.h"
#include "SSH/SSHTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <poll.h>
#include <sys/eventfd.h>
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

std::string recvText(int fd, std::size_t size, int flags = 0)
{
    std::string bytes(size, '\0');
    const ssize_t got = ::recv(fd, bytes.data(), size, flags);
    bytes.resize(got > 0 ? std::size_t(got) : 0);
    return bytes;
}

// The file of the libssh this process runs with.
std::string loadedLibssh()
{
    std::string path;
    dl_iterate_phdr(
        [](dl_phdr_info *info, size_t, void *out) {
            const std::string name = info->dlpi_name ? info->dlpi_name : "";
            if (name.find("/libssh.so") == std::string::npos)
                return 0;
            *static_cast<std::string *>(out) = name;
            return 1;
        },
        &path);
    return path;
}

// The functions a 64-bit ELF shared object imports: the undefined symbols of its dynamic table.
std::set<std::string> importsOf(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const auto at = [&file](std::size_t offset, std::size_t size) {
        return offset <= file.size() && size <= file.size() - offset ? file.data() + offset : nullptr;
    };
    std::set<std::string> imports;
    Elf64_Ehdr header;
    if (!at(0, sizeof header))
        return imports;
    std::memcpy(&header, file.data(), sizeof header);
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64)
        return imports;
    const auto section = [&](std::size_t index, Elf64_Shdr &out) {
        const char *where =
            index < header.e_shnum ? at(header.e_shoff + index * sizeof(Elf64_Shdr), sizeof out) : nullptr;
        if (where)
            std::memcpy(&out, where, sizeof out);
        return where != nullptr;
    };
    for (std::size_t i = 0; i < header.e_shnum; ++i) {
        Elf64_Shdr symbols, names;
        if (!section(i, symbols) || symbols.sh_type != SHT_DYNSYM || !section(symbols.sh_link, names))
            continue;
        for (std::size_t offset = 0; offset + sizeof(Elf64_Sym) <= symbols.sh_size; offset += sizeof(Elf64_Sym)) {
            Elf64_Sym symbol;
            const char *where = at(symbols.sh_offset + offset, sizeof symbol);
            if (!where)
                break;
            std::memcpy(&symbol, where, sizeof symbol);
            const char *name = symbol.st_name < names.sh_size ? at(names.sh_offset + symbol.st_name, 1) : nullptr;
            if (symbol.st_shndx == SHN_UNDEF && name && *name)
                imports.insert(std::string(name, strnlen(name, names.sh_size - symbol.st_name)));
        }
    }
    return imports;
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

// While bytes wait in the buffer, poll() still reports everything the kernel would: POLLOUT of the
// same socket (libssh waits for it after every send), other ready descriptors, nothing for idle
// ones; POLLIN is added only where it was asked for. It does not wait, whatever the timeout.
TEST(SocketReadAheadTest, PollReportsEveryRequestedEventBesideTheBufferedBytes)
{
    SocketPair pair;
    SocketPair other;
    ASSERT_GE(pair.near, 0);
    ASSERT_GE(other.near, 0);
    const int idle = ::eventfd(0, EFD_CLOEXEC);
    ASSERT_GE(idle, 0);
    SocketReadAhead ahead(pair.near);
    pair.send("buffered");
    ASSERT_EQ(recvText(pair.near, 1), "b");
    ASSERT_EQ(pair.pending(), 0);
    other.send("x");

    pollfd fds[4] = {{pair.near, POLLIN | POLLOUT, 0}, {other.near, POLLIN, 0}, {idle, POLLIN, 0}, {-1, POLLIN, 0}};
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(::poll(fds, 4, -1), 2);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_EQ(fds[0].revents, POLLIN | POLLOUT);
    EXPECT_EQ(fds[1].revents, POLLIN);
    EXPECT_EQ(fds[2].revents, 0);
    EXPECT_EQ(fds[3].revents, 0);

    pollfd writeOnly{pair.near, POLLOUT, 0};
    EXPECT_EQ(::poll(&writeOnly, 1, 0), 1);
    EXPECT_EQ(writeOnly.revents, POLLOUT);

    // The peer's end shows beside the bytes still to be read, as the kernel shows it.
    ::shutdown(pair.far, SHUT_WR);
    pollfd ended{pair.near, POLLIN, 0};
    EXPECT_EQ(::poll(&ended, 1, 0), 1);
    EXPECT_EQ(ended.revents & POLLIN, POLLIN);
    EXPECT_EQ(recvText(pair.near, 64), "uffered");
    EXPECT_EQ(recvText(pair.near, 64), "");
    ::close(idle);
}

// A poll that the read-ahead answers without the kernel (input on the buffered socket, its POLLOUT
// while nothing was sent since the kernel last reported it, a wake-up descriptor whose count of
// writes has not moved since the kernel last found it quiet) gives what the kernel would: a
// counted wake-up, a send that fills the socket, a descriptor it knows nothing of, a hang-up seen
// once, each shows in the next poll.
TEST(SocketReadAheadTest, PollsAnsweredWithoutTheKernelAgreeWithIt)
{
    SocketPair pair;
    SocketPair other;
    ASSERT_GE(pair.near, 0);
    ASSERT_GE(other.near, 0);
    const int wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    ASSERT_GE(wake, 0);
    std::atomic<std::uint64_t> wakes{0};
    std::uint64_t sent = 0;
    SocketReadAhead ahead(pair.near);
    ahead.knowFrom(wake, &wakes, &sent);
    pair.send(pattern(1000));
    ASSERT_EQ(recvText(pair.near, 1).size(), 1u);

    // The revents of a poll of the socket (for `events`) and the wake-up descriptor, and whether
    // the kernel was asked.
    struct Answer {
        short socket = 0, wakeUp = 0;
        bool known = false;
    };
    const auto pollBoth = [&](short events) {
        pollfd fds[3] = {{pair.near, events, 0}, {-1, POLLIN, 0}, {wake, POLLIN, 0}};
        const std::uint64_t before = SocketReadAhead::counts().knownPolls;
        const int ready = ::poll(fds, 3, -1);
        EXPECT_EQ(ready, (fds[0].revents != 0) + (fds[2].revents != 0));
        EXPECT_EQ(fds[1].revents, 0);
        return Answer{fds[0].revents, fds[2].revents, SocketReadAhead::counts().knownPolls > before};
    };
    const auto wakeUp = [&] {
        const std::uint64_t one = 1;
        ASSERT_EQ(::write(wake, &one, sizeof one), ssize_t(sizeof one));
        ++wakes;
    };

    Answer answer = pollBoth(POLLIN | POLLOUT);
    EXPECT_FALSE(answer.known) << "nothing was known before the kernel answered once";
    EXPECT_EQ(answer.socket, POLLIN | POLLOUT);
    EXPECT_EQ(answer.wakeUp, 0);
    for (int i = 0; i < 3; ++i) {
        answer = pollBoth(POLLIN | POLLOUT);
        EXPECT_TRUE(answer.known);
        EXPECT_EQ(answer.socket, POLLIN | POLLOUT);
        EXPECT_EQ(answer.wakeUp, 0);
    }
    answer = pollBoth(POLLIN);
    EXPECT_TRUE(answer.known);
    EXPECT_EQ(answer.socket, POLLIN) << "only the events asked for";

    // A wake-up shows at once and goes quiet once read; a count without a write (a writer that
    // counted after the descriptor was read) costs one more question to the kernel, nothing else.
    wakeUp();
    answer = pollBoth(POLLIN);
    EXPECT_FALSE(answer.known);
    EXPECT_EQ(answer.wakeUp, POLLIN);
    answer = pollBoth(POLLIN);
    EXPECT_EQ(answer.wakeUp, POLLIN) << "still unread";
    std::uint64_t count = 0;
    ASSERT_EQ(::read(wake, &count, sizeof count), ssize_t(sizeof count));
    EXPECT_EQ(pollBoth(POLLIN).wakeUp, 0);
    EXPECT_TRUE(pollBoth(POLLIN).known);
    ++wakes;
    EXPECT_FALSE(pollBoth(POLLIN).known);
    EXPECT_TRUE(pollBoth(POLLIN).known);

    // Sending until the kernel takes no more: POLLOUT is gone from the next poll and stays gone.
    ASSERT_EQ(pollBoth(POLLIN | POLLOUT).socket, POLLIN | POLLOUT);
    const std::string chunk(64 * 1024, 'x');
    ssize_t wrote;
    while ((wrote = ::send(pair.near, chunk.data(), chunk.size(), MSG_DONTWAIT)) > 0)
        sent += std::uint64_t(wrote);
    ASSERT_EQ(errno, EAGAIN);
    for (int i = 0; i < 2; ++i) {
        answer = pollBoth(POLLIN | POLLOUT);
        EXPECT_FALSE(answer.known);
        EXPECT_EQ(answer.socket, POLLIN);
    }

    // A descriptor it knows nothing of is always the kernel's to answer.
    pollfd mixed[2] = {{pair.near, POLLIN, 0}, {other.near, POLLIN, 0}};
    EXPECT_EQ(::poll(mixed, 2, 0), 1);
    EXPECT_EQ(mixed[1].revents, 0);
    other.send("x");
    EXPECT_EQ(::poll(mixed, 2, 0), 2);
    EXPECT_EQ(mixed[1].revents, POLLIN);

    // A hang-up that the kernel has reported shows in every poll after it.
    ::close(std::exchange(pair.far, -1));
    pollfd asked[2] = {{pair.near, POLLIN, 0}, {other.near, POLLIN, 0}};
    ASSERT_EQ(::poll(asked, 2, 0), 2);
    ASSERT_TRUE(asked[0].revents & POLLHUP);
    for (int i = 0; i < 2; ++i) {
        answer = pollBoth(POLLIN);
        EXPECT_FALSE(answer.known);
        EXPECT_EQ(answer.socket & (POLLIN | POLLHUP), POLLIN | POLLHUP);
    }
    ::close(wake);
}

// Whatever the flags, the buffered bytes come first, so the stream stays in order: MSG_TRUNC drops
// them, MSG_WAITALL takes them and waits for the rest, a zero-size read returns 0 without touching
// the buffer or the kernel.
TEST(SocketReadAheadTest, OtherFlagsAndEmptyReadsKeepTheStreamInOrder)
{
    SocketPair pair;
    ASSERT_GE(pair.near, 0);
    SocketReadAhead ahead(pair.near);
    char none[1];
    pair.send("xyz");
    EXPECT_EQ(::recv(pair.near, none, 0, MSG_DONTWAIT), 0);
    EXPECT_EQ(::read(pair.near, none, 0), 0);
    EXPECT_EQ(pair.pending(), 3) << "a zero-size read took in the kernel's bytes";
    EXPECT_EQ(recvText(pair.near, 1), "x");
    EXPECT_EQ(::recv(pair.near, none, 0, 0), 0);
    EXPECT_EQ(recvText(pair.near, 8), "yz");

    pair.send("abcdefgh");
    ASSERT_EQ(recvText(pair.near, 2), "ab");
    ASSERT_EQ(pair.pending(), 0);
    EXPECT_EQ(::recv(pair.near, nullptr, 3, MSG_TRUNC | MSG_DONTWAIT), 3); // "cde" dropped
    EXPECT_EQ(recvText(pair.near, 1), "f");

    pair.send("ijkl");
    EXPECT_EQ(recvText(pair.near, 6, MSG_WAITALL), "ghijkl");

    // The rest arrives later: MSG_WAITALL waits for it after taking the buffered bytes.
    pair.send("mnop");
    ASSERT_EQ(recvText(pair.near, 1), "m");
    std::thread late([&pair] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        pair.send("qr");
    });
    EXPECT_EQ(recvText(pair.near, 5, MSG_WAITALL), "nopqr");
    late.join();

    // Without waiting, it gives what there is.
    pair.send("st");
    ASSERT_EQ(recvText(pair.near, 1), "s");
    EXPECT_EQ(recvText(pair.near, 5, MSG_WAITALL | MSG_DONTWAIT), "t");
}

// The read-ahead stands in for exactly the calls by which libssh reads and waits for its socket. If
// a libssh update reads another way, the buffered bytes would be skipped or the socket's state
// misreported: this names the calls and fails with that reason.
TEST(SocketReadAheadTest, LibsshReadsItsSocketOnlyThroughTheInterposedCalls)
{
    const std::string library = loadedLibssh();
    ASSERT_FALSE(library.empty()) << "libssh is not loaded into this process";
    const std::set<std::string> imports = importsOf(library);
    ASSERT_TRUE(imports.count("malloc")) << "no imports read from " << library;
    for (const char *name : {"recv", "read", "poll"})
        EXPECT_TRUE(imports.count(name)) << library << " no longer imports " << name
                                         << "(): the read-ahead serves libssh's socket reads through recv, read "
                                            "and poll only; SSH/SocketReadAhead must follow libssh's new calls";
    for (const char *name : {"recvfrom", "recvmsg", "recvmmsg", "readv", "pread", "pread64", "preadv", "__read_chk",
                             "__recv_chk", "__recvfrom_chk", "__poll_chk", "ppoll", "__ppoll_chk", "select", "pselect",
                             "epoll_wait", "epoll_pwait", "SSL_read"})
        EXPECT_FALSE(imports.count(name)) << library << " now imports " << name
                                          << "(): the read-ahead interposes only recv, read and poll, so a read "
                                             "through it would skip the buffered bytes; SSH/SocketReadAhead must "
                                             "serve it too";
}

class SocketReadAheadSessionTest : public SSHServerTest {};

// A download over the fixture's sshd arrives byte for byte, libssh's 4 KiB reads were served from
// socket reads many times their size, and the polls before them mostly needed no system call.
TEST_F(SocketReadAheadSessionTest, LibsshReadsAreServedFromLargeSocketReads)
{
    SSHConnection &connection = connect();
    constexpr qint64 size = 16 * 1024 * 1024 + 5;
    QByteArray digest;
    const QString source = makeRandomRemoteFile(size, &digest);

    const SocketReadAhead::Counts before = SocketReadAhead::counts();
    const QString target = m_local.filePath(QStringLiteral("back.bin"));
    EXPECT_EQ(Spin::await(connection.downloadToFile(source, target)), size);
    const SocketReadAhead::Counts after = SocketReadAhead::counts();
    EXPECT_EQ(sha256Of(target), digest) << "the download differs from the file";

    const std::uint64_t reads = after.reads - before.reads;
    const std::uint64_t socketReads = after.socketReads - before.socketReads;
    const std::uint64_t socketBytes = after.socketBytes - before.socketBytes;
    EXPECT_GE(socketBytes, std::uint64_t(size)) << "the download did not come through the read-ahead";
    ASSERT_GT(socketReads, 0u);
    EXPECT_GE(socketBytes / socketReads, 16u * 1024) << socketReads << " socket reads for " << socketBytes << " bytes";
    EXPECT_GE(reads, 4 * socketReads) << reads << " reads served from " << socketReads << " socket reads";
    const std::uint64_t polls = after.polls - before.polls;
    const std::uint64_t known = after.knownPolls - before.knownPolls;
    EXPECT_GE(known, polls * 3 / 4) << known << " of " << polls << " polls answered without the kernel";
}

// A connection that fails drops its read-ahead with the failure, before its socket is closed and
// while its owner still keeps it, whichever way it failed: after that the socket's number may name
// another file, which must not be read through the old buffer.
TEST_F(SocketReadAheadSessionTest, AFailedConnectionDropsItsReadAheadAtOnce)
{
    const struct {
        const char *name;
        SSHCredentials credentials;
        std::weak_ptr<SSHHostKeyVerifier> verifier;
        bool dropped;
    } failures[] = {
        {"refused login", passwordCredentials(m_server, QStringLiteral("wrong")), m_knownHosts, false},
        {"rejected host key", passwordCredentials(m_server), {}, false},
        {"dropped by the server", passwordCredentials(m_server), m_knownHosts, true},
    };
    for (const auto &failure : failures) {
        SCOPED_TRACE(failure.name);
        SSHConnection connection(failure.credentials, failure.verifier);
        Spin::await(connection.connect());
        if (failure.dropped) {
            EXPECT_EQ(Spin::await(connection.exec(QStringLiteral("true"))).exitStatus, 0);
            EXPECT_EQ(SocketReadAhead::counts().live, 1);
            m_server.dropSessions();
        }
        EXPECT_THROW(Spin::await(connection.exec(QStringLiteral("true"))), SSHError);
        EXPECT_TRUE(Spin::until([] { return SocketReadAhead::counts().live == 0; }, 5000));
        Spin::await(connection.close());
    }
}
