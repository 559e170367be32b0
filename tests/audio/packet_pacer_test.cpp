#include "audio/packet_pacer.h"
#include "audio/quantum_tracker.h"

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
        std::chrono::nanoseconds gridDelay{}; // the pacer's delay for it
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
    // frame was captured, cut into packets as the packetiser does. `lost` frames (at 48 kHz)
    // before it were never delivered and are told; a `gap` of capture is never delivered and
    // not told. The capture times the pacer is told are `stampLate` after the true ones (a
    // capture that times buffers as they reach it); the test judges by the true ones. Each
    // packet keeps the delay the pacer took for it.
    void deliver(std::uint64_t quantum, double rate, std::chrono::nanoseconds residual,
                 std::uint64_t lost = 0, std::chrono::nanoseconds gap = {},
                 std::chrono::nanoseconds stampLate = {})
    {
        inputSeconds += static_cast<double>(quantum) / rate + static_cast<double>(lost) / 48000 +
                        std::chrono::duration<double>(gap).count();
        skipped += lost + static_cast<std::uint64_t>(
                              std::llround(std::chrono::duration<double>(gap).count() * 48000));
        const Clock::time_point end =
            start + std::chrono::nanoseconds(static_cast<std::int64_t>(inputSeconds * 1e9));
        advanceTo(end + residual);
        const auto total = static_cast<std::uint64_t>(inputSeconds * 48000 + 1e-6) - skipped;
        const std::uint64_t frames = total - produced;
        produced = total;
        pending += frames;
        lostToTell += lost;
        if (lost > 0) {
            endsBefore.clear();
        }
        bool first = true;
        while (pending >= 480) {
            pending -= 480;
            const std::size_t index = packets.size();
            const Clock::time_point captured =
                end - std::chrono::nanoseconds(
                          static_cast<std::int64_t>(static_cast<double>(pending) * 1e9 / 48000));
            packets.push_back({captured, now, std::nullopt});
            const Clock::time_point stamped = captured + stampLate;
            std::vector<std::uint8_t> datagram(972, 0);
            datagram[0] = static_cast<std::uint8_t>(index >> 16);
            datagram[1] = static_cast<std::uint8_t>(index >> 8);
            datagram[2] = static_cast<std::uint8_t>(index);
            pacer.send(CapturedPacket{datagram, stamped, pending, lostToTell, quantum, rate, first,
                                      first ? std::span<const std::uint64_t>(quantaBefore)
                                            : std::span<const std::uint64_t>(),
                                      first ? std::span<const BufferEnd>(endsBefore)
                                            : std::span<const BufferEnd>()});
            quantaBefore.clear();
            endsBefore.clear();
            quantumChanges += pacer.impliedLateness() != implied;
            implied = pacer.impliedLateness();
            packets.back().gridDelay = pacer.delay();
            lostToTell = 0;
            first = false;
        }
        if (first) {
            quantaBefore.push_back(quantum);
            endsBefore.push_back({end + stampLate, pending});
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
            const std::size_t b = buffers++;
            deliver(quantum, rate, jitter(b, end), 0, {}, stamp ? stamp(b, end) : 0ns);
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
    std::uint64_t skipped = 0;
    std::uint64_t pending = 0;
    std::uint64_t lostToTell = 0;
    std::vector<std::uint64_t> quantaBefore; // of the buffers that completed no packet
    std::vector<BufferEnd> endsBefore;       // the same buffers'
    std::chrono::nanoseconds implied{};      // the pacer's, after the last packet
    int quantumChanges = 0;
    std::size_t buffers = 0;
    std::chrono::nanoseconds timerLateness{0};
    Jitter stamp; // how late play() times its buffers, when it does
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

// One buffer reaching the pacer `late` after its last frame, `lost` frames after the one
// before it, and on one that completes a packet, so that its lateness counts.
void lateOnAPacket(PacerRig& rig, std::chrono::nanoseconds late, std::uint64_t lost = 0)
{
    while (rig.pending < 480 - 256) {
        rig.deliver(256, 48000, noise(rig.buffers++));
    }
    rig.deliver(256, 48000, late, lost);
    ++rig.buffers;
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
    const double implied = ms(QuantumTracker::impliedBy(c.quantum, c.rate));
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
// re-derived each time. Falling, no packet needs the old delay, so it falls at once: one
// interval shrinks by the difference (a packet early, which a receiver only buffers), rather
// than the grid staying late for seconds; rising, a few packets come late until the new
// quantum shows, and one interval grows by the difference, rather than every packet after
// it coming late.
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
    int shorter = 0;
    for (std::size_t i = 200; i < rig.packets.size(); ++i) {
        const double interval = ms(*rig.packets[i].sent - *rig.packets[i - 1].sent);
        if (interval < 9.6) {
            ++shorter;
            EXPECT_TRUE(i >= fall && i < fall + 5) << "packet " << i << ": " << interval << " ms";
            EXPECT_GE(interval, 9.65 - (224 - 96) / 48.0);
        }
        if (interval > 10.4) {
            ++longer;
            EXPECT_TRUE(i >= rise && i < rise + 5) << "packet " << i << ": " << interval << " ms";
            EXPECT_LE(interval, 10.3 + (224 - 96) / 48.0);
        }
    }
    EXPECT_LE(longer, 3);
    EXPECT_EQ(shorter, 1);
}

// A server that hands over its fragments unevenly (PulseAudio's record stream: now and then
// two fragments in one read, or one split in two at the end of a memory block) keeps its
// quantum: the odd lengths neither re-derive the grid nor stretch an interval. Also when
// the merged fragments are the ones that complete the packets (every third here, about one
// a packet): the quantum is told by every buffer, not only by those that complete one.
TEST(PacketPacer, OddBufferLengthsDoNotChangeTheQuantum)
{
    for (const std::size_t merged : {std::size_t{7}, std::size_t{3}}) {
        PacerRig rig;
        std::size_t b = 0;
        while (rig.inputSeconds < 12) {
            if (b % merged == merged / 2) {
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
        EXPECT_EQ(rig.quantumChanges, 1);
        // The rare worst of the pattern (a packet ending in the first of two merged
        // fragments) comes late until the window has seen it: a long interval, longer by at
        // most the fragment it waited for, and a short one after it, shorter by as much.
        int uneven = 0;
        for (std::size_t i = 200; i < rig.packets.size(); ++i) {
            const double interval = ms(*rig.packets[i].sent - *rig.packets[i - 1].sent);
            EXPECT_GT(interval, 10.0 - 110 / 44.1 - 0.35) << "packet " << i;
            EXPECT_LT(interval, 10.0 + 110 / 44.1 + 0.35) << "packet " << i;
            uneven += std::abs(interval - 10.0) > 0.35;
        }
        EXPECT_LE(uneven, 4) << "one in " << merged << " merged";
    }
}

// PulseAudio at 48 kHz from a source of its own rate: fragments of 119 or 120 frames, so
// that packet ends wander through them, and now and then a fragment's first frames handed
// over on their own, together with its rest. `spike` says how late, beyond the noise, a
// fragment reaches the pacer, from its number and the frames it carries after the packet
// it completes (none when it completes none).
struct SplitFragments {
    std::size_t endedInAHead = 0;
    std::size_t spiked = 0;
};

SplitFragments playSplitFragments(
    PacerRig& rig, double seconds,
    const std::function<std::chrono::nanoseconds(std::size_t, std::optional<std::uint64_t>)>& spike)
{
    SplitFragments played;
    std::size_t b = 0;
    while (rig.inputSeconds < seconds) {
        const std::uint64_t fragment = b % 5 == 2 ? 119 : 120;
        const std::uint64_t total = rig.pending + fragment;
        const std::optional<std::uint64_t> after =
            total >= 480 ? std::optional<std::uint64_t>(total - 480) : std::nullopt;
        const std::chrono::nanoseconds extra = spike(b, after);
        played.spiked += extra > 0ns;
        if (b % 9 == 4) {
            const std::uint64_t head = 1 + (b / 9) % 6;
            const auto rest = std::chrono::nanoseconds((fragment - head) * 1'000'000'000 / 48000);
            const std::size_t before = rig.packets.size();
            rig.deliver(head, 48000, rest + noise(b) + extra);
            played.endedInAHead += rig.packets.size() - before;
            rig.deliver(fragment - head, 48000, noise(b) + extra);
        } else {
            rig.deliver(fragment, 48000, noise(b) + extra);
        }
        ++b;
    }
    rig.finish();
    return played;
}

// A packet that ends in a split fragment's head waits for the rest's end, as any packet
// ending inside a fragment does; taken for lateness of its own on top of the fragment's
// (nearly a fragment), that one packet held the grid back by ~2.4 ms for the whole window.
// And the grid allows for packet ends anywhere in a fragment, so that packets leave on it:
// had it waited for none, every packet would leave as it came, at the wandering phase of the
// fragments, and a stall that moved that phase would move the stream.
TEST(PacketPacer, APacketEndingInTheHeadOfASplitFragmentDoesNotMoveTheGrid)
{
    PacerRig rig;
    const SplitFragments played =
        playSplitFragments(rig, 20, [](std::size_t, std::optional<std::uint64_t>) { return 0ns; });

    ASSERT_GE(played.endedInAHead, 3u);
    EXPECT_TRUE(rig.pacer.impliedLateness() > 0ns);
    // Once the packet ends have wandered through a whole fragment a few times (in about four
    // seconds), meeting the noise at every phase.
    const std::size_t swept = 400;
    const std::chrono::nanoseconds steady = rig.packets.at(swept).gridDelay;
    std::chrono::nanoseconds highest = steady;
    for (std::size_t i = swept; i < rig.packets.size(); ++i) {
        highest = std::max(highest, rig.packets[i].gridDelay);
        const double interval = ms(*rig.packets[i].sent - *rig.packets[i - 1].sent);
        EXPECT_NEAR(interval, 10.0, 0.35) << "packet " << i;
    }
    EXPECT_LT(ms(highest - steady), 0.1);
    // No longer than a packet ending at a fragment's first frame and the noise's worst.
    EXPECT_LE(ms(highest), 119 / 48.0 + 0.3 + 0.05);
}

// An even quantum now and then handed over in two halves, both when the whole is done (a
// server that splits a cycle at the end of a memory block): a packet that ends in the first
// half waits for the second, as any packet ending inside a quantum does, and is judged by
// the quantum's end. Judged by the half's own end it looked late by half a quantum, and
// held the grid back by that much for the whole window.
TEST(PacketPacer, APacketEndingInTheFirstHalfOfASplitQuantumDoesNotMoveTheGrid)
{
    PacerRig rig;
    std::size_t endedInAHalf = 0;
    std::size_t b = 0;
    while (rig.inputSeconds < 12) {
        if (b % 7 == 3) {
            const std::size_t before = rig.packets.size();
            rig.deliver(128, 48000,
                        std::chrono::nanoseconds(128 * 1'000'000'000LL / 48000) + noise(b));
            endedInAHalf += rig.packets.size() - before;
            rig.deliver(128, 48000, noise(b));
        } else {
            rig.deliver(256, 48000, noise(b));
        }
        ++b;
    }
    rig.finish();
    ASSERT_GE(endedInAHalf, 3u);
    // What the quantum implies, and the noise.
    EXPECT_NEAR(ms(rig.pacer.delay()), 224 / 48.0 + 0.3, 0.05);
}

// An even quantum now and then handed over two at once, when the second is done: a packet
// that ended in the first waited a whole quantum more, and the grid waits for that too, once
// it has seen it, so that such packets leave on the grid rather than late every time.
TEST(PacketPacer, APacketEndingInTheFirstOfTwoQuantaHandedOverTogetherWaitsForBoth)
{
    PacerRig rig;
    std::size_t b = 0;
    while (rig.inputSeconds < 12) {
        rig.deliver(b % 5 == 2 ? 512 : 256, 48000, noise(b));
        ++b;
    }
    rig.finish();
    int off = 0;
    for (std::size_t i = 200; i < rig.packets.size(); ++i) {
        off += std::abs(ms(*rig.packets[i].sent - *rig.packets[i - 1].sent) - 10.0) > 0.35;
    }
    EXPECT_LE(off, 2);
}

// PulseAudio resampling for the stream: fragments of exactly 120 frames, four to a packet,
// and now and then one whose last frame the server keeps back and hands over just before the
// next fragment, a fragment late; every piece timed as it reaches the capture, as PulseAudio's
// are. Four fragments make a packet, so where those frames fall among the packets stays put
// for seconds: where they end a packet, every packet waits for the next fragment; elsewhere
// none does. The server moves that phase as it likes (once with a stall's backlog). The
// fragment of each packet that keeps its last frame back is `from` for six seconds, then `to`
// for longer than the pacer's window of residuals remembers.
void playLockedPhase(PacerRig& rig, std::size_t from, std::size_t to)
{
    std::size_t b = 0;
    bool owed = false; // a frame kept back from the fragment before
    while (rig.inputSeconds < 24) {
        const std::size_t leftBehind = rig.inputSeconds < 6 ? from : to;
        if (owed) {
            const auto late = std::chrono::nanoseconds(2500us) + noise(b);
            rig.deliver(1, 48000, late, 0, {}, late);
        }
        owed = b % 4 == leftBehind;
        rig.deliver(owed ? 119 : 120, 48000, noise(b), 0, {}, noise(b));
        ++b;
    }
    rig.finish();
}

// However the phase lies, the audio clock is told by every fragment, and the grid waits for
// the worst phase, just under a fragment. Told only by the buffers that completed a packet,
// the clock learnt the kept-back frames' late time alone while they ended packets; and
// waiting for the phase it saw, the grid left packets a fragment later then. Either moved the
// stream's level by a fragment when the server moved the phase.
TEST(PacketPacer, AFragmentPhaseThatStaysPutDoesNotMoveTheGridWhenItMoves)
{
    const struct {
        const char* name;
        std::size_t from;
        std::size_t to;
    } cases[] = {
        {"kept-back frames ending packets, then inside them", 3, 1},
        {"kept-back frames inside packets, then ending them", 1, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PacerRig rig;
        playLockedPhase(rig, c.from, c.to);
        // The level over the second and a half before the phase moved, and from a second after
        // it to the end.
        const auto packetAt = [](double seconds) {
            return static_cast<std::size_t>(seconds * 100);
        };
        const auto before = rig.delays(packetAt(4.4), packetAt(5.9));
        const auto after = rig.delays(packetAt(7), packetAt(23.5));
        const auto [lowBefore, highBefore] = std::minmax_element(before.begin(), before.end());
        const auto [lowAfter, highAfter] = std::minmax_element(after.begin(), after.end());
        EXPECT_LT(ms(*highAfter - *lowBefore), 0.35);
        EXPECT_LT(ms(*highBefore - *lowAfter), 0.35);
        // No longer than a packet whose last frame came a fragment late, and the noise.
        EXPECT_LE(ms(std::max(*highBefore, *highAfter)), 2.5 + 0.3 + 0.05);
    }
}

// Fragments cut unevenly, and now and then one that reaches the pacer 1.5 ms late: each time
// one whose packet ended near its end, so that the packet itself waited no longer than one
// ending early in an ordinary fragment. The grid waits for what the packets needed, the
// fragment and the wake-up together, not for the worst phase (just under a fragment) and
// the worst wake-up added up: that sum held PulseAudio's packets about 3 ms longer than any
// of them needed.
TEST(PacketPacer, UnevenFragmentsWaitForWhatThePacketsNeededNotForTheWorstOfEachAddedUp)
{
    PacerRig rig;
    const SplitFragments played =
        playSplitFragments(rig, 20, [](std::size_t b, std::optional<std::uint64_t> after) {
            return after && *after <= 10 && b % 3 == 0 ? std::chrono::nanoseconds(1500us) : 0ns;
        });
    ASSERT_GE(played.spiked, 20u);
    const double worstNeeded = 119 / 48.0 + 0.3;
    for (std::size_t i = 200; i < rig.packets.size(); ++i) {
        EXPECT_LE(ms(rig.packets[i].gridDelay), worstNeeded + 0.05) << "packet " << i;
        EXPECT_LE(ms(*rig.packets[i].sent - rig.packets[i].captured), worstNeeded + 0.05)
            << "packet " << i;
    }
}

// Fragments cut unevenly, and once, ten seconds in, one that reaches the pacer 3 ms late (a
// server's wake-up on a loaded machine; PulseAudio's fragments are timed as they reach the
// client). That packet leaves late, at once, and the grid stays where it was: taken for the
// grid's delay, that one wake-up held every packet of the window back by as much, and the
// stream's level moved by more than a millisecond.
TEST(PacketPacer, OneLateWakeUpAmongManyDoesNotHoldTheGrid)
{
    PacerRig rig;
    const SplitFragments played =
        playSplitFragments(rig, 20, [](std::size_t b, std::optional<std::uint64_t> after) {
            return after && b >= 4000 && b < 4004 ? std::chrono::nanoseconds(3ms) : 0ns;
        });
    ASSERT_EQ(played.spiked, 1u);
    const std::chrono::nanoseconds steady = rig.packets.at(400).gridDelay;
    int late = 0;
    for (std::size_t i = 400; i < rig.packets.size(); ++i) {
        EXPECT_LT(ms(rig.packets[i].gridDelay - steady), 0.1) << "packet " << i;
        late += ms(*rig.packets[i].sent - rig.packets[i].captured) > ms(steady) + 0.1;
    }
    EXPECT_EQ(late, 1);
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

// The work thread held 300 ms early in a stream, while the residual window holds little: the
// buffers just after its catch-up come late by the backlog's own sending, and taken for the
// steady delay they held the grid back for the whole window.
TEST(PacketPacer, TheAftermathOfAStallIsNotTheSteadyDelay)
{
    PacerRig rig;
    rig.play(2.4, 256, 48000, noise);
    const auto before = rig.pacer.delay();
    const Clock::time_point resume = rig.now + 300ms;
    std::size_t after = 0;
    rig.play(1.5, 256, 48000, [&](std::size_t b, Clock::time_point end) {
        if (end < resume) {
            return std::max(resume - end, noise(b));
        }
        // The first buffers after the catch-up wait for the backlog's datagrams to be sent.
        return after++ < 3 ? std::chrono::nanoseconds(3ms) : noise(b);
    });
    rig.finish();
    EXPECT_NEAR(ms(rig.pacer.delay()), ms(before), 0.1);
}

// A loaded machine wakes a graph cycle or the work thread a millisecond or two late now and
// then, well below a stall. One such cycle costs its own packet; taken for the delay (the
// largest of a window not yet full), it moved every later packet as late, for the rest of
// the window: a level shift that a receiver must follow. Lateness that recurs is evidence,
// and the grid rises to what the window's second latest needed.
TEST(PacketPacer, OneLateCycleDoesNotMoveTheGridButARecurringOneDoes)
{
    struct Case {
        const char* name;
        std::vector<std::chrono::nanoseconds> late; // cycles that come late, a second apart
        double riseMs;
    };
    const Case cases[] = {
        {"one late cycle", {2ms}, 0},
        {"two late cycles", {2ms, 1500us}, 1.5 - 0.3},
    };
    for (const Case& c : cases) {
        PacerRig rig;
        rig.play(2.5, 256, 48000, noise);
        const auto before = rig.pacer.delay();
        for (const auto late : c.late) {
            lateOnAPacket(rig, late);
            rig.play(1, 256, 48000, noise);
        }
        rig.play(2, 256, 48000, noise);
        rig.finish();
        EXPECT_NEAR(ms(rig.pacer.delay() - before), c.riseMs, 0.05) << c.name;
    }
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

// After a disturbance at `event`: the capture-to-send delay of the packets captured in the
// two seconds before it and in the run's last two seconds (medians), the worst after it, how
// many packets after it left more than 0.5 ms off the steady delay and how long after the
// event the last of them was captured, and the longest any packet after it was held.
struct Recovery {
    double beforeMs = 0;
    double steadyMs = 0;
    double worstMs = 0;
    int offGrid = 0;
    double settledMs = 0;
    double longestHoldMs = 0;
    double largestGridMs = 0; // the largest delay the pacer took for a packet
};

double median(std::vector<double> values)
{
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

Recovery recovery(const PacerRig& rig, Clock::time_point event)
{
    Recovery r;
    std::vector<double> before, steady;
    const Clock::time_point end = rig.packets.back().captured;
    for (const auto& p : rig.packets) {
        const double delay = ms(*p.sent - p.captured);
        if (p.captured < event && p.captured >= event - 2s) {
            before.push_back(delay);
        } else if (p.captured >= end - 2s) {
            steady.push_back(delay);
        }
    }
    r.beforeMs = median(before);
    r.steadyMs = median(steady);
    for (const auto& p : rig.packets) {
        if (p.captured < event) {
            continue;
        }
        const double delay = ms(*p.sent - p.captured);
        r.worstMs = std::max(r.worstMs, delay);
        r.longestHoldMs = std::max(r.longestHoldMs, ms(*p.sent - p.arrival));
        r.largestGridMs = std::max(r.largestGridMs, ms(p.gridDelay));
        if (std::abs(delay - r.steadyMs) > 0.5) {
            ++r.offGrid;
            r.settledMs = ms(p.captured - event);
        }
    }
    return r;
}

// Each disturbance a stream meets at its edges, judged from the first packet after it: the
// delay is back within 0.5 ms of its steady value within a second, what came late left at
// once (no packet is held longer than the steady grid holds one), and the steady value is the
// undisturbed stream's. Before, a 30 ms start backlog left the grid 29 ms late for 12 s, a
// 50 ms one for 22 s, a 40 ms stall just after a quantum change for 18 s (the stall taken for
// the delay while the window was empty), and after a 1.5 s gap some 50 packets went out
// unpaced (the old clock kept for the rest of its window).
struct Disturbance {
    const char* name;
    std::uint64_t quantum; // after the disturbance
    double steadyMs;       // what the undisturbed stream settles to
    bool stall;            // whether its packets come later than the stall bound
    // Plays the run and gives the disturbance's time.
    std::function<Clock::time_point(PacerRig&)> run;
};

std::function<Clock::time_point(PacerRig&)> startBacklog(std::chrono::nanoseconds backlog)
{
    return [backlog](PacerRig& rig) {
        const Clock::time_point resume = rig.start + backlog;
        rig.play(6, 256, 48000, [&](std::size_t b, Clock::time_point end) {
            return end < resume ? std::max(resume - end, noise(b)) : noise(b);
        });
        return rig.start;
    };
}

// The work thread held up for `stall` from now on: what was captured meanwhile reaches it
// when it resumes.
void stallFromNow(PacerRig& rig, std::uint64_t quantum, std::chrono::nanoseconds stall)
{
    const Clock::time_point resume = rig.now + stall;
    rig.play(6, quantum, 48000, [&](std::size_t b, Clock::time_point end) {
        return end < resume ? std::max(resume - end, noise(b)) : noise(b);
    });
}

const double steady256 = 224 / 48.0 + 0.3;
const double steady128 = 96 / 48.0 + 0.3;

const Disturbance disturbances[] = {
    // The first packet's residual (7 ms) is below the stall bound: the start's warm-up keeps
    // it out of the window.
    {"StartBacklog18ms", 256, steady256, false, startBacklog(18ms)},
    {"StartBacklog30ms", 256, steady256, true, startBacklog(30ms)},
    {"StartBacklog50ms", 256, steady256, true, startBacklog(50ms)},
    {"StallRightAfterAQuantumChange", 128, steady128, true,
     [](PacerRig& rig) {
         rig.play(12, 256, 48000, noise);
         // Until the new quantum shows (the residual window starts again), and a packet on.
         while (rig.pacer.impliedLateness() != QuantumTracker::impliedBy(128, 48000)) {
             rig.deliver(128, 48000, noise(rig.buffers++));
         }
         const std::size_t shown = rig.packets.size();
         while (rig.packets.size() == shown) {
             rig.deliver(128, 48000, noise(rig.buffers++));
         }
         const Clock::time_point event = rig.now;
         stallFromNow(rig, 128, 40ms);
         return event;
     }},
    {"WorkThreadHeld300ms", 256, steady256, true,
     [](PacerRig& rig) {
         rig.play(12, 256, 48000, noise);
         const Clock::time_point event = rig.now;
         stallFromNow(rig, 256, 300ms);
         return event;
     }},
    // A capture that times buffers as they reach it (PulseAudio's): while the process is
    // stopped, the buffers pile up in the server, and all of them are timed at the resume.
    {"ProcessStopped300msTimedOnArrival", 256, steady256, true,
     [](PacerRig& rig) {
         const auto late = [](std::size_t b) {
             return noise(b * 7) / 2;
         };
         rig.stamp = [&](std::size_t b, Clock::time_point) {
             return late(b);
         };
         rig.play(12, 256, 48000,
                  [&](std::size_t b, Clock::time_point) { return late(b) + noise(b) / 2; });
         const Clock::time_point event = rig.now;
         const Clock::time_point resume = rig.now + 300ms;
         rig.stamp = [&](std::size_t b, Clock::time_point end) {
             return end < resume ? resume - end : late(b);
         };
         rig.play(6, 256, 48000, [&](std::size_t b, Clock::time_point end) {
             return (end < resume ? resume - end : late(b)) + noise(b) / 2;
         });
         rig.stamp = nullptr;
         return event;
     }},
    {"CaptureGapOf1500msNotTold", 256, steady256, false,
     [](PacerRig& rig) {
         rig.play(12, 256, 48000, noise);
         const Clock::time_point event = rig.now + 1500ms; // when capture resumes
         rig.deliver(256, 48000, noise(rig.buffers++), 0, 1500ms);
         rig.play(6, 256, 48000, noise);
         return event;
     }},
    {"CaptureGapOf1500msCountedLost", 256, steady256, false,
     [](PacerRig& rig) {
         rig.play(12, 256, 48000, noise);
         const Clock::time_point event = rig.now;
         rig.deliver(256, 48000, noise(rig.buffers++), 72000);
         rig.play(6, 256, 48000, noise);
         return event;
     }},
    // The whole process stopped 300 ms early in a stream, on a graph: the graph runs on and
    // drops the cycles the client misses, and its timeline counts them. The client's data
    // thread, resumed, first handles the trigger of the cycle just before, a cycle late.
    // Taken for a steady residual, that lateness raised the grid by up to a quantum for the
    // rest of the residual window, at once or, as here, with the next cycle that a loaded
    // machine wakes late.
    {"ProcessStopped300msOnAGraph", 256, steady256, true,
     [](PacerRig& rig) {
         rig.play(2.5, 256, 48000, noise);
         const Clock::time_point event = rig.now;
         lateOnAPacket(rig, 5ms, 14080);
         rig.play(0.5, 256, 48000, noise);
         lateOnAPacket(rig, 1500us);
         rig.play(6, 256, 48000, noise);
         return event;
     }},
    // A graph that dropped a stopped client's 300 ms, counted by its timeline to within a
    // fraction of a quantum: the count places the new frames only that well.
    {"CaptureGapOf300msCountedLostBut2msOut", 256, steady256, false,
     [](PacerRig& rig) {
         rig.play(12, 256, 48000, noise);
         const Clock::time_point event = rig.now + 2ms;
         rig.deliver(256, 48000, noise(rig.buffers++), 14400, 2ms);
         rig.play(6, 256, 48000, noise);
         return event;
     }},
};

class PacerRecovery : public testing::TestWithParam<Disturbance> {};

TEST_P(PacerRecovery, BackToTheSteadyDelayWithinASecond)
{
    const Disturbance& d = GetParam();
    PacerRig rig;
    const Clock::time_point event = d.run(rig);
    rig.finish();
    for (std::size_t i = 0; i < rig.packets.size(); ++i) {
        ASSERT_TRUE(rig.packets[i].sent) << "packet " << i;
    }
    const Recovery r = recovery(rig, event);
    RecordProperty("delay_before_ms", std::to_string(r.beforeMs));
    RecordProperty("delay_worst_ms", std::to_string(r.worstMs));
    RecordProperty("delay_steady_ms", std::to_string(r.steadyMs));
    RecordProperty("off_grid_packets", std::to_string(r.offGrid));
    RecordProperty("settled_after_ms", std::to_string(r.settledMs));
    RecordProperty("longest_hold_ms", std::to_string(r.longestHoldMs));
    RecordProperty("largest_grid_delay_ms", std::to_string(r.largestGridMs));

    EXPECT_NEAR(r.steadyMs, d.steadyMs, 0.1);
    EXPECT_LE(r.settledMs, 1000);
    // Nothing waits for the disturbance: no packet is held longer than the steady grid holds
    // its latest-completing ones.
    EXPECT_LE(r.longestHoldMs, d.steadyMs + 0.1);
    // Nor is a stall ever taken for the delay, not even for the packets it made late.
    if (d.stall) {
        EXPECT_LE(r.largestGridMs, d.steadyMs + 0.1);
    }
    EXPECT_TRUE(std::is_sorted(rig.order.begin(), rig.order.end()));
    EXPECT_EQ(rig.order.size(), rig.packets.size());
}

INSTANTIATE_TEST_SUITE_P(PacketPacer, PacerRecovery, testing::ValuesIn(disturbances),
                         [](const testing::TestParamInfo<Disturbance>& d) {
                             return std::string(d.param.name);
                         });

// A gap the capture tells (frames counted lost) keeps the audio clock in its place: nothing
// to re-anchor, and not a packet off the grid beyond the one the gap itself completes late.
TEST(PacketPacer, LostFramesKeepTheClockInPlace)
{
    PacerRig rig;
    rig.play(12, 256, 48000, noise);
    const Clock::time_point event = rig.now;
    rig.deliver(256, 48000, noise(rig.buffers++), 72000);
    rig.play(3, 256, 48000, noise);
    rig.finish();
    EXPECT_EQ(rig.pacer.audioClock().reanchors(), 0);
    EXPECT_LE(recovery(rig, event).offGrid, 1);
}

TEST(PacketPacer, ResetDropsWhatWaitsAndSendsNothingMore)
{
    PacerRig rig;
    rig.play(1, 1024, 48000, noise); // long buffers: packets wait for their slots
    ASSERT_GT(rig.pacer.waiting(), 0u);
    const std::size_t sent = rig.order.size();
    rig.pacer.reset();
    rig.finish(); // the timer set before reset fires
    const std::vector<std::uint8_t> datagram(972, 0);
    rig.pacer.send(CapturedPacket{datagram, rig.now, 0, 0, 1024, 48000, true, {}, {}});
    rig.finish();
    EXPECT_EQ(rig.order.size(), sent);
    EXPECT_EQ(rig.pacer.waiting(), 0u);
}

} // namespace
} // namespace ondrevo
