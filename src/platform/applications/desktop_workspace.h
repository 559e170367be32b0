#pragma once

#include "platform/workspace.h"

#include <filesystem>

namespace ondrevo {

// Applications as the desktop knows them: a reverse-DNS identifier names a desktop entry
// in the XDG data directories (and, for the applications this knows, the Snap, AppImage and
// PATH installs of their own projects), an instance is a process running its program, from
// its snap or from its AppImage, or a Flatpak instance of it, a launch is a detached process,
// and addresses go to the desktop's default handler. Main thread only; completions arrive
// through the main event loop.
class DesktopWorkspace final : public Workspace {
public:
    // `snapMounts` is where snapd mounts each snap's revisions.
    explicit DesktopWorkspace(std::filesystem::path snapMounts = "/snap");

    std::optional<ApplicationLocation>
    urlForApplication(const std::string& bundleIdentifier) override;
    std::size_t runningApplicationCount(const std::string& bundleIdentifier) override;
    void openApplication(const ApplicationLocation& application,
                         const std::vector<std::string>& arguments,
                         LaunchCompletion completion) override;
    void openUrl(const std::string& url) override;

private:
    std::filesystem::path snapMounts_;
};

} // namespace ondrevo
