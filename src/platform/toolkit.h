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
    // Brings the application to the front even while another application is active. With
    // the activation token or startup id of the launch that asked for it, the focus may
    // move to it where the platform allows only that; the token is used once, here, and
    // never kept. Without one the window comes as far forward as the platform allows.
    virtual void activateIgnoringOtherApps(const std::string& activationToken) = 0;
    // The primary screen, or nothing when there is none.
    virtual std::optional<Screen> mainScreen() const = 0;
};

} // namespace ondrevo
