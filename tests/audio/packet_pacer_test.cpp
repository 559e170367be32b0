#include "audio/packet_pacer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace ondrevo {
namespace {

using namespace std::chrono_literals;
using Clock = PacketPacer::Clock;
using Ms = std::chrono::duration<double, std::milli>;

double ms(std::chrono::nanoseconds d)
{
    return Ms(d).count();
}

// The pacer behind a capture of the test's own: buffers of a quantum, their last frame
// captured on an even audio clock and reaching the pacer some residual delay later, cut into
// packets of 480 frames as the packetiser does. Time moves only when the test says, and the
// one timer the pacer may ask for fires when time reaches it.
struct PacerRig {
    struct Packet {
        Clock::time_point captured; // its last sample, on the audio clock
        Clock::time_point arrival;  // reached the pacer
        std::optional<Clock::time_point> sent;
    };
    struct Recorder final : DatagramSink {
        explicit Recorder(PacerRig& owner) : rig(owner) {}
        void send(std::span<const std::uint8_t> datagram) override
        {
            const std::size_t index =
                std::size_t{datagram[0]} << 16 | std::size_t{datagram[1]} << 8 | datagram[2];
            rig.order.push_back(index);
            rig.packets.at(index).sent = rig.now;
        }
        PacerRig& rig;
    };

    PacerRig() { pacer.activate(out); }

    void advanceTo(Clock::time_point t)
    {
        while (timer && t >= *timer + timerLateness) {
            now = std::max(now, *timer + timerLateness);
            timer.reset();
            pacer.release();
        }
        now = std::max(now, t);
    }

    // One buffer of `quantum` frames at `rate`, reaching the pacer `residual` after its last
    // frame was captured.
    void deliver(std::uint64_t quantum, double rate, std::chrono::nanoseconds residual)
    {
        inputSeconds += static_cast<double>(quantum) / rate;
        const Clock::time_point end =
            start + std::chrono::nanoseconds(static_cast<std::int64_t>(inputSeconds * 1e9));
        advanceTo(end + residual);
        const auto total = static_cast<std::uint64_t>(inputSeconds * PacketPacer::rate + 1e-6);
        const std::uint64_t frames = total - produced;
        produced = total;
        pacer.captured(end, frames, 0, quantum, rate);
        pending += frames;
        while (pending >= PacketPacer::framesPerPacket) {
            pending -= PacketPacer::framesPerPacket;
            const std::size_t index = packets.size();
            packets.push_back({end - std::chrono::nanoseconds(static_cast<std::int64_t>(
                                         static_cast<double>(pending) * 1e9 / PacketPacer::rate)),
                               now, std::nullopt});
            std::vector<std::uint8_t> datagram(972, 0);
            datagram[0] = static_cast<std::uint8_t>(index >> 16);
            datagram[1] = static_cast<std::uint8_t>(index >> 8);
            datagram[2] = static_cast<std::uint8_t>(index);
            pacer.send(datagram);
        }
    }

    // `seconds` of capture, buffer by buffer, each with the residual `jitter` gives it from
    // its number and the capture time of its last frame.
    using Jitter = std::function<std::chrono::nanoseconds(std::size_t, Clock::time_point)>;
    void play(double seconds, std::uint64_t quantum, double rate, const Jitter& jitter)
    {
        const double until = inputSeconds + seconds;
        while (inputSeconds < until) {
            const double next = inputSeconds + static_cast<double>(quantum) / rate;
            const Clock::time_point end =
                start + std::chrono::nanoseconds(static_cast<std::int64_t>(next * 1e9));
            deliver(quantum, rate, jitter(buffers++, end));
        }
    }

    void finish() { advanceTo(now + 100ms); }

    // How long after its last sample's capture each packet in [from, to) left.
    std::vector<std::chrono::nanoseconds> delays(std::size_t from, std::size_t to) const
    {
        std::vector<std::chrono::nanoseconds> d;
        for (std::size_t i = from; i < to; ++i) {
            d.push_back(*packets.at(i).sent - packets.at(i).captured);
        }
        return d;
    }

