#include "launch/viewer_command_line.h"

#include <cmath>

namespace ondrevo {

namespace {

std::optional<std::int64_t> truncated(double product)
{
    // 2^63 is exact in a double; every finite double below it and not below -2^63 converts
    // without overflow, and the conversion itself drops the fraction.
    constexpr double limit = 9223372036854775808.0;
    if (!std::isfinite(product) || product >= limit || product < -limit) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(product);
}

} // namespace

std::optional<PixelSize> pixelSize(const Screen& screen)
{
    // The output's mode is the one exact figure under any scale. Where the toolkit's numbers
    // are exact their product is that same size, so the two rules agree.
    if (const auto& output = screen.outputPixels;
        output && output->width > 0 && output->height > 0) {
        return *output;
    }
    const auto width = truncated(screen.width * screen.backingScaleFactor);
    const auto height = truncated(screen.height * screen.backingScaleFactor);
    if (!width || !height) {
        return std::nullopt;
    }
    return PixelSize{*width, *height};
}

std::vector<std::string> viewerArguments(const Connection& target, PixelSize size)
{
    return {
        "stream",
        target.host(),
        "Desktop",
        "--resolution",
        std::to_string(size.width) + "x" + std::to_string(size.height),
        "--fps",
        std::to_string(target.fps()),
        "--bitrate",
        // The viewer takes kbit/s; a validated bitrate is a handful of Mbit/s, far from
        // overflowing.
        std::to_string(target.bitrate() * 1000),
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
}

} // namespace ondrevo
