#pragma once

#include <cstdint>
#include <optional>

namespace ondrevo {

// A size in device pixels.
struct PixelSize {
    std::int64_t width = 0;
    std::int64_t height = 0;

    friend bool operator==(const PixelSize&, const PixelSize&) = default;
};

// A screen's full rectangle in device-independent pixels and its pixels per such pixel.
struct Screen {
    Screen() = default;
    Screen(double width_, double height_, double backingScaleFactor_,
           std::optional<PixelSize> outputPixels_ = std::nullopt)
        : width(width_), height(height_), backingScaleFactor(backingScaleFactor_),
          outputPixels(outputPixels_)
    {}

    double width = 0;
    double height = 0;
    double backingScaleFactor = 1;
    // The output's own size in device pixels (its current mode, turned as it is shown), when
    // the platform can tell. Under fractional scaling the toolkit rounds the ratio, the
    // rectangle or both, and their product is not the output's size.
    std::optional<PixelSize> outputPixels;
};

} // namespace ondrevo
