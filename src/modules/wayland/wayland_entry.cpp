// The one symbol the Wayland module exports; see wayland_entry.h.
#include "modules/wayland/wayland_entry.h"

#include "modules/wayland/wayland_globals.h"
#include "modules/wayland/wayland_outputs.h"

extern "C" __attribute__((visibility("default")))
const ondrevo::WaylandModuleEntry ondrevo_wayland_module{&ondrevo::waylandGlobals,
                                                         &ondrevo::waylandOutputs};
