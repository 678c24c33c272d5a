#include "Services/NetworkMonitor.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

namespace {

TEST(NetworkMonitorTest, ReportsOnlyChanges)
{
    NetworkMonitor monitor;
    // The first reading, queued at the start.
    QCoreApplication::sendPostedEvents(&monitor);
    ASSERT_TRUE(monitor.isOnline()) << "the test machine has loopback at least";
    std::vector<bool> calls;
    monitor.onChange = [&](bool online) { calls.push_back(online); };

    monitor.pathUpdated(true); // e.g. Wi-Fi to Ethernet without a gap
    EXPECT_TRUE(calls.empty());
    monitor.pathUpdated(false);
    monitor.pathUpdated(false);
    monitor.pathUpdated(true);
    EXPECT_EQ(calls, (std::vector<bool>{false, true}));
    EXPECT_TRUE(monitor.isOnline());
}

} // namespace
