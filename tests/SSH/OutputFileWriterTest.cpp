#include "SSH/OutputFileWriter.h"

#include "fixtures/Spin.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace {

OutputFileWriter::Chunk chunkOf(char fill, std::size_t size)
{
    return OutputFileWriter::Chunk(size, fill);
}

// A reader that is slow to start: the writer refuses a chunk once `maxPending` wait, says when
// there is room again, and everything it took reaches the file whole and in order.
TEST(OutputFileWriterTest, RefusesWhenFullSaysWhenThereIsRoomAndKeepsTheOrder)
{
    int pipeFds[2];
    ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
    std::atomic<int> rooms{0};
    std::string expected;
    std::string received;
    {
        OutputFileWriter writer(pipeFds[1], [&rooms] { ++rooms; });
        constexpr std::size_t size = 256 * 1024;
        char fill = 'a';
        // The pipe takes 64 KiB: the first chunk stays half written, the others wait.
        for (std::size_t i = 0; i < OutputFileWriter::maxPending; ++i, ++fill) {
            OutputFileWriter::Chunk chunk = chunkOf(fill, size);
            ASSERT_TRUE(writer.push(chunk)) << "chunk " << i;
            EXPECT_TRUE(chunk.empty());
            expected.append(size, fill);
        }
        OutputFileWriter::Chunk refused = chunkOf(fill, size);
        EXPECT_FALSE(writer.push(refused));
        EXPECT_EQ(refused.size(), size) << "a refused chunk stays with its owner";
        EXPECT_EQ(rooms, 0);

        std::thread reader([&] {
            char buffer[65536];
            ssize_t got;
            while ((got = ::read(pipeFds[0], buffer, sizeof buffer)) > 0)
                received.append(buffer, std::size_t(got));
        });
        EXPECT_TRUE(Spin::until([&] { return rooms > 0; }, 5000)) << "no word of room";
        ASSERT_TRUE(writer.push(refused));
        expected.append(size, fill);
        OutputFileWriter::Chunk last = chunkOf('z', 5);
        writer.pushWaiting(last);
        expected.append(5, 'z');
        EXPECT_EQ(writer.finish(), 0);
        ::close(pipeFds[1]);
        reader.join();
    }
    ::close(pipeFds[0]);
    EXPECT_EQ(received.size(), expected.size());
    EXPECT_TRUE(received == expected) << "the file differs from what was taken";
}

// A failed write is kept with its errno and ends the writing: what comes after it is dropped.
TEST(OutputFileWriterTest, AFailedWriteIsReportedAndEndsTheWriting)
{
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    OutputFileWriter writer(full, {});
    OutputFileWriter::Chunk first = chunkOf('x', 1000);
    ASSERT_TRUE(writer.push(first));
    EXPECT_TRUE(Spin::until([&] { return writer.error() != 0; }, 5000));
    EXPECT_EQ(writer.error(), ENOSPC);
    OutputFileWriter::Chunk later = chunkOf('y', 1000);
    writer.pushWaiting(later);
    EXPECT_EQ(writer.finish(), ENOSPC);
    ::close(full);
}

} // namespace
