#pragma once

#include "platform/display/display_output.h"
#include "platform/screen.h"

#include <functional>
#include <optional>
#include <vector>

class QScreen;

namespace ondrevo {

// The Wayland compositor's outputs as it describes them itself, which Qt does not tell: read
// through a connection of the reader's own (the program's Wayland module). Empty where
// there is no compositor to ask.
using WaylandOutputs = std::function<std::vector<DisplayOutput>()>;

// The full geometry (not the available area) and the device pixel ratio of a screen, and
// its output's own pixel size, asked of `waylandOutputs` on Wayland and of RandR on X11.
std::optional<Screen> screenOf(const QScreen* screen, const WaylandOutputs& waylandOutputs);

} // namespace ondrevo
