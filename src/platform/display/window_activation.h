#pragma once

#include <string>

class QWidget;

namespace ondrevo {

// Raises and activates a shown top-level window with the activation token or startup id of
// the launch that asked for it (maybe none), in the way of the platform Qt runs on:
// - Wayland: the token goes to the compositor in an xdg-activation request. Qt's Wayland
//   plugin makes that request itself when it finds XDG_ACTIVATION_TOKEN in the environment
//   as the window asks for activation, and then removes the variable; the token is put
//   there for exactly that one call, and never left behind.
// - X11: the window asks the window manager for the focus (_NET_ACTIVE_WINDOW) with the
//   time at which the launch began, taken from the startup id, and the launch's startup
//   sequence is ended; Qt has no call for either on a window that is already shown. Without
//   a time from the launch, a mapped window asks with the time of the user's last input in
//   it, so a window manager that prevents focus stealing keeps the focus where the user
//   went since; a window not yet mapped is left to Qt's own activation as it maps.
// On Wayland without a token it is Qt's own activation, which the compositor may refuse.
// Main thread only.
void activateWindow(QWidget& window, const std::string& activationToken, bool endStartup);

} // namespace ondrevo
