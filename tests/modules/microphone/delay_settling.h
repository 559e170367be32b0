#pragma once

#include "rtp_capture.h"

#include <cstdint>
#include <vector>

namespace ondrevo::test {

// How the stream's delay comes back after a stall, read from a recording alone. Each
// datagram's level is its arrival less its RTP time (its timestamp at 48 kHz): constant,
// up to an offset nobody knows, while the sender's delay from capture to send is; a grid
// that the stall left late shows as a level above the one the stall came upon, falling back,
// and one that the stall moved for good as a level that never comes back. Levels are taken
// as medians over short windows, so that one datagram's scheduling noise does not count.
//
// Judged is the return, not what the level does after it: on a loaded machine the grid's
// level steps up on its own whenever its window of delays learns a late wake-up, stall or
// not, and over the seconds after a stall such steps are as likely as before it. What the
// stall itself does to the grid (its backlog, its first buffers) comes before the level is
// back; a level that came back has nothing of the stall left in it.
struct Settling {
    double levelBeforeMs = 0; // the last window before the stall: the level it came upon
    // The first window after the stall that is back at levelBeforeMs (or, where none is, the
    // stream's last window).
    double levelBackMs = 0;
    double levelLaterMs = 0; // the stream's last second: what the machine did to it since
    // From the stall's end to the end of that first window back; -1 when none came back
    // before the stream ended.
    double settledAfterMs = -1;
    double peakMs = 0; // the highest window's level until it was back, less levelBeforeMs
    // How far the windows' levels strayed from their median in the second before the stall:
    // the grid's own wander, which the tolerance takes in.
    double wanderMs = 0;
    // With a level step: the whole steps between levelBeforeMs and levelBackMs.
    long steps = 0;
    // The windows' levels less levelBeforeMs, one every 100 ms from a second before the
    // stall to three seconds after it, each with its start in seconds from the stall's end:
    // the shape of a return that failed, for whoever reads the report.
    struct Point {
        double atSeconds = 0;
        double shiftMs = 0;
    };
    std::vector<Point> trace;
    std::size_t datagrams = 0;
};

// The stall ran from `stallStartNs` to `stallEndNs` (the monotonic clock of the recording's
// arrivals). A window (`windowMs` long, taken every quarter of that) is back when its level
// lies within `toleranceMs` and the wander of levelBeforeMs. With `levelStepMs` (a graph's cycle,
// whose audio a graph drops whole during a stall, which RTP timestamps do not count), the level may
// also have moved up by whole steps: back is within the tolerance of the nearest whole step above.
Settling analyseSettling(const std::vector<Datagram>& datagrams, std::int64_t stallStartNs,
                         std::int64_t stallEndNs, double toleranceMs, double windowMs = 200,
                         double levelStepMs = 0);

} // namespace ondrevo::test
