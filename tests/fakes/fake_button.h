/*
 * Keeps the last title set and counts every write, so setting the same title again still shows.
 */
#pragma once

#include "platform/button.h"

#include <string>

namespace ondrevo::fakes {

struct FakeButton final : Button {
    void setTitle(const std::string& value) override
    {
        title = value;
        ++titleWrites;
    }

    std::string title = "Turn microphone on";
    int titleWrites = 0;
};

} // namespace ondrevo::fakes
