#pragma once

namespace ondrevo {

// A screen's full rectangle in device-independent pixels and its pixels per such pixel.
struct Screen {
    double width = 0;
    double height = 0;
    double backingScaleFactor = 1;
};

} // namespace ondrevo
