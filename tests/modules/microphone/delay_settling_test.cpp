// The settling judgement is what the stall cases rest on: each recording here is one a real
// sender can make after a stall, built from datagrams whose delay from capture is known.

#include "delay_settling.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <numbers>
#include <optional>
#include <vector>

namespace ondrevo::test {
namespace {

constexpr std::int64_t ms = 1'000'000;
constexpr std::int64_t stallStart = 3000 * ms;
constexpr std::int64_t stallEnd = stallStart + 300 * ms;

// Eight seconds of packets, packet i's last sample captured at (i + 1) × 10 ms (+ `lostMs`
// from the stall on, for audio the server lost), sent `delay(captured)` ms later, none
// during the stall (its packets leave at its end, at once), with 0.3 ms of scheduling
// noise.
// Milliseconds from the stall's end to `at` (ms of capture).
double since(double at)
{
    return at - static_cast<double>(stallEnd) / ms;
}

std::vector<Datagram> recording(const std::function<double(double capturedMs)>& delay,
                                double lostMs = 0)
{
    std::vector<Datagram> out;
    for (std::uint32_t i = 0; i < 800; ++i) {
        double captured = (i + 1) * 10.0;
        if (captured * ms >= stallStart) {
            captured += lostMs;
        }
        double sent = captured + delay(captured) + 0.3 * std::sin(i * 1.7);
        if (sent * ms >= stallStart && sent * ms < stallEnd) {
            sent = static_cast<double>(stallEnd) / ms;
        }
        const std::uint32_t timestamp = i * 480;
        std::vector<std::uint8_t> bytes(972, 0);
        bytes[0] = 0x80;
        bytes[1] = 0x7F;
        bytes[4] = static_cast<std::uint8_t>(timestamp >> 24);
        bytes[5] = static_cast<std::uint8_t>(timestamp >> 16);
        bytes[6] = static_cast<std::uint8_t>(timestamp >> 8);
        bytes[7] = static_cast<std::uint8_t>(timestamp);
        out.push_back({static_cast<std::int64_t>(sent * ms), bytes});
    }
    return out;
}

TEST(DelaySettling, TellsAGridBackOnTimeFromOneThatStaysLate)
{
    struct Case {
        const char* what;
        std::function<double(double)> delay;
        double lostMs;
        double settledAtMost;
        double settledAtLeast;
        std::optional<double> levelShift; // after less before, where the case knows it
    };
    const auto steady = [](double) {
        return 5.0;
    };
    // Late by 29 ms after the stall, falling back by 2 ms a second, as a grid whose delay
    // falls by 20 µs a packet.
    const auto slow = [](double at) {
        const double since = at - static_cast<double>(stallEnd) / ms;
        return since < 0 ? 5.0 : 5.0 + std::max(0.0, 29.0 - since * 0.002);
    };
    // Late by 8 ms, back within 600 ms.
    const auto quick = [](double at) {
        const double since = at - static_cast<double>(stallEnd) / ms;
        return since < 0 ? 5.0 : 5.0 + std::max(0.0, 8.0 - since * 8.0 / 600);
    };
    // A grid whose own delay wanders by more than the tolerance, stall or not, as on a
    // loaded machine: settled as soon as it wanders only as it did before.
    const auto wandering = [](double at) {
        return 5.0 + 0.6 * std::sin(at / 1000.0 * 2 * std::numbers::pi);
    };
    const Case cases[] = {
        {"wandering as before the stall", wandering, 0, 400, 0, std::nullopt},
        {"steady after the stall", steady, 0, 400, 0, 0},
        {"back within 600 ms", quick, 0, 1000, 400, 0},
        {"late for seconds", slow, 0, 1e9, 4000, std::nullopt},
        {"steady after 300 ms the server lost", steady, 300, 400, 0, 300},
    };
    for (const auto& c : cases) {
        const auto s = analyseSettling(recording(c.delay, c.lostMs), stallStart, stallEnd, 0.5);
        EXPECT_LE(s.settledAfterMs, c.settledAtMost) << c.what;
        EXPECT_GE(s.settledAfterMs, c.settledAtLeast) << c.what;
        if (c.levelShift) {
            EXPECT_NEAR(s.levelAfterMs - s.levelBeforeMs, *c.levelShift, 0.5) << c.what;
        }
    }
}

// Judged near the stall, a level that moves on its own seconds after the stall (a grid that
// learnt a loaded machine's late cycles), or just before it, is not taken for the stall's,
// while a grid still falling back at the bound is, and so is one that stays off.
TEST(DelaySettling, JudgedNearTheStallTheLevelsOwnMovesAreNotTheStalls)
{
    struct Case {
        const char* what;
        std::function<double(double)> delay;
        double settledAtMost;
        double settledAtLeast;
        double levelShift;
    };
    const Case cases[] = {
        {"rising by 1.5 ms 2.5 s after the stall",
         [&](double at) { return since(at) < 2500 ? 5.0 : 6.5; }, 400, 0, 0},
        {"falling back by 2 ms a second from 4 ms late",
         [&](double at) {
             return since(at) < 0 ? 5.0 : 5.0 + std::clamp(4.0 - since(at) * 0.002, 0.0, 4.0);
         },
         1e9, 1200, 1.0},
        {"1.5 ms later for good", [&](double at) { return since(at) < 0 ? 5.0 : 6.5; }, 400, 0,
         1.5},
        {"risen by 1 ms 0.3 s before the stall, and so after it",
         [&](double at) { return since(at) < -600 ? 5.0 : 6.0; }, 400, 0, 0},
    };
    for (const auto& c : cases) {
        const auto s = analyseSettling(recording(c.delay), stallStart, stallEnd, 0.5, 200, 1000);
        EXPECT_LE(s.settledAfterMs, c.settledAtMost) << c.what;
        EXPECT_GE(s.settledAfterMs, c.settledAtLeast) << c.what;
        EXPECT_NEAR(s.levelAfterMs - s.levelBeforeMs, c.levelShift, 0.5) << c.what;
    }
    // Judged to the stream's end, the later rise is taken for the stall's.
    const auto rising = analyseSettling(recording(cases[0].delay), stallStart, stallEnd, 0.5);
    EXPECT_GT(rising.settledAfterMs, 2000);
}

TEST(DelaySettling, AStepBetweenTheLevelsBeforeAndAfterIsNotAGridLeftLate)
{
    // A late wake-up learnt 1.2 s after the stall, inside the judged second: the level
    // steps up by 1.2 ms, stall or not.
    const auto stepsUp = [&](double at) {
        return since(at) < 1200 ? 5.0 : 6.2;
    };
    // Left 8 ms late by the stall, falling back by 4 ms a second, then that step too.
    const auto lateThenUp = [&](double at) {
        return since(at) < 0
                   ? 5.0
                   : (since(at) < 1200 ? 5.0 : 6.2) + std::max(0.0, 8.0 - since(at) * 0.004);
    };
    const auto judged = [](const std::function<double(double)>& delay, double betweenMs) {
        return analyseSettling(recording(delay), stallStart, stallEnd, 0.5, 200, 1000, betweenMs)
            .settledAfterMs;
    };
    EXPECT_LE(judged(stepsUp, 2), 400);
    EXPECT_GT(judged(stepsUp, 0), 1000); // the step taken for a slow return
    EXPECT_GT(judged(lateThenUp, 2), 1500);
}

TEST(DelaySettling, AStreamTooShortAfterTheStallIsNotJudgedSettled)
{
    auto datagrams = recording([](double) { return 5.0; });
    // Cut a moment after the stall: no last second to settle to.
    std::erase_if(datagrams, [](const Datagram& d) { return d.arrivalNs > stallEnd + 500 * ms; });
    EXPECT_LT(analyseSettling(datagrams, stallStart, stallEnd, 0.5).settledAfterMs, 0);
}

} // namespace
} // namespace ondrevo::test
