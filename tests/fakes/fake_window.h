/*
 * Stands in for a window, counting raises and reporting a screen the test can change or clear.
 */
#pragma once

#include "platform/window.h"

namespace ondrevo::fakes {

struct FakeWindow final : Window {
    void makeKeyAndOrderFront() override { ++raised; }
    std::optional<Screen> screen() const override { return onScreen; }

    int raised = 0;
    std::optional<Screen> onScreen = Screen{1440, 900, 2};
};

} // namespace ondrevo::fakes
