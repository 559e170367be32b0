/*
 * Finds the pixel size of one screen among the outputs a display server reported. One pass sorts
 * them into three candidate lists, and the first that is not empty, by name, then corner, then
 * all, decides through onlyOne.
 */
#include "platform/display/display_output.h"

namespace ondrevo {

namespace {

std::optional<PixelSize> onlyOne(const std::vector<const DisplayOutput*>& candidates)
{
    if (candidates.size() != 1) {
        return std::nullopt;
    }
    const PixelSize pixels = candidates.front()->pixels;
    if (pixels.width <= 0 || pixels.height <= 0) {
        return std::nullopt;
    }
    return pixels;
}

} // namespace

std::optional<PixelSize> outputPixelsFor(const std::vector<DisplayOutput>& outputs,
                                         const std::string& name, std::int32_t x, std::int32_t y)
{
    std::vector<const DisplayOutput*> named;
    std::vector<const DisplayOutput*> placed;
    std::vector<const DisplayOutput*> all;
    for (const auto& output : outputs) {
        all.push_back(&output);
        if (!name.empty() && output.name == name) {
            named.push_back(&output);
        }
        // An unknown coordinate is nullopt, which equals no number, so such an output is not
        // placed even at 0, 0.
        if (output.x == x && output.y == y) {
            placed.push_back(&output);
        }
    }
    // A name the server gave is the match; it is never overruled by a corner.
    if (!named.empty()) {
        // Two outputs of the same name give nothing.
        return onlyOne(named);
    }
    if (!placed.empty()) {
        return onlyOne(placed);
    }
    return onlyOne(all);
}

} // namespace ondrevo
