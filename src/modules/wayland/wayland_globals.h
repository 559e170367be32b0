#pragma once

#include <string>
#include <vector>

namespace ondrevo {

// The interfaces the Wayland compositor at $WAYLAND_DISPLAY offers ("xdg_wm_base",
// "zxdg_decoration_manager_v1", …), read over a connection of their own. Empty when the
// compositor cannot be reached. Blocks for one round trip; any thread.
std::vector<std::string> waylandGlobals();

} // namespace ondrevo
