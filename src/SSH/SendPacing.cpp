#include "SSH/SendPacing.h"

#include <algorithm>
#include <cstddef>
#include <limits>

#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

uint32_t SendPacing::allowance(uint32_t window, int64_t sent, Clock::time_point now,
                               std::optional<std::chrono::microseconds> minRoundTrip)
{
    // The peer restores its window as it consumes, so the widest window seen is its full size and
    // the part of it missing now is in flight.
    m_windowMax = std::max(m_windowMax, window);
    if (!minRoundTrip || minRoundTrip->count() <= 0)
        return window;
    if (!m_started) {
        m_started = true;
        m_intervalStart = now;
        m_intervalSent = sent;
    }
    // One round trip per interval, so that a long link reaches its full window after a few round
    // trips; at least 20 ms, so that one slow turn of the sender does not decide the rate.
    const auto interval = std::max<Clock::duration>(*minRoundTrip, std::chrono::milliseconds(20));
    const auto elapsed = now - m_intervalStart;
    if (elapsed >= interval) {
        const double seconds = std::chrono::duration<double>(elapsed).count();
        const double rate = double(sent - m_intervalSent) / seconds;
        const double product = rate * std::chrono::duration<double>(*minRoundTrip).count();
        m_limit = uint32_t(std::clamp(2 * product, double(floorBytes), double(std::numeric_limits<uint32_t>::max())));
        m_intervalStart = now;
        m_intervalSent = sent;
    }
    const uint32_t inFlight = m_windowMax - window;
    return inFlight >= m_limit ? 0 : std::min(window, m_limit - inFlight);
}

std::optional<std::chrono::microseconds> SendPacing::minRoundTrip(int socket)
{
    tcp_info info{};
    socklen_t size = sizeof info;
    if (socket < 0 || ::getsockopt(socket, IPPROTO_TCP, TCP_INFO, &info, &size) != 0 ||
        size < offsetof(tcp_info, tcpi_min_rtt) + sizeof info.tcpi_min_rtt || info.tcpi_min_rtt == 0)
        return std::nullopt;
    return std::chrono::microseconds(info.tcpi_min_rtt);
}
