#include "SSH/ReceivePacing.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

using namespace std::chrono_literals;

// The window a command's output may fill: the whole of it unless someone types on the connection;
// while someone does, what the link needs at the rate the output came, never below libssh's own
// window and never above the whole one.
TEST(ReceivePacingTest, TypingHoldsTheOutputInFlightToWhatTheLinkNeeds)
{
    struct Case {
        const char *name;
        double megabytesPerSecond;
        std::optional<std::chrono::microseconds> minRoundTrip;
        bool typing;
        uint32_t atLeast, atMost;
    };
    constexpr uint32_t full = ReceivePacing::fullWindow;
    constexpr uint32_t floor = ReceivePacing::typingFloor;
    const Case cases[] = {
        {"nobody types", 400, 30us, false, full, full},
        {"loopback", 400, 30us, true, floor, floor},
        {"lan", 100, 400us, true, floor, floor},
        // 30 MB/s over 80 ms: 2.4 MB are in the network alone, and more may follow.
        {"long link", 30, 80ms, true, 3'000'000, 3'200'000},
        {"longer link than the window covers", 60, 150ms, true, full, full},
        {"round trip not known (a jump host's tunnel)", 400, std::nullopt, true, full, full},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // What half of a 2 MB window took at that rate.
        const int64_t received = 1'000'000;
        const auto elapsed = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(double(received) / (c.megabytesPerSecond * 1e6)));
        const uint32_t window = ReceivePacing::window(received, elapsed, c.typing, c.minRoundTrip);
        EXPECT_GE(window, c.atLeast);
        EXPECT_LE(window, c.atMost);
    }
    // A command that starts while someone types starts at the floor, and grows from there where
    // the link needs more: on a long link, interval after interval.
    EXPECT_EQ(ReceivePacing::window(0, {}, true, 80ms), floor);
    EXPECT_EQ(ReceivePacing::window(0, {}, false, 80ms), full);
    uint32_t window = floor;
    for (int interval = 0; interval < 12; ++interval) {
        // Half the window each interval, the link carrying it in one round trip.
        const uint32_t next = ReceivePacing::window(window / 2, 40ms, true, 80ms);
        EXPECT_GE(next, window);
        window = next;
    }
    EXPECT_EQ(window, full);
}

} // namespace
