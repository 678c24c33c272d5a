#include "SSH/SSHTestSupport.h"

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace {

class SSHEventLoopTest : public SSHServerTest {};

int openDescriptors()
{
    int count = 0;
    for ([[maybe_unused]] const auto &entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

// The inodes of this process's sockets.
std::set<std::string> ownSockets()
{
    std::set<std::string> inodes;
    for (const auto &entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
        if (target.rfind("socket:[", 0) == 0)
            inodes.insert(target.substr(8, target.size() - 9));
    }
    return inodes;
}

// TCP sockets to `port` in `state` (as /proc/net/tcp writes it: "01" established, "08" CLOSE-WAIT):
// those of this process, or those of the server that listens on it.
enum class Side { ours, server };
int tcpSockets(quint16 port, const std::string &state, Side side)
{
    const auto portOf = [](const std::string &address) {
        return std::stoul(address.substr(address.rfind(':') + 1), nullptr, 16);
    };
    const std::set<std::string> ours = ownSockets();
    int count = 0;
    for (const char *table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line); // the header
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, socketState, queues, timer, retransmits, uid, timeout, inode;
            if (!(fields >> slot >> local >> remote >> socketState >> queues >> timer >> retransmits >> uid >>
                  timeout >> inode) ||
                socketState != state)
                continue;
            if (side == Side::ours ? portOf(remote) == port && ours.count(inode) : portOf(local) == port)
                ++count;
        }
    }
    return count;
}

} // namespace

// Every way a connection ends closes the TCP socket it was opened on (and a jump host's tunnel):
// twenty logins and closes, refused logins, rejected host keys and connections the server dropped
// leave this process no descriptor, no socket in CLOSE-WAIT and the server no session. A connection
// that failed is closed towards the server at once, before its owner closes it.
TEST_F(SSHEventLoopTest, EveryEndOfAConnectionClosesItsSocket)
{
    const SSHCredentials good = passwordCredentials(m_server);
    const struct Path {
        const char *name;
        int times;
        SSHCredentials credentials;
        std::weak_ptr<SSHHostKeyVerifier> verifier;
        bool throughJump;
        bool dropped;
        bool logsIn;
    } paths[] = {
        {"login and close", 20, good, m_knownHosts, false, false, true},
        {"refused login", 3, passwordCredentials(m_server, QStringLiteral("wrong")), m_knownHosts, false, false, false},
        {"rejected host key", 3, good, {}, false, false, false},
        {"dropped by the server", 3, good, m_knownHosts, false, true, false},
        {"through a jump host", 3, good, m_knownHosts, true, false, true},
    };
    const auto travel = [this](const Path &path) {
        std::optional<SSHConnection::ProxyJump> jump;
        if (path.throughJump)
            jump = SSHConnection::ProxyJump{path.credentials, path.verifier};
        SSHConnection connection(path.credentials, path.verifier, jump);
        Spin::await(connection.connect());
        if (path.dropped) {
            run(connection, QStringLiteral("true"));
            m_server.dropSessions();
            EXPECT_TRUE(Spin::until([&] { return !connection.isActive(); }));
        }
        try {
            EXPECT_EQ(run(connection, QStringLiteral("echo ok")).standardOutput, QByteArray("ok\n"));
            EXPECT_TRUE(path.logsIn) << "a command ran";
        } catch (const SSHError &error) {
            EXPECT_FALSE(path.logsIn) << error.description().toStdString();
            EXPECT_TRUE(Spin::until([&] { return tcpSockets(m_server.port(), "01", Side::server) == 0; }, 5000))
                << "the failed connection still stands";
        }
        Spin::await(connection.close());
    };

    // Once each first: what the first connection sets up for good (libssh, the main-thread queue)
    // is no leak.
    for (const Path &path : paths)
        travel(path);
    const int before = openDescriptors();
    for (const Path &path : paths) {
        SCOPED_TRACE(path.name);
        for (int i = 0; i < path.times; ++i)
            travel(path);
        EXPECT_TRUE(Spin::until([&] { return openDescriptors() <= before; }, 5000))
            << openDescriptors() - before << " descriptors more than before";
        EXPECT_EQ(tcpSockets(m_server.port(), "08", Side::ours), 0) << "sockets left in CLOSE-WAIT";
        EXPECT_TRUE(Spin::until([&] { return tcpSockets(m_server.port(), "01", Side::server) == 0; }, 5000))
            << "sessions left on the server";
    }
}
