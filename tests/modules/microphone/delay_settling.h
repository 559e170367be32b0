#pragma once

#include "rtp_capture.h"

#include <cstdint>
#include <vector>

namespace ondrevo::test {

// How the stream's delay comes back after a stall, read from a recording alone. Each
// datagram's level is its arrival less its RTP time (its timestamp at 48 kHz): constant,
// up to an offset nobody knows, while the sender's delay from capture to send is; a grid
// that stays late after the stall shows as a level above the steady one, falling back.
// Levels are taken as medians over short windows, so that one datagram's scheduling noise
// does not count.
struct Settling {
    double levelBeforeMs = 0; // the second before the stall (see analyseSettling)
    double levelAfterMs = 0;  // the stream's last second, long after it (see analyseSettling)
    // From the stall's end until every window's level after it stays within the tolerance
    // (and the wander) of levelAfterMs; -1 when the stream ended before.
    double settledAfterMs = -1;
    double peakMs = 0; // the highest window's level after the stall, less levelAfterMs
    // How far the windows' levels strayed from levelBeforeMs in that second: the grid's own
    // wander (on a loaded machine its delay follows the scheduling it sees), which the
    // tolerance after the stall takes in.
    double wanderMs = 0;
    std::size_t datagrams = 0;
};

// The stall ran from `stallStartNs` to `stallEndNs` (the monotonic clock of the
// recording's arrivals). With `steadyAfterMs`, the stream is judged near the stall:
// levelAfterMs is the second from that long after the stall's end, the stream is judged only
// up to its end, and levelBeforeMs is the last window before the stall. On a loaded machine
// the grid's level moves on its own over seconds (its window of delays learning the
// machine's late cycles, a graph that drops a cycle), which is not the stall's aftermath.
//
// With `betweenMs`, where the levels before and after lie at most that far apart, a window
// anywhere between the two counts as settled too: on a loaded machine the grid's level steps
// when a late wake-up enters or leaves its window, stall or not, and such a step within the
// judged seconds is not a grid that the stall left late, which is above both.
Settling analyseSettling(const std::vector<Datagram>& datagrams, std::int64_t stallStartNs,
                         std::int64_t stallEndNs, double toleranceMs, double windowMs = 200,
                         double steadyAfterMs = 0, double betweenMs = 0);

} // namespace ondrevo::test
