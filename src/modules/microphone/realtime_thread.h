#pragma once

namespace ondrevo {

// Gives the calling thread real-time scheduling at `priority`, as desktop audio clients get
// it: the scheduler's own where the process may have it (RLIMIT_RTPRIO, or privilege), RTKit
// over the system bus otherwise, within RTKit's limits (its highest priority, and the
// RLIMIT_RTTIME it requires, which this lowers to its bound). The priority never rises above
// the one asked for. False when every way was refused; the thread then runs as it did.
// Children of the process do not inherit it.
bool raiseCurrentThread(int priority);

} // namespace ondrevo
