/*
 * Turns delivered links and button presses into changes of one target and at most one microphone
 * stream, and shows the result on two labels. A valid link ends the running stream and replaces
 * the target, which the desktop, dashboard and microphone actions then read. Turning the
 * microphone on takes two hops, the access request and then the main queue, so the state is
 * checked again before a stream starts. The window and the microphone button exist only after
 * applicationDidFinishLaunching(), hence the null checks on both.
 */
#include "app/app_delegate.h"

#include "launch/dashboard.h"
#include "launch/desktop_launcher.h"
#include "texts/sentences.h"

#include <exception>
#include <string_view>

namespace ondrevo {

namespace {

// The service's hosted dashboard, opened when no link has named one.
constexpr std::string_view builtInDashboard = "https://dashboard.ondrevo.com";

std::string summary(const Connection& target)
{
    return sentences::linkSummary(target.host(), target.bitrate(), target.fps(),
                                  target.dashboard().host_address());
}

} // namespace

// The labels are made through `services_`, not the parameter, which has been moved from by then.
// This relies on `services_` being declared before them in the class.
AppDelegate::AppDelegate(AppServices services)
    : services_(std::move(services)), defaultDashboard_(builtInDashboard),
      detail_(services_.toolkit->makeWrappingLabel(std::string(sentences::noLinkYet))),
      status_(services_.toolkit->makeWrappingLabel(std::string(sentences::microphoneOff)))
{
    status_->setTextColor(LabelColor::label);
}

AppDelegate::~AppDelegate() = default;

void AppDelegate::applicationDidFinishLaunching()
{
    auto built =
        services_.toolkit->buildInterface(*detail_, *status_,
                                          {
                                              .openDesktop = [this] { openDesktop(); },
                                              .openDashboard = [this] { openDashboard(); },
                                              .toggleMicrophone = [this] { toggleMicrophone(); },
                                          });
    window_ = std::move(built.window);
    mic_ = std::move(built.mic);
}

void AppDelegate::application(const std::vector<std::string>& open,
                              const std::string& activationToken)
{
    std::optional<Connection> connection;
    if (!open.empty()) {
        connection = Connection::fromLink(open.front());
    }
    // A link that does not parse, or an empty list, changes only the detail text: the earlier
    // target stays, and a running stream goes on.
    if (!connection) {
        detail_->setText(std::string(sentences::invalidLink));
        return;
    }
    // The stream belongs to the old target's host, so it ends before the target changes, even when
    // the new link names the same host.
    stopMicrophone();
    target_ = std::move(connection);
    detail_->setText(summary(*target_));
    if (window_) {
        window_->makeKeyAndOrderFront();
    }
    services_.toolkit->activateIgnoringOtherApps(activationToken);
}

void AppDelegate::applicationHandedOver(const std::vector<std::string>& open,
                                        const std::string& activationToken)
{
    if (!open.empty()) {
        application(open, activationToken);
        return;
    }
    if (window_) {
        window_->makeKeyAndOrderFront();
    }
    services_.toolkit->activateIgnoringOtherApps(activationToken);
}

void AppDelegate::openDesktop()
{
    DesktopLauncher(*services_.workspace, *services_.mainQueue, *services_.toolkit,
                    *services_.tailnet, *services_.tailscale, *detail_, *status_,
                    [this] { return isMicrophoneLive(); })
        .open(target_, window_.get());
}

void AppDelegate::openDashboard()
{
    services_.workspace->openUrl(dashboardAddress(target_, defaultDashboard_));
}

void AppDelegate::toggleMicrophone()
{
    if (microphone_) {
        stopMicrophone();
        return;
    }
    if (!target_) {
        return;
    }
    // The request's answer may come on any thread; all it does is come back to the main
    // queue with the target as it was when the button was pressed. Nothing marks a request
    // as open: a second press asks again, and the first answer to find no stream starts one.
    services_.microphoneAccess->requestAccess([this, pressed = *target_](bool granted) {
        services_.mainQueue->async([this, pressed, granted] {
            if (!granted) {
                status_->setText(std::string(sentences::allowMicrophone));
                return;
            }
            // The target may have changed while the request was out. Only the host is compared, so
            // a newer link to the same host still lets the stream start.
            if (!target_ || target_->host() != pressed.host() || microphone_) {
                return;
            }
            auto microphone = services_.makeMicrophone();
            try {
                // The stream stays in a local until start() returns: if it throws, `microphone_`
                // is still null and isMicrophoneLive() stays false.
                microphone->start(pressed.host(), [this](const std::string& failure) {
                    stopMicrophone();
                    // Comes after stopMicrophone(), which writes the off text to this same label.
                    status_->setText(sentences::microphoneFailed(failure));
                });
            } catch (const std::exception& error) {
                status_->setText(error.what());
                return;
            }
            microphone_ = std::move(microphone);
            if (mic_) {
                mic_->setTitle("Turn microphone off");
            }
            status_->setText(sentences::microphoneLiveTo(pressed.host()));
            status_->setTextColor(LabelColor::systemRed);
        });
    });
}

void AppDelegate::applicationWillTerminate()
{
    stopMicrophone();
}

bool AppDelegate::applicationShouldTerminateAfterLastWindowClosed() const
{
    return true;
}

void AppDelegate::stopMicrophone()
{
    if (microphone_) {
        microphone_->stop();
    }
    microphone_.reset();
    if (mic_) {
        mic_->setTitle("Turn microphone on");
    }
    // Runs even when no stream was live, so an earlier failure or permission message is replaced
    // too.
    status_->setText(std::string(sentences::microphoneOff));
    status_->setTextColor(LabelColor::label);
}

} // namespace ondrevo
