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

TEST(PixelSize, RefusesProductsWithNoPixelCount)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const Screen& screen : {Screen{inf, 900, 1}, Screen{1440, nan, 1}, Screen{1440, 900, nan},
                                 Screen{1e300, 900, 1e10}, Screen{9223372036854775808.0, 1, 1}}) {
        EXPECT_FALSE(pixelSize(screen)) << screen.width << "x" << screen.height;
    }
    // The largest double below 2^63 still fits.
    const double below = std::nextafter(9223372036854775808.0, 0.0);
    EXPECT_TRUE(pixelSize(Screen{below, 1, 1}));
}

TEST(ViewerArguments, AreTheEighteenInTheirOrder)
{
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
