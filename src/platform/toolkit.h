#pragma once

#include "platform/button.h"
#include "platform/label.h"
#include "platform/screen.h"
#include "platform/window.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace ondrevo {

// What the window's buttons call; each runs on the main thread.
struct InterfaceActions {
    std::function<void()> openDesktop;
    std::function<void()> openDashboard;
    std::function<void()> toggleMicrophone;
};

// The window and the microphone button, handed to the controller that keeps them.
struct Interface {
    std::unique_ptr<Window> window;
    std::unique_ptr<Button> mic;
};

// The application object of the window toolkit, reduced to what the controller needs.
// Main thread only.
class Toolkit {
public:
    virtual ~Toolkit() = default;
    // A wrapping, multi-line label that exists before any window does.
    virtual std::unique_ptr<Label> makeWrappingLabel(const std::string& text) = 0;
    // Builds the menu and the window around the two labels, shows the window centred and
    // brings the application to the front.
    virtual Interface buildInterface(Label& detail, Label& status, InterfaceActions actions) = 0;
    // Brings the application to the front even while another application is active.
    virtual void activateIgnoringOtherApps() = 0;
    // The primary screen, or nothing when there is none.
    virtual std::optional<Screen> mainScreen() const = 0;
};

} // namespace ondrevo
