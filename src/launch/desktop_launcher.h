#pragma once

#include "link/connection.h"
#include "platform/label.h"
#include "platform/main_queue.h"
#include "platform/tailnet.h"
#include "platform/tailscale.h"
#include "platform/toolkit.h"
#include "platform/window.h"
#include "platform/workspace.h"

#include <functional>
#include <optional>

namespace ondrevo {

// Opens the remote desktop of the current target in the viewer, and reports the outcome in
// the controller's labels. It keeps no state: everything a launch needs later travels with
// its completion. Every reference handed in belongs to the controller, which lives for the
// whole run, so a completion arriving after this object is gone is still safe.
// Main thread only, except that the workspace may complete a launch on any thread.
class DesktopLauncher {
public:
    // The viewer, as the workspace knows it.
    static constexpr const char* viewerBundleIdentifier = "com.moonlight-stream.Moonlight";

    // `microphoneLive` tells, when a launch completes, whether a microphone stream runs.
    DesktopLauncher(Workspace& workspace, MainQueue& mainQueue, const Toolkit& toolkit,
                    Tailnet& tailnet, Tailscale& tailscale, Label& detail, Label& status,
                    std::function<bool()> microphoneLive);

    // Checks for a target, an installed viewer and no running viewer, in that order; then
    // asks tailscaled, and on its answer, on the main queue, checks that Tailscale sees no
    // reason against the host, that the kernel's route to it leaves through the tailnet and
    // that still no viewer runs, then starts the viewer at the pixel size of the window's screen
    // (or the main screen). The target, host and size are taken now; the microphone state when the
    // launch completes.
    void open(const std::optional<Connection>& target, const Window* window);

private:
    Workspace& workspace_;
    MainQueue& mainQueue_;
    const Toolkit& toolkit_;
    Tailnet& tailnet_;
    Tailscale& tailscale_;
    Label& detail_;
    Label& status_;
    std::function<bool()> microphoneLive_;
};

} // namespace ondrevo
