/*
 * Checks how the pixel size of a window's screen is found among the known outputs: by name first,
 * then by top left corner, and failing both by being the only output. An ambiguous match or an
 * output without a size gives no value.
 */
#include "platform/display/display_output.h"

#include <gtest/gtest.h>

namespace ondrevo {
namespace {

TEST(OutputPixelsFor, IsTheOutputShowingTheToolkitsScreen)
{
    const DisplayOutput left{"DP-1", 0, 0, {1920, 1080}};
    // This output starts at x = 1280 although its neighbour is 1920 pixels wide: corners are not
    // counted in pixels, so neither value can be derived from the other.
    const DisplayOutput right{"HDMI-A-1", 1280, 0, {3840, 2160}};
    const DisplayOutput unnamed{"", 0, 0, {1920, 1080}};
    const DisplayOutput unnamedRight{"", 1280, 0, {3840, 2160}};
    // Without a corner and with a name that differs from "screen-0", it can be chosen only for
    // being alone.
    const DisplayOutput unplaced{"screen", std::nullopt, std::nullopt, {1280, 800}};
    const DisplayOutput dark{"DP-2", 0, 0, {0, 0}};
    struct Case {
        const char* what;
        std::vector<DisplayOutput> outputs;
        std::string name;
        std::int32_t x, y;
        std::optional<PixelSize> expected;
    };
    // With two outputs of one name the corner is not consulted: 1280, 0 would fit just the second
    // "DP-1", yet the answer is empty.
    const Case cases[] = {
        {"by name", {left, right}, "HDMI-A-1", 1280, 0, PixelSize{3840, 2160}},
        {"a name beats a corner", {left, right}, "HDMI-A-1", 0, 0, PixelSize{3840, 2160}},
        {"by corner, the server naming none",
         {unnamed, unnamedRight},
         "",
         1280,
         0,
         PixelSize{3840, 2160}},
        {"by corner, the names differing",
         {left, right},
         "Built-in",
         1280,
         0,
         PixelSize{3840, 2160}},
        {"the only output", {unplaced}, "screen-0", 5, 5, PixelSize{1280, 800}},
        {"two at one corner",
         {unnamed, DisplayOutput{"", 0, 0, {800, 600}}},
         "",
         0,
         0,
         std::nullopt},
        {"two of one name",
         {left, DisplayOutput{"DP-1", 1280, 0, {800, 600}}},
         "DP-1",
         1280,
         0,
         std::nullopt},
        {"several, none fitting", {left, right}, "eDP-1", 99, 99, std::nullopt},
        {"no mode", {dark}, "DP-2", 0, 0, std::nullopt},
        {"no outputs", {}, "DP-1", 0, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(outputPixelsFor(c.outputs, c.name, c.x, c.y), c.expected) << c.what;
    }
}

} // namespace
} // namespace ondrevo
