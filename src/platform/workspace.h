#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ondrevo {

// Where an installed application is and how it is started: the program and the arguments
// that come before the caller's own.
struct ApplicationLocation {
    std::string program;
    std::vector<std::string> leadingArguments;
};

// Installed and running applications, and the default handler for addresses.
class Workspace {
public:
    virtual ~Workspace() = default;
    // Main thread.
    virtual std::optional<ApplicationLocation>
    urlForApplication(const std::string& bundleIdentifier) = 0;
    // Main thread. How many instances of that application run, whoever started them.
    virtual std::size_t runningApplicationCount(const std::string& bundleIdentifier) = 0;
    // Main thread; returns at once. The completion is called later, on any thread, with the
    // platform's own error text when the start failed.
    virtual void
    openApplication(const ApplicationLocation& application,
                    const std::vector<std::string>& arguments,
                    std::function<void(std::optional<std::string> error)> completion) = 0;
    // Main thread. Opens the address with the default application for its scheme.
    virtual void openUrl(const std::string& url) = 0;
};

} // namespace ondrevo
