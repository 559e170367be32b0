#include "audio/release_queue.h"

#include <chrono>
#include <cstdint>
#include <gtest/gtest.h>
#include <optional>
#include <vector>

namespace ondrevo {
namespace {

using namespace std::chrono_literals;
using Clock = ReleaseQueue::Clock;

struct Rig {
    struct Out final : DatagramSink {
        explicit Out(Rig& owner) : rig(owner) {}
        void send(std::span<const std::uint8_t> datagram) override
        {
            rig.sent.push_back({datagram[0], rig.now});
        }
        Rig& rig;
    };
    struct Sent {
        std::uint8_t id;
        Clock::time_point at;
    };

    Rig() { queue.activate(out); }
    void push(std::uint8_t id, Clock::time_point slot)
    {
        queue.push(slot, now, std::vector<std::uint8_t>{id});
    }
    void advanceTo(Clock::time_point t)
    {
        while (timer && *timer <= t) {
            now = *timer;
            timer.reset();
            queue.release();
        }
        now = t;
    }

    Clock::time_point now = Clock::time_point(1s);
    std::optional<Clock::time_point> timer;
    std::vector<Sent> sent;
    Out out{*this};
    ReleaseQueue queue{[this] { return now; },
                       [this](Clock::time_point when) {
                           ASSERT_FALSE(timer) << "a second timer while one is set";
                           timer = when;
                       }};
};

// Each leaves at its slot, or at once when the slot has passed, in the order they came: a
// later datagram with an earlier slot waits for the one before it.
TEST(ReleaseQueue, SendsAtTheSlotInArrivalOrder)
{
    Rig rig;
    const Clock::time_point t = rig.now;
    rig.push(1, t - 1ms); // late: at once
    rig.push(2, t + 4ms);
    rig.push(3, t + 2ms);
    rig.advanceTo(t + 3ms);
    ASSERT_EQ(rig.sent.size(), 1u);
    rig.advanceTo(t + 20ms);
    ASSERT_EQ(rig.sent.size(), 3u);
    EXPECT_EQ(rig.sent[0].id, 1);
    EXPECT_EQ(rig.sent[0].at, t);
    EXPECT_EQ(rig.sent[1].id, 2);
    EXPECT_EQ(rig.sent[1].at, t + 4ms);
    EXPECT_EQ(rig.sent[2].id, 3);
    EXPECT_EQ(rig.sent[2].at, t + 4ms);
}

// However far off its slot says (a clock that jumped, a grid gone wrong), no datagram waits
// longer than the bound after it arrived.
TEST(ReleaseQueue, HoldsNoneLongerThanTheBound)
{
    Rig rig;
    const Clock::time_point t = rig.now;
    rig.push(1, t + 10s);
    rig.advanceTo(t + 5ms);
    rig.push(2, t + 10s);
    rig.advanceTo(t + 1s);
    ASSERT_EQ(rig.sent.size(), 2u);
    EXPECT_EQ(rig.sent[0].at, t + ReleaseQueue::maxHold);
    EXPECT_EQ(rig.sent[1].at, t + 5ms + ReleaseQueue::maxHold);
}

TEST(ReleaseQueue, ResetDropsWhatWaits)
{
    Rig rig;
    rig.push(1, rig.now + 5ms);
    rig.queue.reset();
    EXPECT_EQ(rig.queue.waiting(), 0u);
    rig.advanceTo(rig.now + 1s);
    rig.push(2, rig.now);
    EXPECT_TRUE(rig.sent.empty());
}

} // namespace
} // namespace ondrevo
