#pragma once

#include "platform/display/display_output.h"

#include <vector>

namespace ondrevo {

// The outputs of the Wayland compositor at $WAYLAND_DISPLAY, read over a connection of
// their own: wl_output gives each its current mode and turn, xdg-output (where the
// compositor has it) the name and the logical position that the toolkit's screens carry.
// Empty when the compositor cannot be reached. Blocks for two round trips to the
// compositor; any thread.
std::vector<DisplayOutput> waylandOutputs();

} // namespace ondrevo
