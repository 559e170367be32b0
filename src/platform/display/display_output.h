#pragma once

#include "platform/screen.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ondrevo {

// One output of the display server, as the server itself describes it.
struct DisplayOutput {
    // The server's name for it ("HDMI-A-1", "HEADLESS-1"); empty if it gives none.
    std::string name;
    // Its top-left corner in the coordinates the toolkit places screens in, when known.
    std::optional<std::int32_t> x;
    std::optional<std::int32_t> y;
    // Its current mode in device pixels, turned as the output is shown.
    PixelSize pixels;
};

// The output that shows the toolkit's screen called `name` at (`x`, `y`): the one of that
// name, else the only one at that corner, else the only output there is. Nothing when none
// fits or the choice is not certain, or the output has no pixels. Pure.
std::optional<PixelSize> outputPixelsFor(const std::vector<DisplayOutput>& outputs,
                                         const std::string& name, std::int32_t x, std::int32_t y);

} // namespace ondrevo
