#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ondrevo {

// Where an installed application is and how it is started: the program and the arguments
// that come before the caller's own (a sandboxed install runs through its launcher).
struct ApplicationLocation {
    std::string program;
    std::vector<std::string> leadingArguments;

    friend bool operator==(const ApplicationLocation&, const ApplicationLocation&) = default;
};

// Installed and running applications, and the default handler for addresses.
class Workspace {
public:
    // Called once, on any thread; nothing on success, else the platform's own error text.
    using LaunchCompletion = std::function<void(std::optional<std::string> error)>;

    virtual ~Workspace() = default;
    // Main thread. Nothing when no such application is installed.
    virtual std::optional<ApplicationLocation>
    urlForApplication(const std::string& bundleIdentifier) = 0;
    // Main thread. How many instances of that application run, whoever started them.
    virtual std::size_t runningApplicationCount(const std::string& bundleIdentifier) = 0;
    // Main thread; returns at once. Starts the program with its leading arguments and then
    // `arguments`, each handed over as one argument, never through a shell.
    virtual void openApplication(const ApplicationLocation& application,
                                 const std::vector<std::string>& arguments,
                                 LaunchCompletion completion) = 0;
    // Main thread. Opens the address with the default application for its scheme; whether
    // that worked is not reported.
    virtual void openUrl(const std::string& url) = 0;
};

} // namespace ondrevo
