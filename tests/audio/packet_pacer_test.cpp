#include "audio/packet_pacer.h"

#include <chrono>
#include <gtest/gtest.h>
#include <optional>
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
        while (timer && Clock::time_point{} + t >= *timer) {
            now = *timer;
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

TEST(PacketPacer, SpreadsABurstOntoTheGridInOrder)
{
    PacerRig rig;
    rig.arrive(0); // the first leaves at once and sets the grid
    rig.advanceTo(21ms);
    rig.arrive(1); // late: at once, and the grid moves to it
    rig.arrive(2);
    rig.arrive(3);
    rig.advanceTo(60ms);
    EXPECT_EQ(rig.times(), (Times{0ms, 21ms, 31ms, 41ms}));
    for (std::size_t i = 0; i < rig.sent.size(); ++i) {
        EXPECT_EQ(rig.sent[i].tag, i);
    }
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

// Arrivals that come steadily 5 ms before their slots: the grid creeps towards them until
// they wait only the slack, half the excess a window, a millisecond at most at a time.
TEST(PacketPacer, SettlesWithTheSlackBehindTheArrivals)
{
    PacerRig rig;
    rig.arrive(0);
    std::chrono::nanoseconds t = 0ms;
    for (int i = 1; i < 2000; ++i) {
        t = i * 10ms - 5ms;
        rig.advanceTo(t);
        rig.arrive(static_cast<std::uint8_t>(i));
    }
    rig.advanceTo(t + 50ms);
    ASSERT_EQ(rig.sent.size(), 2000u);
    // At the end each leaves the slack after it arrived, 10 ms apart.
    const auto last = rig.sent.back().at;
    EXPECT_NEAR(static_cast<double>((last - t).count()),
                static_cast<double>(std::chrono::nanoseconds(PacketPacer::slack).count()), 1e5);
    for (std::size_t i = 1; i < rig.sent.size(); ++i) {
        const auto step = rig.sent[i].at - rig.sent[i - 1].at;
        EXPECT_GE(step, 9ms);
        EXPECT_LE(step, 11ms);
    }
}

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
