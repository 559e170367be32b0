#pragma once

#include "platform/screen.h"

#include <optional>

class QScreen;

namespace ondrevo {

// The full geometry (not the available area) and the device pixel ratio of a screen.
std::optional<Screen> screenOf(const QScreen* screen);

} // namespace ondrevo
