/*
 * Checks the two steps that turn a screen and a target into the viewer's arguments. pixelSize
 * prefers the output's own mode when it has pixels, otherwise multiplies the frame by the scale
 * and cuts toward zero, and gives nothing when the product is no usable number. viewerArguments
 * then places that size and the link's values at fixed positions among fixed options. Both are
 * called directly, with no fakes.
 */
#include "launch/viewer_command_line.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace ondrevo {
namespace {

Connection target(const std::string& query)
{
    auto connection = Connection::fromLink("ondrevo://connect?" + query);
    EXPECT_TRUE(connection) << query;
    return *connection;
}

TEST(PixelSize, IsTheFullFrameTimesTheScaleCutTowardZero)
{
    struct Case {
        Screen screen;
        PixelSize expected;
    };
    // Width and height are cut separately. The last row shows that a frame smaller than one pixel
    // still gives a size, 0 x 0, and is not refused.
    const Case cases[] = {
        {{512, 320, 1.5}, {768, 480}},
        {{533, 320, 1.5}, {799, 480}}, // 799.5 is cut, not rounded up
        {{1440, 900, 2}, {2880, 1800}},
        {{1920, 1080, 1}, {1920, 1080}},
        {{1366, 768, 1.1}, {1502, 844}}, // 1502.6000000000001 and 844.8000000000001
        {{1280, 720, 1.25}, {1600, 900}},
        {{0.9, 0.5, 1}, {0, 0}},
    };
    for (const auto& c : cases) {
        const auto size = pixelSize(c.screen);
        ASSERT_TRUE(size) << c.screen.width << "x" << c.screen.height << "@"
                          << c.screen.backingScaleFactor;
        EXPECT_EQ(*size, c.expected)
            << c.screen.width << "x" << c.screen.height << "@" << c.screen.backingScaleFactor;
    }
}

// The figures are what Qt 6.4 reports on the desktops named, beside the output's own mode.
TEST(PixelSize, IsTheOutputsOwnSizeWhereThePlatformKnowsIt)
{
    struct Case {
        const char* what;
        Screen screen;
        PixelSize expected;
    };
    // The mode matters where the scale is rounded: for sway 1.25 the product would be 1536 x 2 =
    // 3072 by 864 x 2 = 1728, well above the real 1920 x 1080. A mode counts only if both its
    // sides are above zero, so 1920 x 0 falls back to the product as well.
    const Case cases[] = {
        // Wayland rounds the ratio up to 2 and the rectangle is the logical size.
        {"sway 1.25", {1536, 864, 2, PixelSize{1920, 1080}}, {1920, 1080}},
        {"sway 1.5", {1280, 720, 2, PixelSize{1920, 1080}}, {1920, 1080}},
        {"sway 1.75", {1097, 617, 2, PixelSize{1920, 1080}}, {1920, 1080}},
        // Qt rounds the rectangle: 767 / 1.5 is 511.33, shown as 511, times 1.5 is 766.5.
        {"x11 QT_SCALE_FACTOR 1.5", {910, 511, 1.5, PixelSize{1365, 767}}, {1365, 767}},
        // Exact numbers: the product and the mode agree.
        {"weston 2", {960, 540, 2, PixelSize{1920, 1080}}, {1920, 1080}},
        {"x11 1", {1280, 800, 1, PixelSize{1280, 800}}, {1280, 800}},
        // A turned output is reported as shown.
        {"portrait", {540, 960, 2, PixelSize{1080, 1920}}, {1080, 1920}},
        // No mode, or one without pixels: the product, cut toward zero.
        {"no mode", {533, 320, 1.5, std::nullopt}, {799, 480}},
        {"empty mode", {533, 320, 1.5, PixelSize{0, 0}}, {799, 480}},
        {"no height", {533, 320, 1.5, PixelSize{1920, 0}}, {799, 480}},
        {"negative mode", {533, 320, 1.5, PixelSize{-1920, -1080}}, {799, 480}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pixelSize(c.screen), std::optional<PixelSize>(c.expected)) << c.what;
    }
    // The mode stands even when the rectangle makes no sense.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // A width that is not a number would make the product useless, so this passes only if the mode
    // is tried first.
    EXPECT_EQ(pixelSize(Screen{nan, 720, 2, PixelSize{1920, 1080}}),
              std::optional<PixelSize>(PixelSize{1920, 1080}));
}

TEST(PixelSize, RefusesProductsWithNoPixelCount)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Infinity and NaN have no whole-number value, and 1e300 times 1e10 exceeds the largest double
    // and becomes infinity. The last width is 2^63, one more than a signed 64-bit integer holds.
    for (const Screen& screen : {Screen{inf, 900, 1}, Screen{1440, nan, 1}, Screen{1440, 900, nan},
                                 Screen{1e300, 900, 1e10}, Screen{9223372036854775808.0, 1, 1}}) {
        EXPECT_FALSE(pixelSize(screen)) << screen.width << "x" << screen.height;
    }
    // The largest double below 2^63 still fits.
    const double below = std::nextafter(9223372036854775808.0, 0.0);
    // Doubles just under 2^63 are 1024 apart, so this width is 9223372036854774784.
    EXPECT_TRUE(pixelSize(Screen{below, 1, 1}));
}

TEST(ViewerArguments, AreTheEighteenInTheirOrder)
{
    // Three positional words, seven options with a value and --absolute-mouse without one make 3 +
    // 14 + 1 = 18. The link's bitrate of 5 appears as 5000, a thousand times the value.
    const std::vector<std::string> expected{
        "stream",
        "100.64.0.7",
        "Desktop",
        "--resolution",
        "768x480",
        "--fps",
        "30",
        "--bitrate",
        "5000",
        "--display-mode",
        "fullscreen",
        "--capture-system-keys",
        "always",
        "--absolute-mouse",
        "--video-decoder",
        "hardware",
        "--packet-size",
        "1024",
    };
    const auto arguments = viewerArguments(
        target("host=100.64.0.7&bitrate=5&fps=30&dashboard=https://a.example"), {768, 480});
    EXPECT_EQ(arguments, expected);
}

TEST(ViewerArguments, CarryTheTargetAndSizeInPlainDecimal)
{
    struct Case {
        std::string query;
        PixelSize size;
        std::string host, resolution, fps, bitrate;
    };
    // The numbers carry no digit grouping, and an odd width such as 799 is passed on without
    // rounding to an even one.
    const Case cases[] = {
        {"host=100.127.255.254&bitrate=20&fps=60&dashboard=https://a.example",
         {3840, 2160},
         "100.127.255.254",
         "3840x2160",
         "60",
         "20000"},
        {"host=100.64.0.1&bitrate=8&fps=60&dashboard=https://a.example",
         {799, 480},
         "100.64.0.1",
         "799x480",
         "60",
         "8000"},
    };
    for (const auto& c : cases) {
        const auto arguments = viewerArguments(target(c.query), c.size);
        ASSERT_EQ(arguments.size(), 18U) << c.query;
        EXPECT_EQ(arguments[1], c.host) << c.query;
        EXPECT_EQ(arguments[4], c.resolution) << c.query;
        EXPECT_EQ(arguments[6], c.fps) << c.query;
        EXPECT_EQ(arguments[8], c.bitrate) << c.query;
    }
}

} // namespace
} // namespace ondrevo
