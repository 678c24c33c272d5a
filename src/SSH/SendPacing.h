#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

// How much of a channel's send window a bulk sender lets out at once. OpenSSH gives a command's
// standard input a 2 MiB window; filling all of it makes the server's sshd buffer up to 2 MiB for
// a consumer (the remote `cat`) that drains a 64 KiB pipe, and on a busy machine sshd then spends
// its CPU share growing and refilling those buffers instead of moving data. So the bytes in flight
// are held to what the link needs: twice the bandwidth-delay product, from the send rate over the
// last round trip and the connection's shortest round trip, never below a floor. On a loopback or
// LAN the product is tiny and the floor applies; on a long link the limit doubles every round trip
// while the link is the bottleneck, and reaches OpenSSH's whole 2 MiB window after two of them.
class SendPacing {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr uint32_t floorBytes = 512 * 1024;

    // The bytes that may be written now, given the peer's window now, the bytes sent so far and
    // the connection's shortest round trip (none: unknown, and the whole window is used).
    uint32_t allowance(uint32_t window, int64_t sent, Clock::time_point now,
                       std::optional<std::chrono::microseconds> minRoundTrip);

    uint32_t limit() const { return m_limit; }

    // The shortest round trip the kernel has measured on a TCP socket; none for another kind of
    // socket (a jump host's tunnel end) or before the first measurement.
    static std::optional<std::chrono::microseconds> minRoundTrip(int socket);

private:
    uint32_t m_windowMax = 0;
    uint32_t m_limit = floorBytes;
    bool m_started = false;
    Clock::time_point m_intervalStart;
    int64_t m_intervalSent = 0;
};
