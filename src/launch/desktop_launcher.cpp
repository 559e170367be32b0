#include "launch/desktop_launcher.h"

#include "launch/viewer_command_line.h"
#include "platform/tailnet_reason.h"
#include "texts/sentences.h"

#include <chrono>
#include <string>
#include <utility>

namespace ondrevo {

namespace {

// The status line after a launch, which ends with the microphone's own state.
std::string outcomeText(const std::optional<std::string>& error, const Connection& target,
                        PixelSize size, bool microphoneLive)
{
    if (error) {
        return *error;
    }
    const std::string microphone = microphoneLive ? sentences::microphoneLiveTo(target.host())
                                                  : std::string(sentences::microphoneOff);
    return sentences::desktopOpened(size.width, size.height, microphone);
}

} // namespace

DesktopLauncher::DesktopLauncher(Workspace& workspace, MainQueue& mainQueue, const Toolkit& toolkit,
                                 Tailnet& tailnet, Tailscale& tailscale, Label& detail,
                                 Label& status, std::function<bool()> microphoneLive)
    : workspace_(workspace), mainQueue_(mainQueue), toolkit_(toolkit), tailnet_(tailnet),
      tailscale_(tailscale), detail_(detail), status_(status),
      microphoneLive_(std::move(microphoneLive))
{}

void DesktopLauncher::open(const std::optional<Connection>& target, const Window* window)
{
    if (!target) {
        detail_.setText(std::string(sentences::selectLinkFirst));
        return;
    }
    const auto viewer = workspace_.urlForApplication(viewerBundleIdentifier);
    if (!viewer) {
        status_.setText(std::string(sentences::installViewer));
        return;
    }
    if (workspace_.runningApplicationCount(viewerBundleIdentifier) > 0) {
        status_.setText(std::string(sentences::quitViewer));
        return;
    }
    std::optional<Screen> screen = window ? window->screen() : std::nullopt;
    if (!screen) {
        screen = toolkit_.mainScreen();
    }
    const auto size = screen ? pixelSize(*screen) : std::nullopt;

    // Off the main thread, as tailscaled may take its whole bound to answer; the rest on
    // the main queue, with what the press took.
    tailscale_.askStatus([queue = &mainQueue_, workspace = &workspace_, tailnet = &tailnet_,
                          status = &status_, microphoneLive = microphoneLive_, pressed = *target,
                          viewer = *viewer, size](const std::optional<TailscaleStatus>& answer) {
        queue->async([queue, workspace, tailnet, status, microphoneLive, pressed, viewer, size,
                      answer] {
            const auto& host = pressed.host();
            // A tunnel with no one at the other end: the viewer would wait, then time out.
            if (answer) {
                if (const auto reason =
                        tailnetReason(*answer, host, std::chrono::system_clock::now())) {
                    status->setText(sentences::tailnetRefusal(*reason, host));
                    return;
                }
            }
            // Outside the tailnet the viewer could only try the host over the local network
            // and time out, after many seconds, with an error of its own.
            if (!tailnet->reaches(host)) {
                status->setText(sentences::tailnetRefusal(
                    TailnetReason{TailnetReason::Kind::notRouted, {}}, host));
                return;
            }
            // With no screen at all, or one whose size makes no sense, there is no command
            // line to build; the press is dropped, as no sentence exists for it.
            if (!size) {
                return;
            }
            // A press made while tailscaled was being asked may have started one meanwhile.
            if (workspace->runningApplicationCount(viewerBundleIdentifier) > 0) {
                status->setText(std::string(sentences::quitViewer));
                return;
            }
            // The completion may run on any thread: it touches nothing but the hand-over,
            // and the main-thread step reads the microphone state only then.
            workspace->openApplication(
                viewer, viewerArguments(pressed, *size),
                [queue, status, microphoneLive, pressed,
                 size = *size](std::optional<std::string> error) {
                    queue->async([status, microphoneLive, pressed, size, error = std::move(error)] {
                        status->setText(outcomeText(error, pressed, size, microphoneLive()));
                    });
                });
        });
    });
}

} // namespace ondrevo
