#pragma once

#include "platform/toolkit.h"

class QLabel;

namespace ondrevo {

// Builds the application menu and the one window around the controller's two labels, which
// it takes into the window's widget tree, and shows the window centred and in front. The
// window's content area is 550 × 330 device-independent pixels and cannot be resized; a menu
// bar drawn inside the window sits above that area, never in it. Main thread only.
Interface buildMainWindow(QLabel& detail, QLabel& status, InterfaceActions actions);

} // namespace ondrevo
