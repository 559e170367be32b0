#pragma once

#include <string>

namespace ondrevo {

// The two semantic colours the status line uses: the palette's normal text colour, and a
// red that stays readable on light and dark palettes.
enum class LabelColor { label, systemRed };

// A text label of the window toolkit. Main thread only.
class Label {
public:
    virtual ~Label() = default;
    virtual void setText(const std::string& text) = 0;
    virtual void setTextColor(LabelColor color) = 0;
};

} // namespace ondrevo
