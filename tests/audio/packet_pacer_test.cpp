#include "audio/packet_pacer.h"

#include <chrono>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace ondrevo {
namespace {

using namespace std::chrono_literals;
using Clock = PacketPacer::Clock;

// The pacer on a clock of the test's own: time moves only when the test says, and the one
// timer the pacer may ask for fires when time reaches it.
struct PacerRig {
    struct Sent {
        std::chrono::nanoseconds at;
        std::uint8_t tag;
    };
    struct Recorder final : DatagramSink {
        explicit Recorder(PacerRig& owner) : rig(owner) {}
        void send(std::span<const std::uint8_t> datagram) override
        {
            rig.sent.push_back({rig.now - Clock::time_point{}, datagram[0]});
        }
        PacerRig& rig;
    };

    PacerRig() { pacer.activate(out); }

    void arrive(std::uint8_t tag) { pacer.send(std::vector<std::uint8_t>(972, tag)); }
    void advanceTo(std::chrono::nanoseconds t)
    {
        while (timer && Clock::time_point{} + t >= *timer + timerLateness) {
            now = *timer + timerLateness;
            timer.reset();
            pacer.release();
        }
        now = Clock::time_point{} + t;
    }
    std::vector<std::chrono::nanoseconds> times() const
    {
        std::vector<std::chrono::nanoseconds> at;
        for (const Sent& s : sent) {
            at.push_back(s.at);
        }
        return at;
    }

