#include "SSH/MainThreadQueue.h"

#include "fixtures/Spin.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

// Work pushed from another thread runs on the main thread in push order, and work pushed while a
// batch runs waits for the next batch instead of overtaking the rest of the current one.
TEST(MainThreadQueueTest, RunsWorkFromAnotherThreadInOrderOnTheMainThread)
{
    auto queue = MainThreadQueue::create();
    const auto mainThread = std::this_thread::get_id();
    std::vector<int> seen;
    bool allOnMain = true;
    constexpr int kCount = 2000;
    MainThreadQueue *const target = queue.get();
    std::thread producer([&] {
        for (int i = 0; i < kCount; ++i)
            target->push([&, i] {
                allOnMain = allOnMain && std::this_thread::get_id() == mainThread;
                seen.push_back(i);
                if (i == 0)
                    target->push([&] { seen.push_back(-1); });
            });
    });
    producer.join();
    ASSERT_TRUE(Spin::until([&] { return seen.size() == kCount + 1; }));
    EXPECT_TRUE(allOnMain);
    // Everything was queued before the main thread looked, so it all ran as one batch.
    EXPECT_EQ(seen.back(), -1);
    for (int i = 0; i < kCount; ++i)
        ASSERT_EQ(seen[i], i);
}

// Quiet work waits in its place until something wakes the main thread: a later push takes it
// along in order, and so does wake(); a wake with nothing waiting does nothing.
TEST(MainThreadQueueTest, QuietWorkWaitsForAWakeAndKeepsItsPlace)
{
    auto queue = MainThreadQueue::create();
    std::vector<int> seen;
    MainThreadQueue *const target = queue.get();
    std::thread([&] {
        target->pushQuietly([&] { seen.push_back(1); });
        target->pushQuietly([&] { seen.push_back(2); });
    }).join();
    Spin::wait(50);
    EXPECT_TRUE(seen.empty());
    std::thread([&] { target->push([&] { seen.push_back(3); }); }).join();
    ASSERT_TRUE(Spin::until([&] { return seen.size() == 3; }));
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));

    std::thread([&] {
        target->wake();
        target->pushQuietly([&] { seen.push_back(4); });
    }).join();
    Spin::wait(50);
    EXPECT_EQ(seen.size(), 3u);
    std::thread([&] { target->wake(); }).join();
    ASSERT_TRUE(Spin::until([&] { return seen.size() == 4; }));
    EXPECT_EQ(seen.back(), 4);
}

// A connection may be dropped by the work its own queue delivers (a shell's end closing the tab).
TEST(MainThreadQueueTest, WorkMayDropTheLastOwner)
{
    auto queue = MainThreadQueue::create();
    bool ran = false;
    bool laterRan = false;
    queue->push([&] {
        queue.reset();
        ran = true;
    });
    queue->push([&] { laterRan = true; });
    EXPECT_TRUE(Spin::until([&] { return ran && laterRan; }));
}

} // namespace
