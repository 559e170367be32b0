#pragma once

#include "audio/stream_format.h"

#include <chrono>
#include <cstdint>

namespace ondrevo {

// The server's quantum, the number of frames it hands over at a time, told by the buffers'
// lengths, and what it implies for a packet's completion. A quantum counts as changed once
// `repeats` buffers in a row have the new length: a server that hands over two buffers at
// once, now and then, or splits one at the end of a memory block, changes nothing.
//
// A server that converts to the stream's rate on its own side (PulseAudio recording for a
// stream of another rate than its source's) cuts fragments whose lengths wander by a frame
// or are split anywhere: packet ends then fall anywhere within a fragment, as when the rates
// differ, whatever the nominal length says. Once such a length shows, the quantum counts as
// uneven until reset.
//
// Lives on the stream's work thread, in the pacer.
class QuantumTracker {
public:
    static constexpr int repeats = 3;

    // One buffer of `quantum` frames at `inputRate`; true when it made the quantum known or
    // changed it.
    bool note(std::uint64_t quantum, double inputRate);
    void reset();

    std::uint64_t quantum() const { return quantum_; }
    double inputRate() const { return inputRate_; }
    // The quantum in frames at the stream's rate, and as time; zero while unknown.
    double streamFrames() const;
    std::chrono::nanoseconds duration() const;
    // The longest completion lateness of a packet under this quantum (see impliedBy).
    std::chrono::nanoseconds implied() const { return implied_; }
    bool uneven() const { return uneven_; }

    // The longest completion lateness of a packet when buffers of `quantum` frames at
    // `inputRate` carry the samples: a quantum less the frames the two lengths have in
    // common at the stream's rate, and just under a quantum when the rates differ or the
    // lengths are uneven.
    static std::chrono::nanoseconds impliedBy(std::uint64_t quantum, double inputRate,
                                              bool uneven = false);

private:
    std::uint64_t quantum_ = 0;
    double inputRate_ = stream_format::rate;
    std::uint64_t candidate_ = 0;
    int candidateRepeats_ = 0;
    bool uneven_ = false;
    std::chrono::nanoseconds implied_{0};
};

} // namespace ondrevo
