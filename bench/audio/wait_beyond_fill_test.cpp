#include "audio/stream_format.h"
#include "wait_beyond_fill.h"

#include <cmath>
#include <cstdint>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace ondrevo::bench {
namespace {

using test::Datagram;

constexpr double nsPerSample = 1e9 / stream_format::rate;
constexpr std::size_t perPacket = stream_format::framesPerPacket;
constexpr std::int64_t clickPeriodNs = 1'013'000'000;

// A recorded stream of 480-sample packets whose sample k was played into the microphone at
// startNs + k / 48 kHz on a sample clock `ppm` fast (plus `shiftNs` from sample `shiftFrom`
// on: samples the server lost),
// and whose packet i arrived `waitMs(i)` after its last sample was played. Clicks of 1 ms are
// played every 1013 ms; the recorded click times are off by `clickErrorMs(m)`.
struct Recording {
    std::uint32_t firstTimestamp = 0;
    std::size_t packetCount = 3000;
    std::function<double(std::size_t)> waitMs = [](std::size_t) {
        return 4.0;
    };
    std::function<double(std::size_t)> clickErrorMs = [](std::size_t) {
        return 0.0;
    };
    std::int64_t shiftFrom = -1;
    double shiftNs = 0.0;
    double ppm = 0.0;

    static constexpr std::int64_t startNs = 5'000'000'000;

    double playedNs(std::int64_t k) const
    {
        return static_cast<double>(startNs) +
               static_cast<double>(k) * nsPerSample / (1 + ppm * 1e-6) +
               (shiftFrom >= 0 && k >= shiftFrom ? shiftNs : 0.0);
    }

    std::vector<std::int64_t> clickTimes() const
    {
        std::vector<std::int64_t> times;
        const auto end =
            static_cast<std::int64_t>(playedNs(static_cast<std::int64_t>(packetCount * perPacket)));
        for (std::size_t m = 1; startNs + static_cast<std::int64_t>(m) * clickPeriodNs < end; ++m) {
            times.push_back(startNs + static_cast<std::int64_t>(m) * clickPeriodNs);
        }
        return times;
    }

    std::vector<std::int64_t> recordedClickTimes() const
    {
        auto times = clickTimes();
        for (std::size_t m = 0; m < times.size(); ++m) {
            times[m] += static_cast<std::int64_t>(clickErrorMs(m) * 1e6);
        }
        return times;
    }

    std::vector<Datagram> datagrams() const
    {
        const auto clicks = clickTimes();
        std::vector<Datagram> out;
        for (std::size_t i = 0; i < packetCount; ++i) {
            Datagram d;
            d.bytes.assign(12 + 960, 0);
            d.bytes[0] = 0x80;
            d.bytes[1] = 0x7F;
            const std::uint32_t timestamp =
                firstTimestamp + static_cast<std::uint32_t>(perPacket * i);
            for (std::size_t b = 0; b < 4; ++b) {
                d.bytes[4 + b] = static_cast<std::uint8_t>(timestamp >> (24 - 8 * b));
            }
            for (std::size_t s = 0; s < perPacket; ++s) {
                const double t = playedNs(static_cast<std::int64_t>(perPacket * i + s));
                for (const std::int64_t c : clicks) {
                    if (t >= static_cast<double>(c) && t < static_cast<double>(c) + 1e6) {
                        d.bytes[12 + 2 * s] = 0x73; // 0.9 of full scale
                    }
                }
            }
            const double last = playedNs(static_cast<std::int64_t>(perPacket * i + perPacket - 1));
            d.arrivalNs = static_cast<std::int64_t>(last + waitMs(i) * 1e6);
            out.push_back(std::move(d));
        }
        return out;
    }