    Clock::time_point start = Clock::time_point{} + 1s;
    double inputSeconds = 0;
    std::uint64_t produced = 0;
    std::uint64_t pending = 0;
    std::size_t buffers = 0;
    std::chrono::nanoseconds timerLateness{0};
    Clock::time_point now = start;
    std::optional<Clock::time_point> timer;
    std::vector<Packet> packets;
    std::vector<std::size_t> order;
    Recorder out{*this};
    PacketPacer pacer{[this] { return now; },
                      [this](Clock::time_point when) {
                          ASSERT_FALSE(timer) << "a second timer while one is set";
                          timer = when;
                      }};
};

// Scheduling noise of up to 0.3 ms, spread evenly and the same in every run.
std::chrono::nanoseconds noise(std::size_t buffer, Clock::time_point = {})
{
    return std::chrono::nanoseconds(static_cast<std::int64_t>((buffer * 2654435761u) % 1000) * 300);
}

TEST(PacketPacer, ImpliedLatenessIsAQuantumLessWhatItSharesWithAPacket)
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
        EXPECT_NEAR(ms(PacketPacer::impliedBy(c.quantum, c.rate)), c.expectedMs, 1e-6)
            << c.quantum << " frames at " << c.rate;
    }
}

// Whatever the quantum, every packet leaves on an even grid that waits only as long as the
// latest completing packets need: what the quantum implies and the noise's p99.9, not a
// millisecond more. Before, a 256-frame graph sat 3 ms later than that, and a 128-frame one
// kept one packet in four late for good.
struct QuantumCase {
    const char* name;
    std::uint64_t quantum;
    double rate;
};

class PacerGrid : public testing::TestWithParam<QuantumCase> {};

TEST_P(PacerGrid, WaitsOnlyAsLongAsTheLatestPacketsNeed)
{
    const QuantumCase& c = GetParam();
    PacerRig rig;
    rig.play(20, c.quantum, c.rate, noise);
    rig.finish();
    const std::size_t settled = 200; // two seconds in
    ASSERT_GT(rig.packets.size(), 1900u);
    const double implied = ms(PacketPacer::impliedBy(c.quantum, c.rate));
    EXPECT_NEAR(ms(rig.pacer.delay()) - implied, 0.3, 0.05);

    int late = 0;
    for (std::size_t i = settled; i < rig.packets.size(); ++i) {
        const auto& p = rig.packets[i];
        ASSERT_TRUE(p.sent) << "packet " << i;
        const double interval = ms(*p.sent - *rig.packets[i - 1].sent);
        EXPECT_NEAR(interval, 10.0, 0.35) << "packet " << i;
        // None held longer than the grid needs, after its last sample's capture.
        EXPECT_LE(ms(*p.sent - p.captured), implied + 0.35) << "packet " << i;
        late += *p.sent == p.arrival && ms(*p.sent - p.captured) > ms(rig.pacer.delay()) + 1e-3;
    }
    EXPECT_LE(late, 5);
}

const QuantumCase quantumCases[] = {
    {"Graph256", 256, 48000},
    {"Graph128", 128, 48000},
    {"Graph1024", 1024, 48000},
    {"Fragments44k", 110, 44100},
};

INSTANTIATE_TEST_SUITE_P(PacketPacer, PacerGrid, testing::ValuesIn(quantumCases),
                         [](const testing::TestParamInfo<QuantumCase>& grid) {
                             return std::string(grid.param.name);
                         });

// Another client makes the graph run shorter cycles, then the longer ones again: the grid is
// re-derived each time. Falling, no interval shrinks by more than the pacer's step; rising,
// a few packets come late until the new quantum shows, and one interval grows by the
// difference, rather than every packet after it coming late.
TEST(PacketPacer, ReDerivesTheGridWhenTheQuantumChanges)
{
    PacerRig rig;
    rig.play(12, 256, 48000, noise);
    EXPECT_NEAR(ms(rig.pacer.delay()), 224 / 48.0 + 0.3, 0.05);
    const std::size_t fall = rig.packets.size();
    rig.play(12, 128, 48000, noise);
    EXPECT_NEAR(ms(rig.pacer.delay()), 96 / 48.0 + 0.3, 0.05);
    const std::size_t rise = rig.packets.size();
    rig.play(12, 256, 48000, noise);
    EXPECT_NEAR(ms(rig.pacer.delay()), 224 / 48.0 + 0.3, 0.05);
    rig.finish();

    int longer = 0;
    for (std::size_t i = 200; i < rig.packets.size(); ++i) {
        const double interval = ms(*rig.packets[i].sent - *rig.packets[i - 1].sent);
        EXPECT_GE(interval, 9.6) << "packet " << i;
        if (interval > 10.4) {
            ++longer;
            EXPECT_TRUE(i >= rise && i < rise + 5) << "packet " << i << ": " << interval << " ms";
            EXPECT_LE(interval, 10.3 + (224 - 96) / 48.0);
        }
    }
    EXPECT_LE(longer, 3);
    EXPECT_GT(fall, 0u);
}

