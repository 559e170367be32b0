/*
 * Keeps the last text and colour written and counts the writes of each apart; the text given at
 * construction does not count as a write.
 */
#pragma once

#include "platform/label.h"

#include <string>

namespace ondrevo::fakes {

struct FakeLabel final : Label {
    explicit FakeLabel(std::string initial) : text(std::move(initial)) {}
    void setText(const std::string& value) override
    {
        text = value;
        ++textWrites;
    }
    void setTextColor(LabelColor value) override
    {
        color = value;
        ++colorWrites;
    }

    std::string text;
    LabelColor color = LabelColor::label;
    int textWrites = 0;
    int colorWrites = 0;
};

} // namespace ondrevo::fakes
