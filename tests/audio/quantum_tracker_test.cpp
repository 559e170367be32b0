#include "audio/quantum_tracker.h"

#include <chrono>
#include <cstdint>
#include <gtest/gtest.h>

namespace ondrevo {
namespace {

double ms(std::chrono::nanoseconds d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

TEST(QuantumTracker, ImpliedLatenessIsAQuantumLessWhatItSharesWithAPacket)
{
    struct Case {
        std::uint64_t quantum;
        double rate;
        double expectedMs;
    };
    const Case cases[] = {
        {256, 48000, 224 / 48.0}, // packets end 0, 32, ... 224 frames before a buffer's end
        {128, 48000, 96 / 48.0},
        {1024, 48000, 992 / 48.0},
        {480, 48000, 0},
        {960, 48000, 480 / 48.0},
        {110, 44100, 110 / 44.1 - 1 / 48.0}, // resampled: anywhere within the buffer
        {0, 48000, 0},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(ms(QuantumTracker::impliedBy(c.quantum, c.rate)), c.expectedMs, 1e-6)
            << c.quantum << " frames at " << c.rate;
    }
}

// The first buffer sets the quantum; another length takes over only after `repeats` buffers
// in a row, so that a merged or split fragment now and then changes nothing.
TEST(QuantumTracker, ChangesOnlyForARepeatedLength)
{
    QuantumTracker tracker;
    EXPECT_FALSE(tracker.note(0, 48000));
    EXPECT_TRUE(tracker.note(256, 48000));
    EXPECT_FALSE(tracker.note(512, 48000)); // two at once
    EXPECT_FALSE(tracker.note(256, 48000));
    EXPECT_FALSE(tracker.note(128, 48000)); // one split
    EXPECT_FALSE(tracker.note(128, 48000));
    EXPECT_FALSE(tracker.note(256, 48000));
    EXPECT_EQ(tracker.quantum(), 256u);
    for (int i = 1; i < QuantumTracker::repeats; ++i) {
        EXPECT_FALSE(tracker.note(128, 48000)) << i;
    }
    EXPECT_TRUE(tracker.note(128, 48000));
    EXPECT_EQ(tracker.quantum(), 128u);
    EXPECT_NEAR(ms(tracker.implied()), 96 / 48.0, 1e-6);
    EXPECT_NEAR(ms(tracker.duration()), 128 / 48.0, 1e-6);
    EXPECT_EQ(tracker.streamFrames(), 128);
}

// A length that is neither the quantum, several of it nor an even part of it shows a server
// cutting its own conversion's output: packet ends then fall anywhere in a fragment, so the
// grid must allow for just under a quantum. Merged and evenly split buffers do not count.
TEST(QuantumTracker, UnevenLengthsMakePacketEndsFallAnywhere)
{
    struct Case {
        const char* name;
        std::uint64_t lengths[4];
        bool uneven;
    };
    const Case cases[] = {
        {"exact", {120, 120, 120, 120}, false},
        {"two at once", {120, 240, 120, 120}, false},
        {"split in halves", {120, 60, 60, 120}, false},
        {"a frame short", {120, 119, 120, 120}, true},
        {"a head on its own", {120, 3, 117, 120}, true},
    };
    for (const Case& c : cases) {
        QuantumTracker tracker;
        for (const std::uint64_t length : c.lengths) {
            tracker.note(length, 48000);
        }
        EXPECT_EQ(tracker.quantum(), 120u) << c.name;
        EXPECT_EQ(tracker.uneven(), c.uneven) << c.name;
        EXPECT_NEAR(ms(tracker.implied()), c.uneven ? 120 / 48.0 - 1 / 48.0 : 0, 1e-6) << c.name;
    }
}

} // namespace
} // namespace ondrevo