    // Each timer fires this much after the time it was set for, as on a busy machine.
    std::chrono::nanoseconds timerLateness{0};
    Clock::time_point now{};
    std::optional<Clock::time_point> timer;
    std::vector<Sent> sent;
    Recorder out{*this};
    PacketPacer pacer{[this] { return now; },
                      [this](std::chrono::nanoseconds delay) {
                          ASSERT_FALSE(timer) << "a second timer while one is set";
                          timer = now + delay;
                      }};
};

using Times = std::vector<std::chrono::nanoseconds>;

// A stall (nothing for 28 ms, then the two held up at once) costs one long interval: the
// catch-up goes at once, in order, and the grid keeps its phase, so that nothing after it
// is held for the stall.
TEST(PacketPacer, LetsAStallCatchUpWithoutMovingTheGrid)
{
    PacerRig rig;
    for (std::uint8_t i = 0; i < 3; ++i) {
        rig.advanceTo(i * 10ms);
        rig.arrive(i);
    }
    rig.advanceTo(48ms);
    rig.arrive(3);
    rig.arrive(4);
    for (std::uint8_t i = 5; i < 8; ++i) {
        rig.advanceTo(i * 10ms);
        rig.arrive(i);
    }
    rig.advanceTo(100ms);
    EXPECT_EQ(rig.times(), (Times{0ms, 10ms, 20ms, 48ms, 48ms, 50ms, 60ms, 70ms}));
    for (std::size_t i = 0; i < rig.sent.size(); ++i) {
        EXPECT_EQ(rig.sent[i].tag, i);
    }
}

// Arrivals that come 4 ms later from some point on, at their usual spacing, have shifted
// for good: the grid moves to them, so that one coming a little early after that waits for
// the new slot and not the old one.
TEST(PacketPacer, FollowsArrivalsThatShiftedForGood)
{
    PacerRig rig;
    const std::chrono::nanoseconds arrivals[] = {0ms, 10ms, 20ms, 34ms, 44ms, 54ms, 63500us};
    for (std::size_t i = 0; i < std::size(arrivals); ++i) {
        rig.advanceTo(arrivals[i]);
        rig.arrive(static_cast<std::uint8_t>(i));
    }
    rig.advanceTo(100ms);
    EXPECT_EQ(rig.times(), (Times{0ms, 10ms, 20ms, 34ms, 44ms, 54ms, 64ms}));
}

// A timer that fires late sends late, but the grid keeps its phase: the next datagram
// leaves on its own slot, not a period after the late send.
TEST(PacketPacer, KeepsItsPhaseWhenATimerFiresLate)
{
    PacerRig rig;
    rig.arrive(0);
    rig.advanceTo(5ms);
    rig.arrive(1); // waits for 10 ms; its timer fires at 13 ms
    rig.timerLateness = 3ms;
    rig.advanceTo(15ms);
    rig.timerLateness = 0ms;
    rig.arrive(2); // waits for 20 ms
    rig.advanceTo(50ms);
    EXPECT_EQ(rig.times(), (Times{0ms, 13ms, 20ms}));
}

TEST(PacketPacer, EarlyDatagramWaitsForItsSlotLateOneDoesNot)
{
    PacerRig rig;
    rig.arrive(0);
    rig.advanceTo(4ms);
    rig.arrive(1); // early: waits for 10 ms
    rig.advanceTo(10ms);
    rig.advanceTo(23ms);
    rig.arrive(2); // 3 ms late: at once
    rig.advanceTo(50ms);
    EXPECT_EQ(rig.times(), (Times{0ms, 10ms, 23ms}));
}

// A backlog (five at once) leaves within the longest hold, not five slots later.
TEST(PacketPacer, HoldsNoneLongerThanTheLongestHold)
{
    PacerRig rig;
    rig.arrive(0);
    rig.advanceTo(5ms);
    for (std::uint8_t i = 1; i <= 5; ++i) {
        rig.arrive(i);
    }
    rig.advanceTo(200ms);
    ASSERT_EQ(rig.sent.size(), 6u);
    for (const auto& s : rig.sent) {
        EXPECT_LE(s.at, 5ms + PacketPacer::maxHold);
    }
    EXPECT_EQ(rig.sent[1].at, 10ms);
    EXPECT_EQ(rig.sent[2].at, 20ms);
}

// How datagrams arrive, as offsets from an even 10 ms clock, and what the grid settles to:
// even arrivals (a little noise) end up leaving as they come; arrivals in pairs (long
// fragments cut by a shorter graph cycle: every other one 5 ms early) are held so that the
// later of a pair still has the most slack to spare. Both start 5 ms before the grid the
// first datagram set, and every interval on the way stays within a millisecond of 10 ms.
struct SettleCase {
    const char* name;
    std::chrono::nanoseconds (*offset)(int i);
    std::chrono::nanoseconds latestWait; // what the least waiting datagram waits at the end
};

const SettleCase settleCases[] = {
    {"Even", [](int i) -> std::chrono::nanoseconds { return -5ms + (i % 3) * 150us; }, 0ms},
    {"InPairs", [](int i) -> std::chrono::nanoseconds { return i % 2 == 0 ? -5ms : -10ms; },
     PacketPacer::maxSlack},
};

class PacerSettles : public testing::TestWithParam<SettleCase> {};

TEST_P(PacerSettles, WithTheSlackTheArrivalsNeed)
{
    const SettleCase& c = GetParam();
    PacerRig rig;
    rig.arrive(0);
    std::vector<std::chrono::nanoseconds> arrivals{0ms};
    for (int i = 1; i < 2000; ++i) {
        arrivals.push_back(i * 10ms + c.offset(i));
        rig.advanceTo(arrivals.back());
        rig.arrive(static_cast<std::uint8_t>(i));
    }
    rig.advanceTo(arrivals.back() + 50ms);
    ASSERT_EQ(rig.sent.size(), 2000u);
    for (std::size_t i = 1; i < rig.sent.size(); ++i) {
        const auto step = rig.sent[i].at - rig.sent[i - 1].at;
        EXPECT_GE(step, 9ms) << "datagram " << i;
        EXPECT_LE(step, 11ms) << "datagram " << i;
    }
    // The last window: the least waiting datagram waits what the arrivals need, give or
    // take the grid's last step.
    std::chrono::nanoseconds least = std::chrono::nanoseconds::max();
    for (std::size_t i = rig.sent.size() - PacketPacer::window; i < rig.sent.size(); ++i) {
        least = std::min(least, rig.sent[i].at - arrivals[i]);
    }
    using Ms = std::chrono::duration<double, std::milli>;
    EXPECT_NEAR(Ms(least).count(), Ms(c.latestWait).count(), 0.2);
}

INSTANTIATE_TEST_SUITE_P(PacketPacer, PacerSettles, testing::ValuesIn(settleCases),
                         [](const testing::TestParamInfo<SettleCase>& settle) {
                             return std::string(settle.param.name);
                         });

TEST(PacketPacer, ResetDropsWhatWaitsAndSendsNothingMore)
{
    PacerRig rig;
    rig.arrive(0);
    rig.arrive(1);
    rig.arrive(2);
    rig.pacer.reset();
    rig.advanceTo(100ms); // the timer set before reset fires
    rig.arrive(3);
    EXPECT_EQ(rig.sent.size(), 1u);
    EXPECT_EQ(rig.pacer.waiting(), 0u);
}

} // namespace
} // namespace ondrevo
