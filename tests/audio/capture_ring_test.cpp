#include "audio/capture_ring.h"

#include <chrono>
#include <cstdint>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace ondrevo {
namespace {

using Clock = CaptureRing::Clock;

std::vector<std::uint8_t> block(std::size_t size, std::uint8_t first)
{
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<std::uint8_t>(first + i);
    }
    return bytes;
}

Clock::time_point at(int ms)
{
    return Clock::time_point(std::chrono::milliseconds(ms));
}

// Blocks of sizes that do not divide the ring come out whole, in order, with their times,
// however often they wrap around its end.
TEST(CaptureRing, BlocksComeOutWholeAndInOrderAcrossTheWrap)
{
    CaptureRing ring(1000);
    std::vector<std::uint8_t> into;
    for (int round = 0; round < 50; ++round) {
        const std::size_t size = 100 + static_cast<std::size_t>(round * 37 % 300);
        const auto first = static_cast<std::uint8_t>(round);
        ASSERT_TRUE(ring.write(block(size, first), at(round)));
        ASSERT_TRUE(ring.write(block(7, first), at(round + 1000)));
        const auto a = ring.read(into);
        ASSERT_TRUE(a);
        EXPECT_EQ(std::vector<std::uint8_t>(a->bytes.begin(), a->bytes.end()), block(size, first));
        EXPECT_EQ(a->end, at(round));
        const auto b = ring.read(into);
        ASSERT_TRUE(b);
        EXPECT_EQ(std::vector<std::uint8_t>(b->bytes.begin(), b->bytes.end()), block(7, first));
        EXPECT_EQ(b->end, at(round + 1000));
        EXPECT_FALSE(ring.read(into));
    }
    EXPECT_EQ(ring.lost(), 0u);
}

// A reader that falls behind loses the buffers that find no room, whole; the writer never
// waits, and the next buffer that fits says how much went missing before it.
TEST(CaptureRing, AFullRingDropsAndCountsWithoutWaiting)
{
    CaptureRing ring(500);
    std::vector<std::uint8_t> into;
    EXPECT_TRUE(ring.write(block(200, 1), at(1)));
    EXPECT_TRUE(ring.write(block(200, 2), at(2)));
    EXPECT_FALSE(ring.write(block(200, 3), at(3))); // two with their times fill it
    EXPECT_FALSE(ring.write(block(100, 4), at(4)));
    EXPECT_EQ(ring.lost(), 300u);
    ASSERT_TRUE(ring.read(into));
    EXPECT_TRUE(ring.write(block(150, 5), at(5)));
    const auto second = ring.read(into);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->lostBefore, 0u);
    const auto third = ring.read(into);
    ASSERT_TRUE(third);
    EXPECT_EQ(third->end, at(5));
    EXPECT_EQ(third->lostBefore, 300u);
    EXPECT_EQ(std::vector<std::uint8_t>(third->bytes.begin(), third->bytes.end()), block(150, 5));
}

// One thread writes, another reads at the same time: every block arrives intact and in
// order (the writer here tries a full ring again, which the capture thread never does).
// Under ThreadSanitizer this also checks the ring's memory ordering.
TEST(CaptureRing, OneWriterAndOneReaderOnTheirOwnThreads)
{
    CaptureRing ring(4096);
    constexpr int blocks = 20000;
    const auto blockOf = [](int i) {
        return block(64 + static_cast<std::size_t>(i % 200), static_cast<std::uint8_t>(i));
    };
    std::thread writer([&] {
        for (int i = 0; i < blocks; ++i) {
            while (!ring.write(blockOf(i), at(i))) {
                std::this_thread::yield();
            }
        }
    });
    std::vector<std::uint8_t> into;
    for (int i = 0; i < blocks;) {
        const auto got = ring.read(into);
        if (!got) {
            std::this_thread::yield();
            continue;
        }
        ASSERT_EQ(got->end, at(i));
        ASSERT_EQ(std::vector<std::uint8_t>(got->bytes.begin(), got->bytes.end()), blockOf(i));
        ++i;
    }
    writer.join();
    EXPECT_FALSE(ring.read(into));
}

} // namespace
} // namespace ondrevo
