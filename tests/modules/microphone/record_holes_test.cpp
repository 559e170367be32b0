#include "modules/microphone/record_holes.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace {

using ondrevo::RecordHoles;

constexpr std::size_t frameBytes = 4; // 32-bit float, mono

// One peek as libpulse gives it: data, or a hole, `frames` long.
struct Peek {
    bool hole;
    std::uint64_t frames;
};

Peek data(std::uint64_t frames)
{
    return {false, frames};
}

Peek hole(std::uint64_t frames)
{
    return {true, frames};
}

// The lost frames handed on with each data peek, in order.
std::vector<std::uint64_t> handedOn(RecordHoles& holes, const std::vector<Peek>& peeks)
{
    static const std::uint8_t samples[4096]{};
    std::vector<std::uint64_t> lost;
    for (const Peek& peek : peeks) {
        const auto result = holes.peeked(peek.hole ? nullptr : samples, peek.frames * frameBytes);
        EXPECT_EQ(result.has_value(), !peek.hole);
        if (result) {
            lost.push_back(*result);
        }
    }
    return lost;
}

struct Case {
    std::string name;
    std::vector<Peek> peeks;
    std::vector<std::uint64_t> lost;
};

// Each hole's frames go with the first data after it, once; holes in a row add up; a hole
// at the end waits for the data that follows it.
TEST(RecordHoles, AHoleIsHandedOnAsLostWithTheNextDataOnly)
{
    const std::vector<Case> cases = {
        {"no hole", {data(120), data(119), data(1)}, {0, 0, 0}},
        {"a hole first", {hole(480), data(120), data(120)}, {480, 0}},
        {"a hole between", {data(120), hole(7), data(113), data(120)}, {0, 7, 0}},
        {"holes in a row", {data(120), hole(100), hole(20), data(120)}, {0, 120}},
        {"two holes apart", {hole(5), data(120), hole(240), data(120)}, {5, 240}},
        {"a hole last", {data(120), hole(30)}, {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordHoles holes(frameBytes);
        EXPECT_EQ(handedOn(holes, c.peeks), c.lost);
    }
}

// A hole left at the end of one record, never followed by data, is not the next record's.
TEST(RecordHoles, ResetForgetsAHoleNotHandedOn)
{
    RecordHoles holes(frameBytes);
    EXPECT_EQ(handedOn(holes, {data(120), hole(960)}), std::vector<std::uint64_t>{0});
    holes.reset();
    EXPECT_EQ(handedOn(holes, {data(120), hole(3), data(120)}), (std::vector<std::uint64_t>{0, 3}));
}

} // namespace
