#pragma once

#include "platform/toolkit.h"

class QLabel;

namespace ondrevo {

// Builds the menu and the one window around the controller's two labels, which it takes
// into the window's widget tree, and shows the window centred and in front.
Interface buildMainWindow(QLabel& detail, QLabel& status, InterfaceActions actions);

} // namespace ondrevo
