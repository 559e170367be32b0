#pragma once

#include "platform/display/display_output.h"

#include <string>
#include <vector>

namespace ondrevo {

// The compositor's own connection, read by the program's Wayland module (see
// program_module.h), so that libwayland-client is loaded only where a Wayland compositor is
// asked. Both are empty without the module, as without a compositor. Any thread.
namespace wayland_module {

// See waylandGlobals() in wayland_globals.h.
std::vector<std::string> globals();
// See waylandOutputs() in wayland_outputs.h.
std::vector<DisplayOutput> outputs();
// Whether a compositor answers that leaves the window's decorations to the window: it
// offers no xdg-decoration, with which Qt asks for the compositor's own (those follow the
// fixed size and offer no maximise control).
bool leavesDecorationsToClients();

} // namespace wayland_module

} // namespace ondrevo
