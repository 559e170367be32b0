/*
 * Answers viewer lookups and running counts from fields the test sets, and logs each query, launch
 * and opened address. Nothing here runs a launch's completion: it stays in launches until the test
 * calls it, so a launch can be left pending, succeed or fail.
 */
#pragma once

#include "platform/workspace.h"

#include <string>
#include <vector>

namespace ondrevo::fakes {

// An installed viewer by default, none running. Launches are kept so the test completes
// them when it likes, as the platform would, later.
struct FakeWorkspace final : Workspace {
    struct Launch {
        ApplicationLocation application;
        std::vector<std::string> arguments;
        LaunchCompletion completion;
    };

    std::optional<ApplicationLocation>
    urlForApplication(const std::string& bundleIdentifier) override
    {
        // The identifier is logged but does not affect the answer, so a test that cares which one
        // was asked for has to check lookups.
        lookups.push_back(bundleIdentifier);
        return installed;
    }
    std::size_t runningApplicationCount(const std::string& bundleIdentifier) override
    {
        runningQueries.push_back(bundleIdentifier);
        return running;
    }
    void openApplication(const ApplicationLocation& application,
                         const std::vector<std::string>& arguments,
                         LaunchCompletion completion) override
    {
        launches.push_back({application, arguments, std::move(completion)});
    }
    void openUrl(const std::string& url) override { openedUrls.push_back(url); }

    std::optional<ApplicationLocation> installed = ApplicationLocation{"/usr/bin/moonlight", {}};
    std::size_t running = 0;
    std::vector<std::string> lookups;
    std::vector<std::string> runningQueries;
    std::vector<Launch> launches;
    std::vector<std::string> openedUrls;
};

} // namespace ondrevo::fakes
