#include "SSH/SendPacing.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

using namespace std::chrono_literals;
using Clock = SendPacing::Clock;

constexpr uint32_t kWindow = 2 << 20; // OpenSSH's window for a command's input

// A sender that is not limited by the link (the loopback, or a LAN): whatever it sends comes back
// at once. The bytes in flight stay at the floor however fast it goes, and the floor is what may
// go out next; without a known round trip the whole window is used, as without pacing.
TEST(SendPacingTest, FastLocalLinkKeepsTheFloorAndUnknownRoundTripUsesTheWindow)
{
    struct Case {
        const char *name;
        std::optional<std::chrono::microseconds> minRoundTrip;
        uint32_t expected;
    };
    const Case cases[] = {
        {"loopback", 30us, SendPacing::floorBytes},
        {"lan", 400us, SendPacing::floorBytes},
        {"unknown", std::nullopt, kWindow},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SendPacing pacing;
        Clock::time_point now{};
        int64_t sent = 0;
        // One second at 400 MB/s, one turn per millisecond: the peer has taken everything.
        for (int turn = 0; turn < 1000; ++turn) {
            sent += 400'000;
            now += 1ms;
            EXPECT_EQ(pacing.allowance(kWindow, sent, now, c.minRoundTrip), c.expected);
        }
        // With some of it still in flight, only the rest of the limit may follow.
        EXPECT_EQ(pacing.allowance(kWindow - 100'000, sent, now, c.minRoundTrip),
                  c.minRoundTrip ? c.expected - 100'000 : kWindow - 100'000);
        // The limit reached: nothing more until the peer consumes.
        if (c.minRoundTrip) {
            EXPECT_EQ(pacing.allowance(kWindow - c.expected, sent, now, c.minRoundTrip), 0u);
        }
    }
}

// A long link whose bandwidth-delay product exceeds the window: the link, not the sender, limits
// the rate, so the limit doubles each round trip until the whole window is in flight.
TEST(SendPacingTest, LongLinkGrowsToTheWholeWindow)
{
    const std::optional<std::chrono::microseconds> roundTrip = 50ms;
    SendPacing pacing;
    Clock::time_point now{};
    int64_t sent = 0;
    int roundTrips = 0;
    // Each round trip the sender sends what it may, and the peer's window adjusts come back.
    while (pacing.allowance(kWindow, sent, now, roundTrip) < kWindow && roundTrips < 100) {
        const uint32_t allowed = pacing.allowance(kWindow, sent, now, roundTrip);
        ASSERT_GE(allowed, SendPacing::floorBytes);
        sent += allowed;
        now += *roundTrip;
        ++roundTrips;
    }
    EXPECT_LE(roundTrips, 2); // 512 KiB, then 1 MiB, then the window
    EXPECT_EQ(pacing.allowance(kWindow, sent, now, roundTrip), kWindow);
}

} // namespace
