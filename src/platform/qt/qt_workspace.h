#pragma once

#include "platform/workspace.h"

namespace ondrevo {

// Applications as the desktop knows them: a reverse-DNS identifier names a desktop entry
// in the XDG data directories, an instance is a process running its program (or a Flatpak
// instance of it), a launch is a detached process, and addresses go to the desktop's
// default handler. Main thread only; completions arrive through the main event loop.
class QtWorkspace final : public Workspace {
public:
    std::optional<ApplicationLocation>
    urlForApplication(const std::string& bundleIdentifier) override;
    std::size_t runningApplicationCount(const std::string& bundleIdentifier) override;
    void openApplication(const ApplicationLocation& application,
                         const std::vector<std::string>& arguments,
                         LaunchCompletion completion) override;
    void openUrl(const std::string& url) override;
};

} // namespace ondrevo
