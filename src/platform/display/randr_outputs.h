#pragma once

#include "platform/display/display_output.h"

#include <vector>

struct xcb_connection_t;

namespace ondrevo {

// The monitors of the X server on `connection`, as RandR describes them: each with its name
// (the one the toolkit gives its screens) and its size in device pixels. RandR 1.5 monitors
// where the server has them, else the outputs that drive a CRTC. No positions: the
// toolkit's are in device-independent pixels. Empty without RandR. Blocks for the server's
// replies; any thread.
std::vector<DisplayOutput> randrOutputs(xcb_connection_t* connection);

} // namespace ondrevo
