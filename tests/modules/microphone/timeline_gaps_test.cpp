#include "modules/microphone/timeline_gaps.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <vector>

namespace {

using ondrevo::TimelineGaps;

constexpr double rate = 48000;
constexpr std::int64_t cycleNs = 5'333'333; // 256 frames

// One process callback as the graph reports it.
struct Cycle {
    std::uint64_t ticks;
    std::int64_t nowNs;
    std::uint64_t frames;
};

// `count` steady cycles of 256 frames from `ticks` at `nowNs`.
void steady(std::vector<Cycle>& cycles, std::uint64_t& ticks, std::int64_t& nowNs, int count,
            std::uint64_t frames = 256)
{
    for (int i = 0; i < count; ++i) {
        ticks += 256;
        nowNs += cycleNs;
        cycles.push_back({ticks, nowNs, frames});
    }
}

std::uint64_t lostOver(const std::vector<Cycle>& cycles, double tickRate = rate)
{
    TimelineGaps gaps;
    std::uint64_t lost = 0;
    for (const auto& c : cycles) {
        lost += gaps.cycle(c.ticks, c.nowNs, tickRate, c.frames, rate);
    }
    return lost;
}

TEST(TimelineGaps, CountsCyclesTheClientMissedAndNothingElse)
{
    struct Case {
        const char* what;
        std::vector<Cycle> cycles;
        std::uint64_t lost;
    };
    std::vector<Case> cases;
    {
        // A data thread held up for 300 ms: the graph ran 56 cycles, one buffer came.
        std::vector<Cycle> c;
        std::uint64_t ticks = 1'000'000;
        std::int64_t now = 1'000'000'000;
        steady(c, ticks, now, 100);
        ticks += 57 * 256;
        now += 57 * cycleNs;
        c.push_back({ticks, now, 256});
        steady(c, ticks, now, 100);
        cases.push_back({"stall", c, 56 * 256});
    }
    {
        // The same stall, but the missed cycles' buffers were queued and all come at once.
        std::vector<Cycle> c;
        std::uint64_t ticks = 0;
        std::int64_t now = 0;
        steady(c, ticks, now, 50);
        ticks += 4 * 256;
        now += 4 * cycleNs;
        c.push_back({ticks, now, 4 * 256});
        steady(c, ticks, now, 50);
        cases.push_back({"catch-up", c, 0});
    }
    {
        // The stream moved to a new driver whose position is far ahead: no more than the
        // time that passed.
        std::vector<Cycle> c;
        std::uint64_t ticks = 0;
        std::int64_t now = 0;
        steady(c, ticks, now, 50);
        ticks += 1'000'000'000;
        now += cycleNs;
        c.push_back({ticks, now, 256});
        steady(c, ticks, now, 50);
        cases.push_back({"driver ahead", c, 0});
    }
    {
        // ... or behind: a new start.
        std::vector<Cycle> c;
        std::uint64_t ticks = 5'000'000;
        std::int64_t now = 0;
        steady(c, ticks, now, 50);
        ticks = 100;
        now += cycleNs;
        c.push_back({ticks, now, 256});
        steady(c, ticks, now, 50);
        cases.push_back({"driver behind", c, 0});
    }
    {
        // A resampled stream: 278 or 279 frames for each 256-frame cycle at 44.1 kHz, over
        // ten seconds, counts nothing.
        std::vector<Cycle> c;
        std::uint64_t ticks = 0;
        std::int64_t now = 0;
        double made = 0;
        std::uint64_t handed = 0;
        for (int i = 0; i < 1800; ++i) {
            ticks += 256;
            now += 5'804'989;
            made += 256.0 * rate / 44100;
            const auto frames = static_cast<std::uint64_t>(made) - handed;
            handed += frames;
            c.push_back({ticks, now, frames});
        }
        TimelineGaps gaps;
        std::uint64_t lost = 0;
        for (const auto& cycle : c) {
            lost += gaps.cycle(cycle.ticks, cycle.nowNs, 44100, cycle.frames, rate);
        }
        EXPECT_EQ(lost, 0u) << "resampled";
    }
    for (const auto& c : cases) {
        EXPECT_EQ(lostOver(c.cycles), c.lost) << c.what;
    }
}

TEST(TimelineGaps, SmallShortfallsAddUpToACount)
{
    // One frame short each cycle: nothing until they reach the slack, then all of it, and
    // nothing of it twice.
    std::vector<Cycle> c;
    std::uint64_t ticks = 0;
    std::int64_t now = 0;
    steady(c, ticks, now, 1000, 255);
    const std::uint64_t lost = lostOver(c);
    EXPECT_GE(lost, 999u - static_cast<std::uint64_t>(TimelineGaps::slackSeconds * rate));
    EXPECT_LE(lost, 999u);
}

TEST(TimelineGaps, ResetStartsTheTimelineAgain)
{
    TimelineGaps gaps;
    EXPECT_EQ(gaps.cycle(1000, 1'000'000, rate, 256, rate), 0u);
    gaps.reset();
    // Seconds later, after a new start: not a gap.
    EXPECT_EQ(gaps.cycle(1000 + 480000, 11'000'000'000, rate, 256, rate), 0u);
    EXPECT_EQ(gaps.cycle(1000 + 480256, 11'005'333'333, rate, 256, rate), 0u);
}

} // namespace
