#include "audio/capture_ring.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <gtest/gtest.h>
#include <string>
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
// waits, and the next buffer that fits says how much went missing before it. (No reserve:
// the first store is all there is.)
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

// What a server hands over at once, whatever its size, reaches the reader whole, in order,
// with its time: the writer moves to the reserve when the first store has no room, and
// only beyond the reserve is a buffer dropped (counted, and told with the next one). The
// sizes are a stream's: 0.5 s and 10 s of 48 kHz float mono, and the blocks PulseAudio's
// sine source hands over, 2 s at a time in memory blocks of 16384 frames.
TEST(CaptureRing, WhatAServerHandsOverAtOnceArrivesWhole)
{
    constexpr std::size_t second = 48000 * 4;
    struct Case {
        const char* name;
        std::size_t capacity;
        std::size_t reserve;
        std::vector<std::size_t> sizes; // written before anything is read
        std::size_t dropped;            // the index of the one dropped, or sizes.size()
    };
    const std::vector<Case> cases = {
        {"a burst of 2 s in memory blocks",
         second / 2,
         10 * second,
         {1024, 1024, 65536, 65536, 65536, 65536, 65536, 65536, 2048, 1024},
         10},
        {"one buffer larger than the first store", 1000, 10000, {300, 3000, 100, 200}, 4},
        {"a steady stream past the first store",
         1000,
         10000,
         {200, 200, 200, 200, 200, 200, 200, 200, 200, 200, 200},
         11},
        {"beyond the reserve", 1000, 5000, {300, 3000, 3000, 100}, 2},
        {"no reserve", 1000, 0, {300, 3000, 100}, 1},
    };
    for (const Case& c : cases) {
        CaptureRing ring(c.capacity, c.reserve);
        for (std::size_t i = 0; i < c.sizes.size(); ++i) {
            EXPECT_EQ(ring.write(block(c.sizes[i], static_cast<std::uint8_t>(i)),
                                 at(static_cast<int>(i))),
                      i != c.dropped)
                << c.name << ": buffer " << i;
        }
        std::vector<std::uint8_t> into;
        for (std::size_t i = 0; i < c.sizes.size(); ++i) {
            if (i == c.dropped) {
                continue;
            }
            const auto got = ring.read(into);
            ASSERT_TRUE(got) << c.name << ": buffer " << i;
            EXPECT_EQ(got->end, at(static_cast<int>(i))) << c.name;
            EXPECT_EQ(got->lostBefore, i == c.dropped + 1 ? c.sizes[c.dropped] : 0u) << c.name;
            EXPECT_EQ(std::vector<std::uint8_t>(got->bytes.begin(), got->bytes.end()),
                      block(c.sizes[i], static_cast<std::uint8_t>(i)))
                << c.name << ": buffer " << i;
        }
        EXPECT_FALSE(ring.read(into)) << c.name;
        EXPECT_EQ(ring.lost(), c.dropped < c.sizes.size() ? c.sizes[c.dropped] : 0u) << c.name;
        EXPECT_EQ(ring.buffers(), c.sizes.size()) << c.name;
        // Once in the reserve, the ring goes on there, round and round.
        for (int round = 0; round < 30; ++round) {
            ASSERT_TRUE(ring.write(block(333, 7), at(round))) << c.name;
            ASSERT_TRUE(ring.read(into)) << c.name;
            EXPECT_EQ(into, block(333, 7)) << c.name;
        }
    }
}

// One thread writes, another reads at the same time: every block arrives intact and in
// order, also across the move to the reserve, which a large buffer forces while the reader
// runs (the writer here tries a full ring again, which the capture thread never does).
// Under ThreadSanitizer this also checks the ring's memory ordering.
class CaptureRingThreads : public testing::TestWithParam<std::size_t> {};

TEST_P(CaptureRingThreads, OneWriterAndOneReaderOnTheirOwnThreads)
{
    CaptureRing ring(4096, GetParam());
    constexpr int blocks = 20000;
    const bool reserve = GetParam() > 0;
    const auto blockOf = [reserve](int i) {
        const std::size_t size =
            reserve && i == blocks / 3 ? 6000 : 64 + static_cast<std::size_t>(i % 200);
        return block(size, static_cast<std::uint8_t>(i));
    };
    // A block that can never fit would keep both sides trying: they give up after a while.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::atomic<bool> gaveUp{false};
    std::thread writer([&] {
        for (int i = 0; i < blocks; ++i) {
            while (!ring.write(blockOf(i), at(i))) {
                if (std::chrono::steady_clock::now() > deadline) {
                    gaveUp = true;
                    return;
                }
                std::this_thread::yield();
            }
        }
    });
    std::vector<std::uint8_t> into;
    for (int i = 0; i < blocks;) {
        const auto got = ring.read(into);
        if (!got) {
            if (gaveUp.load()) {
                writer.join();
                FAIL() << "block " << i << " never fitted";
            }
            std::this_thread::yield();
            continue;
        }
        ASSERT_EQ(got->end, at(i));
        ASSERT_EQ(std::vector<std::uint8_t>(got->bytes.begin(), got->bytes.end()), blockOf(i));
        ++i;
    }
    writer.join();
    EXPECT_FALSE(ring.read(into));
    EXPECT_EQ(ring.inReserve(), reserve);
}

INSTANTIATE_TEST_SUITE_P(CaptureRing, CaptureRingThreads, testing::Values(0, 1 << 16),
                         [](const testing::TestParamInfo<std::size_t>& p) {
                             return p.param > 0 ? std::string("WithReserve")
                                                : std::string("WithoutReserve");
                         });

} // namespace
} // namespace ondrevo
