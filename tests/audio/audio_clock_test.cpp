#include "audio/audio_clock.h"
#include "audio/stream_format.h"

#include <chrono>
#include <cstdint>
#include <gtest/gtest.h>

namespace ondrevo {
namespace {

using namespace std::chrono_literals;
using Clock = AudioClock::Clock;

constexpr std::chrono::nanoseconds quantum = 5333333ns; // 256 frames

// Buffers of 256 frames whose capture times come `late` after the audio clock's own.
struct Feed {
    void buffer(std::chrono::nanoseconds late = 0ns)
    {
        position += 256;
        clock.note(zero + stream_format::framesToTime(static_cast<double>(position)) + late,
                   static_cast<std::uint64_t>(position), quantum);
    }
    AudioClock clock;
    Clock::time_point zero = Clock::time_point(10s);
    std::int64_t position = 0;
};

// The clock is the least delayed word of the window, whatever came later or went before it.
TEST(AudioClock, IsTheEarliestWordOfItsWindow)
{
    Feed feed;
    EXPECT_FALSE(feed.clock.known());
    feed.buffer(700us);
    feed.buffer(200us);
    feed.buffer(900us);
    EXPECT_EQ(feed.clock.offset(), feed.zero.time_since_epoch() + 200us);
    EXPECT_EQ(feed.clock.at(48000), feed.zero + 1s + 200us);
    // Two seconds on, that word is gone and the least since is the clock.
    for (int i = 0; i < 400; ++i) {
        feed.buffer(300us + std::chrono::microseconds(i % 5 * 10));
    }
    EXPECT_EQ(feed.clock.offset(), feed.zero.time_since_epoch() + 300us);
    EXPECT_EQ(feed.clock.reanchors(), 0);
}

// Frames never delivered and never counted (a source that resumed after 1.5 s) move every
// later word: after a few buffers the clock is theirs, not the old one. Lateness of less than
// a quantum, a single late buffer, or one buffer short of the count, leave it alone.
TEST(AudioClock, ReAnchorsAfterAGapButNotForLateBuffers)
{
    struct Case {
        const char* name;
        std::chrono::nanoseconds shift;
        int buffers;
        bool reanchors;
    };
    const Case cases[] = {
        {"gap of 1.5 s", 1500ms, AudioClock::reanchorAfter, true},
        {"gap just over a quantum", quantum + 100us, AudioClock::reanchorAfter, true},
        {"late by less than a quantum", quantum - 100us, 50, false},
        {"one buffer short", 1500ms, AudioClock::reanchorAfter - 1, false},
    };
    for (const Case& c : cases) {
        Feed feed;
        for (int i = 0; i < 100; ++i) {
            feed.buffer(100us);
        }
        for (int i = 0; i < c.buffers; ++i) {
            feed.buffer(c.shift + 100us);
        }
        feed.buffer(c.reanchors ? c.shift + 100us : 100us);
        const auto expected = feed.zero.time_since_epoch() + 100us + (c.reanchors ? c.shift : 0ns);
        EXPECT_EQ(feed.clock.offset(), expected) << c.name;
        EXPECT_EQ(feed.clock.reanchors(), c.reanchors ? 1 : 0) << c.name;
    }
}

// A catch-up after a stall (buffers that reached the capture late, timed as they came)
// lies above the clock only until the backlog is read: the earlier word comes back as the
// clock with the last of them, whether or not the run was long enough to re-anchor.
TEST(AudioClock, ACatchUpGivesTheClockBack)
{
    Feed feed;
    for (int i = 0; i < 100; ++i) {
        feed.buffer(100us);
    }
    // 60 buffers (320 ms) timed at the moment the stall ended.
    const Clock::time_point resumed =
        feed.zero + stream_format::framesToTime(static_cast<double>(feed.position + 60 * 256)) +
        100us;
    for (int i = 0; i < 60; ++i) {
        feed.position += 256;
        feed.clock.note(resumed, static_cast<std::uint64_t>(feed.position), quantum);
    }
    feed.buffer(100us);
    EXPECT_EQ(feed.clock.offset(), feed.zero.time_since_epoch() + 100us);
}

} // namespace
} // namespace ondrevo
