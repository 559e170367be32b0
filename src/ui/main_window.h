#pragma once

#include "platform/qt/qt_toolkit.h"

class QLabel;

namespace ondrevo {

// Builds the application menu and the one window around the controller's two labels, which
// it takes into the window's widget tree, centred, for the toolkit to show. The window's
// content area is 550 × 330 device-independent pixels and cannot be resized; a menu bar
// drawn inside the window sits above that area, never in it. `ownTitleBar`: the compositor
// leaves decorations to the window (see TitleBar). Main thread only.
WindowWidgets buildMainWindow(QLabel& detail, QLabel& status, InterfaceActions actions,
                              bool ownTitleBar);

} // namespace ondrevo
