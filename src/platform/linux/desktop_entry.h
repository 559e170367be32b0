#pragma once

#include <optional>
#include <string>
#include <vector>

namespace ondrevo {

// An installed application as its desktop entry describes it.
struct DesktopApplication {
    // An absolute path to an executable file.
    std::string program;
    // The entry's own arguments after the program, field codes removed.
    std::vector<std::string> leadingArguments;
    // The Flatpak application id its sandboxed instances run under.
    std::string flatpakId;
    // Started through the Flatpak launcher, so `program` is that launcher, not the
    // application itself.
    bool sandboxed = false;
};

// The application id that an application with this reverse-DNS identifier installs under:
// desktop and Flatpak ids may not hold '-', so packagers write it as '_'
// ("com.example-app.App" becomes "com.example_app.App").
std::string applicationIdFor(const std::string& bundleIdentifier);
// That id's desktop entry name, "com.example_app.App.desktop".
std::string desktopIdFor(const std::string& bundleIdentifier);

// The argument vector of an Exec line: split by its quoting rules (never by a shell), each
// field code removed ("%%" stays as one "%"), and an argument that held only field codes
// dropped. Nothing when the line cannot be split or holds no program.
std::optional<std::vector<std::string>> execArguments(const std::string& exec);

// Looks the desktop id up in the XDG data directories ($XDG_DATA_HOME, then
// $XDG_DATA_DIRS). Nothing when there is no visible entry or its program is no executable
// file. Main thread.
std::optional<DesktopApplication> findDesktopApplication(const std::string& desktopId);

} // namespace ondrevo