// A server that hands over its fragments unevenly (PulseAudio's record stream: now and then
// two fragments in one read, or one split in two at the end of a memory block) keeps its
// quantum: the odd lengths neither re-derive the grid nor stretch an interval.
TEST(PacketPacer, OddBufferLengthsDoNotChangeTheQuantum)
{
    PacerRig rig;
    std::size_t b = 0;
    while (rig.inputSeconds < 12) {
        if (b % 7 == 3) {
            rig.deliver(220, 44100, noise(b)); // this fragment waited for the next one
        } else if (b % 11 == 5) {
            rig.deliver(60, 44100, noise(b) + std::chrono::microseconds(1134));
            rig.deliver(50, 44100, noise(b));
        } else {
            rig.deliver(110, 44100, noise(b));
        }
        ++b;
    }
    rig.finish();
    EXPECT_NEAR(ms(rig.pacer.impliedLateness()), 110 / 44.1 - 1 / 48.0, 1e-6);
    // The rare worst of the pattern (a split next to a merge) comes late until the p99.9
    // has seen it twice: a long interval and a short one, that once.
    int uneven = 0;
    for (std::size_t i = 200; i < rig.packets.size(); ++i) {
        const double interval = ms(*rig.packets[i].sent - *rig.packets[i - 1].sent);
        EXPECT_NEAR(interval, 10.0, 1.5) << "packet " << i;
        uneven += std::abs(interval - 10.0) > 0.35;
    }
    EXPECT_LE(uneven, 4);
}

// The work thread held up for 40 ms: what completed meanwhile leaves at once, in order, and
// the grid keeps its phase and its delay, so that nothing after the stall waits for it.
TEST(PacketPacer, LetsAStallCatchUpWithoutMovingTheGrid)
{
    PacerRig rig;
    rig.play(12, 256, 48000, noise);
    const auto delay = rig.pacer.delay();
    const std::size_t first = rig.packets.size();
    const Clock::time_point resume = rig.now + 40ms;
    rig.play(2, 256, 48000, [&](std::size_t b, Clock::time_point end) {
        return end < resume ? std::max(resume - end, noise(b)) : noise(b);
    });
    rig.finish();

    // The noise's own p99.9 moves by a microsecond as the window slides; the stall adds nothing.
    EXPECT_NEAR(ms(rig.pacer.delay()), ms(delay), 0.005);
    int caughtUp = 0;
    for (std::size_t i = first; i < rig.packets.size(); ++i) {
        const auto& p = rig.packets[i];
        if (p.arrival == resume && p.captured + delay < resume) {
            ++caughtUp;
            EXPECT_EQ(*p.sent, resume) << "packet " << i;
        } else if (p.captured > resume + 10ms) {
            EXPECT_NEAR(ms(*p.sent - p.captured), ms(delay), 0.005) << "packet " << i;
        }
    }
    EXPECT_GE(caughtUp, 3);
    EXPECT_TRUE(std::is_sorted(rig.order.begin(), rig.order.end()));
    EXPECT_EQ(rig.order.size(), rig.packets.size());
}

// A timer that fires late sends late, but the grid keeps its phase: the next datagram
// leaves on its own slot, not a period after the late send.
TEST(PacketPacer, KeepsItsPhaseWhenATimerFiresLate)
{
    PacerRig rig;
    rig.play(3, 256, 48000, noise);
    rig.timerLateness = 3ms;
    const std::size_t late = rig.packets.size();
    while (rig.packets.size() <= late || !rig.packets[late].sent) {
        rig.deliver(256, 48000, noise(rig.buffers++));
    }
    rig.timerLateness = 0ms;
    rig.play(1, 256, 48000, noise);
    rig.finish();
    const auto delay = rig.pacer.delay();
    EXPECT_NEAR(ms(*rig.packets[late].sent - rig.packets[late].captured), ms(delay) + 3, 0.05);
    for (std::size_t i = late + 1; i < rig.packets.size(); ++i) {
        EXPECT_NEAR(ms(*rig.packets[i].sent - rig.packets[i].captured), ms(delay), 0.05)
            << "packet " << i;
    }
}

TEST(PacketPacer, ResetDropsWhatWaitsAndSendsNothingMore)
{
    PacerRig rig;
    rig.play(1, 1024, 48000, noise); // long buffers: packets wait for their slots
    ASSERT_GT(rig.pacer.waiting(), 0u);
    const std::size_t sent = rig.order.size();
    rig.pacer.reset();
    rig.finish(); // the timer set before reset fires
    rig.pacer.captured(rig.now, 960, 0, 1024, 48000);
    rig.pacer.send(std::vector<std::uint8_t>(972, 0));
    rig.finish();
    EXPECT_EQ(rig.order.size(), sent);
    EXPECT_EQ(rig.pacer.waiting(), 0u);
}

} // namespace
} // namespace ondrevo
