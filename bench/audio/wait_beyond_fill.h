#pragma once

#include "rtp_capture.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ondrevo::bench {

// How long each packet of a recorded stream waited beyond its own fill: from the moment its
// last sample was played into the microphone to its arrival at the receiver. A receiver's
// jitter buffer must allow for the late packets, so the figure that counts is the high
// percentile of every packet's wait, not the median of a few clicks.
//
// The sender's RTP clock is tied to the monotonic clock by clicks played into the microphone
// at known moments: a click found at RTP sample position s, played at t, says that sample s
// was played at t. Each packet is anchored by the median of what the clicks nearest to it
// say, carried along the drift between the two clocks, so a stray click does not move it,
// the clocks may drift apart, and a shift of the mapping (samples lost on the way) is
// followed within a few clicks.
class WaitBeyondFill {
public:
    struct Options {
        double threshold = 0.25; // of full scale: a click is loud, the silence around it is not
        std::int64_t searchBeforeNs = 50'000'000; // the click time's own error
        std::int64_t searchAfterNs = 400'000'000; // the slowest sender's delay, with room
        std::int64_t settleNs = 1'000'000'000;    // of arrivals left out at the start
        std::size_t anchorClicks = 9;             // the clicks whose median anchors a packet
    };

    struct Result {
        std::size_t clicks = 0;  // found in the stream
        std::size_t packets = 0; // whose wait was measured
        double p50Ms = 0.0;
        double p99Ms = 0.0;
        double maxMs = 0.0;
        // How far the clicks stray from the anchor they belong to, p99 of the absolute
        // difference: the anchor's own uncertainty, which the waits carry.
        double anchorSpreadMs = 0.0;
        // How far the anchor moved over the stream, highest less lowest: the sender's sample
        // clock drifting from the clicks', or samples lost or made up on the way, which a
        // sender's timestamps do not show.
        double anchorDriftMs = 0.0;
        // How much faster the sender's RTP clock runs than the clicks', in parts per million:
        // for senders of the same microphone, a difference is samples one of them made up or
        // lost.
        double rtpClockPpm = 0.0;
    };

    // Datagrams in arrival order, carrying L16 at 48 kHz; click times on the clock of the
    // arrivals. No click found: a result with clicks == 0 and nothing measured.
    static Result measure(const std::vector<test::Datagram>& datagrams,
                          const std::vector<std::int64_t>& clicksNs, const Options& options);
};

} // namespace ondrevo::bench
