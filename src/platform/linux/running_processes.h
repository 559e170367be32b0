#pragma once

#include <cstddef>
#include <string>

namespace ondrevo {

// How many processes of the current user run this executable (compared after resolving
// links), including ones whose file was replaced by an upgrade while they ran.
std::size_t countProcessesOf(const std::string& executable);

// How many live Flatpak instances of this application id the current user has, as Flatpak
// records them under $XDG_RUNTIME_DIR/.flatpak.
std::size_t countFlatpakInstances(const std::string& applicationId);

} // namespace ondrevo
