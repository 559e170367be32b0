// The settling judgement is what the stall cases rest on: each recording here is one a real
// sender can make after a stall, built from datagrams whose delay from capture is known.

#include "delay_settling.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <numbers>
#include <vector>

namespace ondrevo::test {
namespace {

constexpr std::int64_t ms = 1'000'000;
constexpr std::int64_t stallStart = 3000 * ms;
constexpr std::int64_t stallEnd = stallStart + 300 * ms;

// Milliseconds from the stall's end to `at` (ms of capture).
double since(double at)
{
    return at - static_cast<double>(stallEnd) / ms;
}

// Eight seconds of packets, packet i's last sample captured at (i + 1) × 10 ms (+ `lostMs`
// from the stall on, for audio the server lost), sent `delay(captured)` ms later, none
// during the stall (its packets leave at its end, at once), with 0.3 ms of scheduling
// noise.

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

// A grid's level after the stall, as a sender can leave it, and when the judgement finds it
// back at the level the stall came upon (-1: never).
struct Case {
    const char* what;
    std::function<double(double capturedMs)> delay;
    double backAtLeast;
    double backAtMost;
    double lostMs = 0;
    double stepMs = 0;
};

void expectJudged(const Case& c)
{
    const auto s =
        analyseSettling(recording(c.delay, c.lostMs), stallStart, stallEnd, 0.5, 200, c.stepMs);
    if (c.backAtMost < 0) {
        EXPECT_LT(s.settledAfterMs, 0) << c.what;
        return;
    }
    EXPECT_GE(s.settledAfterMs, c.backAtLeast) << c.what;
    EXPECT_LE(s.settledAfterMs, c.backAtMost) << c.what;
}

TEST(DelaySettling, TellsAGridBackOnTimeFromOneThatStaysLate)
{
    // A grid whose own delay wanders by more than the tolerance, stall or not, as on a loaded
    // machine: back as soon as it wanders only as it did before.
    const auto wandering = [](double at) {
        return 5.0 + 0.6 * std::sin(at / 1000.0 * 2 * std::numbers::pi);
    };
    const Case cases[] = {
        {"steady after the stall", [](double) { return 5.0; }, 0, 400},
        {"wandering as before the stall", wandering, 0, 400},
        {"8 ms late, falling back within 600 ms",
         [](double at) { return since(at) < 0 ? 5.0 : 5.0 + std::max(0.0, 8.0 - since(at) / 75); },
         400, 1000},
        // As a grid whose delay falls by 20 µs a packet.
        {"29 ms late, falling back by 2 ms a second",
         [](double at) {
             return since(at) < 0 ? 5.0 : 5.0 + std::max(0.0, 29.0 - since(at) * 0.002);
         },
         -1, -1},
        {"4 ms late, falling back by 2 ms a second",
         [](double at) {
             return since(at) < 0 ? 5.0 : 5.0 + std::clamp(4.0 - since(at) * 0.002, 0.0, 4.0);
         },
         1500, 2000},
        // What a stall's residual taken for the grid's delay does.
        {"1.5 ms later for good from the stall on",
         [](double at) { return since(at) < 0 ? 5.0 : 6.5; }, -1, -1},
        {"1.5 ms earlier for good from the stall on",
         [](double at) { return since(at) < 0 ? 5.0 : 3.5; }, -1, -1},
    };
    for (const auto& c : cases) {
        expectJudged(c);
    }
}

// On a loaded machine the grid's level steps up whenever its window of delays learns a late
// wake-up, before the stall or after it: the return is judged, not what the machine does to
// the level since.
TEST(DelaySettling, TheLevelsOwnStepsBeforeOrAfterTheReturnAreNotTheStalls)
{
    const Case cases[] = {
        {"2 ms up 0.5 s after the stall", [](double at) { return since(at) < 500 ? 5.0 : 7.0; }, 0,
         400},
        {"1.2 ms up 1.2 s after the stall", [](double at) { return since(at) < 1200 ? 5.0 : 6.2; },
         0, 400},
        {"1 ms up 0.3 s before the stall", [](double at) { return since(at) < -600 ? 5.0 : 6.0; },
         0, 400},
        {"8 ms late, falling back by 4 ms a second, and 1.2 ms up on the way",
         [](double at) {
             return since(at) < 0
                        ? 5.0
                        : (since(at) < 1200 ? 5.0 : 6.2) + std::max(0.0, 8.0 - since(at) * 0.004);
         },
         -1, -1},
    };
    for (const auto& c : cases) {
        expectJudged(c);
    }
}

// A graph drops the cycles a stopped client misses, whole, and the RTP timestamps do not
// count them: the level comes back up by whole cycles, and by nothing else.
TEST(DelaySettling, WholeCyclesDroppedAreBackButAGridLateBeyondThemIsNot)
{
    constexpr double cycle = 256.0 / 48;
    const auto steady = [](double) {
        return 5.0;
    };
    const Case cases[] = {
        {"56 cycles dropped", steady, 0, 400, 56 * cycle, cycle},
        {"56 cycles dropped, the grid 2.5 ms late for good",
         [](double at) { return since(at) < 0 ? 5.0 : 7.5; }, -1, -1, 56 * cycle, cycle},
        {"56 cycles dropped, judged without the cycle", steady, -1, -1, 56 * cycle, 0},
        // A graph drops cycles, it does not add them.
        {"none dropped, the grid a cycle early for good",
         [](double at) { return since(at) < 0 ? 5.0 : 5.0 - cycle; }, -1, -1, 0, cycle},
    };
    for (const auto& c : cases) {
        expectJudged(c);
    }
    const auto s =
        analyseSettling(recording(steady, 56 * cycle), stallStart, stallEnd, 0.5, 200, cycle);
    EXPECT_EQ(s.steps, 56);
}

TEST(DelaySettling, AStreamThatEndsAtTheStallIsNotJudgedBack)
{
    auto datagrams = recording([](double) { return 5.0; });
    std::erase_if(datagrams, [](const Datagram& d) { return d.arrivalNs > stallEnd + 100 * ms; });
    EXPECT_LT(analyseSettling(datagrams, stallStart, stallEnd, 0.5).settledAfterMs, 0);
}

} // namespace
} // namespace ondrevo::test
