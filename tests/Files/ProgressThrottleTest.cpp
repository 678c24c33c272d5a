#include "Files/ProgressThrottle.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct ThrottleCase {
    const char *what;
    qint64 total;
    std::vector<qint64> reports;
    std::vector<bool> passed;
};

class ProgressThrottleTest : public testing::TestWithParam<ThrottleCase> {};

TEST_P(ProgressThrottleTest, PassesOneReportPerStepAndTheLast)
{
    const ThrottleCase &c = GetParam();
    ProgressThrottle throttle(c.total);
    std::vector<bool> passed;
    for (const qint64 bytes : c.reports)
        passed.push_back(throttle.passes(bytes));
    EXPECT_EQ(passed, c.passed) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Transfers, ProgressThrottleTest,
    testing::Values(
        // Below 12.5 MiB the step is 128 KiB, measured from the last report that passed.
        ThrottleCase{"1 MB", 1000000, {65536, 131072, 196608, 262143, 262144, 500000, 999999, 1000000},
                     {false, true, false, false, true, true, true, true}},
        // From 12.5 MiB on it is a hundredth of the total; the two meet at 12.5 MiB.
        ThrottleCase{"200 MB", 200000000, {131072, 1999999, 2000000, 3999999, 4000000, 199999999, 200000000},
                     {false, false, true, false, true, true, true}},
        ThrottleCase{"just below 12.5 MiB", 13107199, {131071, 131072}, {false, true}},
        ThrottleCase{"12.5 MiB", 13107200, {131071, 131072}, {false, true}},
        ThrottleCase{"just above 12.5 MiB", 13107300, {131072, 131073}, {false, true}},
        // Nothing to wait for: every report passes, and so does one beyond the total.
        ThrottleCase{"empty", 0, {0, 0, 7}, {true, true, true}},
        ThrottleCase{"more than listed", 1000, {500, 1000, 1500, 1600}, {false, true, true, true}},
        // A smaller count than the last one passed (a restarted count) waits for a full step.
        ThrottleCase{"going back", 1000000, {262144, 100, 131172}, {true, false, false}}),
    [](const testing::TestParamInfo<ThrottleCase> &info) { return "case" + std::to_string(info.index); });

TEST(ProgressThrottleStepTest, IsTheLargerOf128KiBAndAHundredth)
{
    EXPECT_EQ(ProgressThrottle(0).step(), 131072);
    EXPECT_EQ(ProgressThrottle(13107200).step(), 131072);
    EXPECT_EQ(ProgressThrottle(256LL << 20).step(), (256LL << 20) / 100);
}

} // namespace
