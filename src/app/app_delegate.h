#pragma once

#include "audio/microphone.h"
#include "link/connection.h"
#include "platform/button.h"
#include "platform/label.h"
#include "platform/main_queue.h"
#include "platform/microphone_access.h"
#include "platform/tailnet.h"
#include "platform/tailscale.h"
#include "platform/toolkit.h"
#include "platform/window.h"
#include "platform/workspace.h"

#include <boost/url/url.hpp>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ondrevo {

// The services the controller is built on, all owned by it for the whole run.
struct AppServices {
    std::unique_ptr<Toolkit> toolkit;
    std::unique_ptr<MainQueue> mainQueue;
    std::unique_ptr<Workspace> workspace;
    std::unique_ptr<MicrophoneAccess> microphoneAccess;
    std::unique_ptr<Tailnet> tailnet;
    // After the main queue, so that it goes first: an answer under way when it goes is
    // given before the queue it is handed to is gone.
    std::unique_ptr<Tailscale> tailscale;
    MicrophoneFactory makeMicrophone;
};

// The application controller: it holds every piece of state and receives every event, the
// toolkit's launch and termination calls, delivered links and the three button actions.
// Every operation runs on the main thread; nothing here locks.
class AppDelegate {
public:
    explicit AppDelegate(AppServices services);
    ~AppDelegate();
    AppDelegate(const AppDelegate&) = delete;
    AppDelegate& operator=(const AppDelegate&) = delete;

    // Once, after the event loop has started: builds the menu and the window.
    void applicationDidFinishLaunching();
    // Links delivered by the operating system, in order; only the first is looked at. The
    // activation token of the launch that delivered them, if any, goes with the activation
    // that a valid link brings, and nowhere else.
    void application(const std::vector<std::string>& open, const std::string& activationToken = {});
    // What a later launch of the program hands over to this one: its links go to
    // application(); a launch without links only asks for the window, in front, with the
    // launch's token.
    void applicationHandedOver(const std::vector<std::string>& open,
                               const std::string& activationToken);
    void openDesktop();
    void openDashboard();
    void toggleMicrophone();
    // Once, before the process exits.
    void applicationWillTerminate();
    bool applicationShouldTerminateAfterLastWindowClosed() const;

    // Stops and drops the stream, if any, and shows the off state.
    void stopMicrophone();

    const boost::urls::url& defaultDashboard() const { return defaultDashboard_; }
    const std::optional<Connection>& target() const { return target_; }
    bool isMicrophoneLive() const { return microphone_ != nullptr; }
    Label& detail() { return *detail_; }
    Label& status() { return *status_; }
    Window* window() { return window_.get(); }
    Button* mic() { return mic_.get(); }

private:
    AppServices services_;

    const boost::urls::url defaultDashboard_;
    std::unique_ptr<Window> window_;
    std::unique_ptr<Label> detail_;
    std::unique_ptr<Label> status_;
    std::optional<Connection> target_;
    std::unique_ptr<Microphone> microphone_;
    std::unique_ptr<Button> mic_;
};

} // namespace ondrevo
