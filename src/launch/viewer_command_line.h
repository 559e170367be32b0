#pragma once

#include "link/connection.h"
#include "platform/screen.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ondrevo {

// The screen's size in device pixels: the output's own pixel size when the platform knows
// it, else the full screen rectangle times its scale factor, each product cut toward zero,
// never rounded. Nothing when a product is not finite or does not fit 64 signed bits. Pure.
std::optional<PixelSize> pixelSize(const Screen& screen);

// The viewer's command line for streaming the remote desktop of `target` full screen at
// `size`: exactly 18 arguments, in the viewer's fixed order. Pure.
std::vector<std::string> viewerArguments(const Connection& target, PixelSize size);

} // namespace ondrevo
