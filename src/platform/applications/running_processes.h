#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace ondrevo {

// What marks the processes of one application, however it was installed. An empty field
// matches nothing.
struct ApplicationProcesses {
    // Its own executable, compared after resolving links, also when an upgrade replaced the
    // file while it ran.
    std::string executable;
    // Where its snap's revisions are mounted ("/snap/<snap>"): a snap's processes run
    // executables from inside.
    std::filesystem::path snapDirectory;
    // The desktop entry at the root of its AppImage ("<app id>.desktop"). The AppImage
    // runtime mounts the image, names the mount in APPDIR and the image in APPIMAGE, and
    // starts the application from inside the mount.
    std::string appImageDesktopId;
};

// How many processes of the current user are that application's. Other users' processes,
// and ones that end during the scan, are not counted.
std::size_t countProcesses(const ApplicationProcesses& application);

// How many live Flatpak instances of this application id the current user has, as Flatpak
// records them under $XDG_RUNTIME_DIR/.flatpak.
std::size_t countFlatpakInstances(const std::string& applicationId);

} // namespace ondrevo
