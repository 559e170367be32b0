#pragma once

#include "platform/display/display_output.h"

#include <string>
#include <vector>

namespace ondrevo {

// What the Wayland module exports under the C name `ondrevo_wayland_module`: the reads of
// wayland_globals.h and wayland_outputs.h.
struct WaylandModuleEntry {
    std::vector<std::string> (*globals)();
    std::vector<DisplayOutput> (*outputs)();
};

} // namespace ondrevo