    WaitBeyondFill::Result measure() const
    {
        return WaitBeyondFill::measure(datagrams(), recordedClickTimes(), {});
    }
};

// Every packet's wait is found, not the clicks' packets alone: a sender that holds every
// packet alike has p50 equal to p99, one whose packets complete on the beat of a 256-frame
// graph (0 to 4.67 ms late, repeating every 8 packets) has its p99 at the beat's latest.
TEST(WaitBeyondFill, FindsEveryPacketsWaitAcrossTimestampWrap)
{
    struct Case {
        std::string name;
        std::uint32_t firstTimestamp;
        std::function<double(std::size_t)> waitMs;
        double p50Ms;
        double p99Ms;
    };
    const std::vector<Case> cases{
        {"paced", 0, [](std::size_t) { return 3.0; }, 3.0, 3.0},
        {"wrapping", 0xFFFF0000U, [](std::size_t) { return 3.0; }, 3.0, 3.0},
        {"beat", 12345,
         [](std::size_t i) { return static_cast<double>((32 * (i + 1)) % 256) / 48.0; }, 2.33,
         4.667},
    };
    for (const Case& c : cases) {
        Recording recording;
        recording.firstTimestamp = c.firstTimestamp;
        recording.waitMs = c.waitMs;
        const auto r = recording.measure();
        EXPECT_EQ(r.clicks, recording.clickTimes().size()) << c.name;
        EXPECT_EQ(r.packets, 2900U) << c.name; // less the first second's
        // The beat's median lies between two of its eight steps.
        EXPECT_NEAR(r.p50Ms, c.p50Ms, 0.34) << c.name;
        EXPECT_NEAR(r.p99Ms, c.p99Ms, 0.03) << c.name;
        EXPECT_NEAR(r.anchorSpreadMs, 0.0, 0.03) << c.name;
    }
}

// The click times carry the injector's error: one far-off click does not move the anchor,
// and it shows in the spread.
TEST(WaitBeyondFill, OneStrayClickDoesNotMoveTheAnchor)
{
    Recording recording;
    recording.clickErrorMs = [](std::size_t m) {
        return m == 12 ? 30.0 : 0.0;
    };
    const auto r = recording.measure();
    EXPECT_NEAR(r.p50Ms, 4.0, 0.03);
    EXPECT_NEAR(r.p99Ms, 4.0, 0.03);
    EXPECT_NEAR(r.maxMs, 4.0, 0.03);
    EXPECT_NEAR(r.anchorSpreadMs, 30.0, 0.03);
}

// 256 frames lost by the server two thirds into the stream, half-way between two clicks: the
// sender's timestamps go on as before, so the packets after the loss must be anchored by the
// clicks after it, not by most of the stream's; the drift says the mapping moved.
TEST(WaitBeyondFill, FollowsSamplesTheServerLost)
{
    Recording recording;
    const double half =
        static_cast<double>(Recording::startNs + 20 * clickPeriodNs + clickPeriodNs / 2);
    recording.shiftFrom =
        static_cast<std::int64_t>((half - static_cast<double>(Recording::startNs)) / nsPerSample);
    recording.shiftNs = 256 * nsPerSample;
    const auto r = recording.measure();
    EXPECT_NEAR(r.p50Ms, 4.0, 0.03);
    EXPECT_NEAR(r.p99Ms, 4.0, 0.03);
    EXPECT_NEAR(r.anchorDriftMs, 5.333, 0.03);
}

// A sample clock 500 ppm fast against the clicks' moves the anchor 15 ms over the stream; the
// packets at either end, with clicks on one side only, are anchored as well as the rest.
TEST(WaitBeyondFill, FollowsASampleClockThatDrifts)
{
    Recording recording;
    recording.ppm = 500;
    const auto r = recording.measure();
    EXPECT_NEAR(r.p50Ms, 4.0, 0.03);
    EXPECT_NEAR(r.p99Ms, 4.0, 0.03);
    EXPECT_NEAR(r.maxMs, 4.0, 0.03);
    EXPECT_NEAR(r.anchorDriftMs, 14.0, 1.0);
    EXPECT_NEAR(r.rtpClockPpm, 500.0, 1.0);
}

TEST(WaitBeyondFill, NoClickInTheStreamMeasuresNothing)
{
    Recording recording;
    const auto r = WaitBeyondFill::measure(recording.datagrams(), {1'000, 2'000}, {});
    EXPECT_EQ(r.clicks, 0U);
    EXPECT_EQ(r.packets, 0U);
}

} // namespace
} // namespace ondrevo::bench
