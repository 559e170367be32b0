#pragma once

#include "rtp_capture.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace ondrevo::test {

// What a receiver expects of the microphone stream: RTP, L16 at 48 kHz mono, payload type
// 127, 480 samples a datagram, carrying the tone that plays into the virtual microphone.
struct StreamExpectations {
    std::size_t datagramSize = 972;
    double minRate = 90.0; // datagrams a second, first to last arrival
    double maxRate = 110.0;
    double minSeconds = 2.0; // of arrivals, so the rate means something
    double toneHz = 440.0;   // 0: what the samples carry is not checked
    double toneToleranceHz = 2.0;
    double minToneFraction = 0.9; // in every 100 ms block after the first quarter second
    double minRms = 1000.0;       // of the samples, so a faint leak is not taken for the tone
    std::int64_t startedAtNs = 0; // when start was called; 0: not checked
    std::int64_t firstWithinNs = 3'000'000'000;
    std::int64_t stoppedAtNs = 0; // when stop returned; 0: not checked
    // When the test took the tone away (its source, the server): the tone is judged in what
    // arrived until then. 0: in all that arrived.
    std::int64_t toneUntilNs = 0;
    // A datagram handed to the socket just before stop returned may still be on the wire.
    std::int64_t stopGraceNs = 20'000'000;
    bool fromStart = true;         // the first datagram carries sequence 0 and timestamp 0
    double maxIntervalP99Ms = 0.0; // 0: not checked
    double maxGapMs = 0.0;         // the longest interval; 0: not checked
    // Spans in which the machine itself held a CPU, beyond any priority a thread can have (its
    // kernel, or a virtual machine's host): an interval whose datagram arrived within one, or
    // within heldSlackNs after it, is a wake-up no sender could have kept, and the 99th
    // percentile leaves it out.
    struct HeldSpan {
        std::int64_t fromNs = 0;
        std::int64_t toNs = 0;
    };
    std::vector<HeldSpan> heldSpans;
    std::int64_t heldSlackNs = 5'000'000;
    // How many datagrams the peer refused (ICMP port unreachable, one for each) before its
    // receiver listened: exactly the ones before the first received, or a datagram was lost
    // at the sender, not refused. -1: not checked.
    std::int64_t refusedBefore = -1;
};

struct StreamReport {
    std::size_t datagrams = 0;
    double seconds = 0.0;
    double ratePerSecond = 0.0;
    std::map<std::size_t, std::size_t> sizes; // datagram size -> count
    std::size_t badHeaders = 0;               // not version 2 / no marker / payload type 127
    std::size_t sequenceGaps = 0;             // steps other than +1 (mod 2^16)
    std::size_t timestampJumps = 0;           // steps other than 480 per sequence step
    std::set<std::uint32_t> ssrcs;
    std::uint16_t firstSequence = 0;
    std::uint32_t firstTimestamp = 0;
    double dominantHz = 0.0;
    double minToneFraction = 0.0;
    // Where that block begins, in seconds of samples from the stream's first, so that a break
    // can be told from the stream's start, middle or end.
    double minToneAtSeconds = 0.0;
    double rms = 0.0;
    double intervalP50Ms = 0.0;
    double intervalP99Ms = 0.0;
    double intervalMaxMs = 0.0;
    std::size_t intervalsHeld = 0; // left out of the 99th percentile (heldSpans)
    // RFC 3550 interarrival jitter (6.4.1) at 48 kHz, in milliseconds: the running estimate
    // averaged over every datagram, and its highest value.
    double jitterMeanMs = 0.0;
    double jitterMaxMs = 0.0;
    std::int64_t firstArrivalNs = 0;
    std::int64_t lastArrivalNs = 0;
    std::size_t afterStop = 0;
};

// The tone's share of the power of one 100 ms block of a 48 kHz recording, and where the
// block begins, in seconds from the recording's first sample.
struct ToneBlock {
    double atSeconds = 0.0;
    double fraction = 0.0;
};

// Every whole 100 ms block of `samples` after the first quarter second (a resampler starts
// from silence and ramps in), one every `hopSeconds`. Blocks that overlap see a break near
// one's edge, where its window hides it, in the middle of another.
std::vector<ToneBlock> toneBlocks(std::span<const double> samples, double hz,
                                  double hopSeconds = 0.1);

// Reads the datagrams in arrival order as the stream's packets.
StreamReport analyseStream(const std::vector<Datagram>& datagrams,
                           const StreamExpectations& expected);

// One sentence for each way the report falls short of the expectations; empty when none.
std::vector<std::string> streamProblems(const StreamReport& report,
                                        const StreamExpectations& expected);

// The report as "name value" lines, for people and for scripts.
std::string describe(const StreamReport& report);

// The payload samples of the datagrams in arrival order, scaled to [-1, 1).
std::vector<double> payloadSamples(const std::vector<Datagram>& datagrams);

// For each click time, the delay in milliseconds to the arrival of the first datagram that
// carries a sample louder than `threshold` (of full scale), looking from `before` ms ahead
// of the click to `after` ms past it; clicks never seen are left out.
std::vector<double> clickLatenciesMs(const std::vector<Datagram>& datagrams,
                                     const std::vector<std::int64_t>& clicksNs, double threshold,
                                     double beforeMs, double afterMs);

} // namespace ondrevo::test
