#pragma once

#include <optional>
#include <string>
#include <vector>

namespace ondrevo {

// How an installed application is packaged, which says what its running instances look like.
enum class Packaging {
    // Its program runs as the application's own process.
    Native,
    // Started through the Flatpak launcher; Flatpak records each instance by application id.
    Flatpak,
    // A Snap command; the snap's processes run from its mounted revisions.
    Snap,
    // An AppImage file; the viewer runs from the image its runtime mounts.
    AppImage,
};

// An installed application as its desktop entry (or its program on PATH) describes it.
struct DesktopApplication {
    // An absolute path to an executable file.
    std::string program;
    // The entry's own arguments after the program, field codes removed.
    std::vector<std::string> leadingArguments;
    // The file the command runs: the program, or after an `env NAME=VALUE...` prefix the
    // program env runs.
    std::string executable;
    // The Flatpak application id its sandboxed instances run under.
    std::string flatpakId;
    Packaging packaging = Packaging::Native;
};

// The names an application's Linux packages give it besides its desktop id.
struct PackageNames {
    // The snap: its entry is "<snap>_<snap>.desktop", its revisions mount at /snap/<snap>.
    std::string snap;
    // The command it installs, looked for on PATH when no entry is found.
    std::string program;
    // The untranslated Name of its own desktop entry, from which AppImage managers name the
    // entries they write.
    std::string name;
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

// Whether the file starts as an AppImage does: an executable with "AI" and the format's
// type (1 or 2) at byte 8.
bool isAppImage(const std::string& path);

// Looks the desktop id up in the XDG data directories ($XDG_DATA_HOME, then
// $XDG_DATA_DIRS). Nothing when there is no visible entry or its program is no executable
// file. Main thread.
std::optional<DesktopApplication> findDesktopApplication(const std::string& desktopId);

// The first install of the application that can start, in this order: its own desktop
// entry (distribution packages, Flatpak), the entry snapd exports for its snap, an entry an
// AppImage manager wrote for its AppImage, its program on PATH. Without `names` only the
// first. Main thread.
std::optional<DesktopApplication> findInstalledApplication(const std::string& bundleIdentifier,
                                                           const PackageNames* names);

} // namespace ondrevo
