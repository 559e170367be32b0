#pragma once

#include "platform/screen.h"

#include <optional>

namespace ondrevo {

// The main window. Main thread only.
class Window {
public:
    virtual ~Window() = default;
    // Shows the window and raises it. The keyboard focus comes with the toolkit's
    // activation, which callers ask for right after (the window manager may refuse focus
    // stealing; this is best effort).
    virtual void makeKeyAndOrderFront() = 0;
    // The screen the window is on, or nothing when it is on none.
    virtual std::optional<Screen> screen() const = 0;
};

} // namespace ondrevo
